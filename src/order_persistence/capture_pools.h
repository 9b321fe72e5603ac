// The capture path's two process-wide MySQL pools, one per URL setting: the delivery pool
// (PCAP_MYSQL_URL, the legacy delivery tables) and the orders pool (ZARN_ORDERS_DATABASE_URL, the
// order database). A slot stays empty until a pool is built from its setting; a failed build
// leaves it empty, so the next use reads the setting and tries again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/mysql_pool.h"

namespace monitor {

inline constexpr std::string_view kCaptureDeliveryUrlSetting = "PCAP_MYSQL_URL";
inline constexpr std::string_view kCaptureOrdersUrlSetting = "ZARN_ORDERS_DATABASE_URL";

// A metadata-lock wait (an ALTER of a busy legacy table, ...) fails after this long instead of
// holding the worker for the server's default of a year.
inline constexpr int kCaptureLockWaitTimeoutSeconds = 30;

class CapturePoolSlot {
 public:
  // setting: the environment variable that holds the slot's MySQL URL.
  explicit CapturePoolSlot(std::string setting);
  CapturePoolSlot(const CapturePoolSlot&) = delete;
  CapturePoolSlot& operator=(const CapturePoolSlot&) = delete;

  const std::string& setting() const { return setting_; }

  // A connection from the slot's pool, building the pool first when the slot is empty (the
  // "[MYSQL CAPTURE] Connecting to {}" event is recorded for every build). Each connection handed
  // out has the capture session settings applied.
  Result<MysqlPooledConnection> connection();

  // True once a pool was built.
  bool has_pool();

 private:
  std::string setting_;
  std::mutex mu_;
  std::shared_ptr<MysqlPool> pool_;
};

// The program's two slots.
CapturePoolSlot& capture_delivery_pool();
CapturePoolSlot& capture_orders_pool();

// The value of a URL setting as the capture messages read it: empty when unset or not UTF-8.
std::string capture_url_setting(std::string_view setting);

}  // namespace monitor
