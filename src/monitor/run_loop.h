// One run of the database monitor: its start-up steps (SQL Server session, checksum columns, the
// two MySQL pools, the schema additions, the catalog sync, the reconciliation of the day, the
// previous-day repair, the pending deletion checks) and then a pass every 15 seconds until a step
// fails. A run owns its connections and state; nothing of it survives except what the databases
// hold.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "db/mssql_query.h"
#include "db/mysql_pool.h"
#include "monitor/checksums.h"
#include "monitor/day_window.h"
#include "monitor/mirror_context.h"
#include "monitor/previous_day.h"
#include "settings/settings.h"

namespace monitor {

// Opens the run's SQL Server session from the four MSSQL settings; its errors carry their own
// context ("SQL Server TCP connection failed", ...).
using MssqlSessionOpener = std::function<Result<std::unique_ptr<MssqlSession>>(const MonitorConfig&)>;

inline constexpr std::chrono::seconds kPassInterval{15};
// The monitor's waits check their stop flag this often.
inline constexpr std::chrono::milliseconds kMonitorWaitSlice{250};

// The monitoring pool: "mysql://{user}:{password}@{MYSQL_HOST}/{MYSQL_DATABASE}", user and password
// percent-encoded. It holds the legacy delivery tables.
std::string monitoring_pool_url(const MonitorConfig& config);
// The detailed-orders pool: ZARN_ORDERS_DATABASE_URL when set, else ZARN_ORDERS_MYSQL_URL, else
// "mysql://{user}:{password}@{MYSQL_HOST}/zarn_orders". It holds zarn_orders.
std::string detailed_orders_pool_url(const MonitorConfig& config);
// Both pools: at most 5 connections, one opened and tested at creation, 30 s to acquire, idle
// connections closed after 600 s and every connection after 1800 s, pinged before reuse.
MysqlPoolOptions monitor_pool_options();

class MonitorRun {
 public:
  // The start-up steps; the first failing one ends the run with its context. A failed catalog
  // sync is only recorded.
  static Result<std::unique_ptr<MonitorRun>> start(const MonitorConfig& config, const MssqlSessionOpener& open_session,
                                                   Clock& clock);
  MonitorRun(const MonitorRun&) = delete;
  MonitorRun& operator=(const MonitorRun&) = delete;

  // One pass (without the wait that follows it); an error ends the run.
  Status pass();

  const ChecksumColumns& checksum_columns() const { return columns_; }
  const DayWindowState& day_state() const { return day_; }
  const PreviousDayState& previous_day() const { return previous_; }

 private:
  MonitorRun(std::unique_ptr<MssqlSession> session, std::shared_ptr<MysqlPool> monitoring,
             std::shared_ptr<MysqlPool> orders, Clock& clock);
  Status prepare();
  // Steps 5 to 7 of a pass over one day's order window: new and changed orders re-read, vanished
  // ones checked; the accepted row hashes advance.
  Status sweep_order_window(DayWindowState& day, OrderNumberSet& synced_this_pass);
  // At a new business day: a last sweep of the old day, then the new day's reconciliation and
  // previous-day repair; both states are replaced only when all succeeded.
  Status change_day(BusinessDay today);

  std::unique_ptr<MssqlSession> session_;
  std::shared_ptr<MysqlPool> monitoring_pool_;
  std::shared_ptr<MysqlPool> orders_pool_;
  Clock& clock_;
  OrderFailureLog failures_;
  MirrorContext context_;
  ChecksumColumns columns_;
  DayWindowState day_;
  PreviousDayState previous_;
};

// A whole run: start-up, then a pass every kPassInterval (waited on the clock in slices that
// watch `stop`). Returns the error that ended it, after its connections are closed; when `stop`
// ended it, the error "database monitor stopped".
Error run_monitor(const MonitorConfig& config, const MssqlSessionOpener& open_session, Clock& clock,
                  const std::atomic<bool>& stop);

}  // namespace monitor
