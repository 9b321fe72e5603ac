#include "order_persistence/capture_pools.h"

#include <string>

#include "common/env.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "settings/mysql_url.h"

namespace monitor {

CapturePoolSlot::CapturePoolSlot(std::string setting) : setting_(std::move(setting)) {}

bool CapturePoolSlot::has_pool() {
  std::lock_guard lock(mu_);
  return pool_ != nullptr;
}

Result<MysqlPooledConnection> CapturePoolSlot::connection() {
  std::shared_ptr<MysqlPool> pool;
  {
    std::lock_guard lock(mu_);
    if (!pool_) {
      std::string url = capture_url_setting(setting_);
      std::string target = describe_mysql_target(url);
      record_debug_event([&] { return debug_events::mysql_capture_connecting(target); });
      auto created = MysqlPool::create(url);
      if (!created) return std::move(created).error();
      pool_ = std::move(*created);
    }
    pool = pool_;
  }
  auto conn = pool->acquire();
  if (!conn) return conn;
  static const std::string kSessionSettings =
      "SET SESSION lock_wait_timeout = " + std::to_string(kCaptureLockWaitTimeoutSeconds);
  if (auto set = (*conn)->execute(kSessionSettings); !set) return std::move(set).error();
  return conn;
}

CapturePoolSlot& capture_delivery_pool() {
  static CapturePoolSlot* slot = new CapturePoolSlot(std::string(kCaptureDeliveryUrlSetting));
  return *slot;
}

CapturePoolSlot& capture_orders_pool() {
  static CapturePoolSlot* slot = new CapturePoolSlot(std::string(kCaptureOrdersUrlSetting));
  return *slot;
}

std::string capture_url_setting(std::string_view setting) { return env::get(setting).value_or(""); }

}  // namespace monitor
