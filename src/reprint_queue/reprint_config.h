// The reprint worker's configuration: which printers' captures it publishes and serves, the
// reprint database and this monitor's identity.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/result.h"
#include "db/mysql_pool.h"

namespace monitor {

struct ReprintQueueConfig {
  std::string destination_host;      // the receipt printer's address
  std::string capture_printer_list;  // accepted printer addresses joined by "," (capture_printer_ips)
  std::string monitor_id;            // claimed_by
  std::shared_ptr<MysqlPool> pool;   // the reprint database, for this worker alone
  std::set<std::string> capture_printer_set;
  std::uint16_t destination_port = 9100;
};

// Loads the .env file (a missing one is ignored), then reads ORDER_REPRINT_CAPTURE_PRINTER_IPS
// (default: the host), the database URL (REPRINT_QUEUE_DATABASE_URL, else ZARN_ORDERS_DATABASE_URL,
// else ZARN_ORDERS_MYSQL_URL; a set but empty value is not passed over), opens the pool (5 s to
// connect, 15 s to read and to write; the first connection at once) and REPRINT_MONITOR_ID
// (default "lumo-monitor-{pid}"). Error texts name settings, never a URL or a password.
Result<ReprintQueueConfig> load_reprint_config(const std::string& host, std::uint16_t port);

}  // namespace monitor
