#include "reprint_queue/reprint_config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/env.h"
#include "common/text.h"
#include "settings/dotenv.h"
#include "settings/mysql_url.h"

namespace monitor {

namespace {

bool is_ip_address(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The URL's own time-outs give way to the worker's.
void set_timeouts(MysqlUrl& url) {
  std::erase_if(url.options, [](const auto& option) {
    return option.first == "connect_timeout" || option.first == "read_timeout" || option.first == "write_timeout";
  });
  url.options.emplace_back("connect_timeout", "5");
  url.options.emplace_back("read_timeout", "15");
  url.options.emplace_back("write_timeout", "15");
}

}  // namespace

Result<ReprintQueueConfig> load_reprint_config(const std::string& host, std::uint16_t port) {
  (void)load_dotenv();
  ReprintQueueConfig config;
  config.destination_host = host;
  config.destination_port = port;

  const std::string printers = env::get("ORDER_REPRINT_CAPTURE_PRINTER_IPS").value_or(host);
  std::vector<std::string> kept;
  for (std::size_t start = 0; start <= printers.size();) {
    std::size_t comma = printers.find(',', start);
    if (comma == std::string::npos) comma = printers.size();
    const std::string piece(trim_ascii(std::string_view(printers).substr(start, comma - start)));
    start = comma + 1;
    if (piece.empty()) continue;
    if (!is_ip_address(piece)) return Error("ORDER_REPRINT_CAPTURE_PRINTER_IPS contains an invalid IP address: " + piece);
    if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.push_back(piece);
  }
  if (kept.empty()) return Error("ORDER_REPRINT_CAPTURE_PRINTER_IPS must contain at least one IP address");
  for (const std::string& ip : kept) {
    if (!config.capture_printer_list.empty()) config.capture_printer_list += ',';
    config.capture_printer_list += ip;
  }
  config.capture_printer_set.insert(kept.begin(), kept.end());

  std::optional<std::string> url_text;
  for (const char* name : {"REPRINT_QUEUE_DATABASE_URL", "ZARN_ORDERS_DATABASE_URL", "ZARN_ORDERS_MYSQL_URL"}) {
    if ((url_text = env::get(name))) break;
  }
  if (!url_text) return Error("REPRINT_QUEUE_DATABASE_URL is required for database-backed reprints");
  Result<MysqlUrl> url = parse_mysql_url(*url_text);
  if (!url) return Error("invalid reprint database configuration: " + url.error().chain());
  set_timeouts(*url);
  MysqlPoolOptions options;
  options.max_connections = 2;
  options.connect_on_create = true;
  auto pool = MysqlPool::create(*url, options);
  if (!pool) return Error("could not create reprint database pool: " + pool.error().chain());
  config.pool = std::move(*pool);

  const std::optional<std::string> id = env::get("REPRINT_MONITOR_ID");
  config.monitor_id = id && !trim_unicode_whitespace(*id).empty()
                          ? *id
                          : "lumo-monitor-" + std::to_string(static_cast<long long>(::getpid()));
  return config;
}

}  // namespace monitor
