#include "monitor/run_loop.h"

#include "common/env.h"
#include "common/text.h"
#include "diagnostics/error_log.h"
#include "monitor/menu_catalog.h"
#include "monitor/removed_web_deliveries.h"
#include "monitor/source_deletion.h"
#include "monitor/web_deliveries.h"

namespace monitor {
namespace {

constexpr std::string_view kPresenceColumns =
    "ALTER TABLE orders ADD COLUMN IF NOT EXISTS promised_time_utc DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS is_source_deleted TINYINT(1) NOT NULL DEFAULT 0, "
    "ADD COLUMN IF NOT EXISTS source_deleted_at DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS mssql_last_seen_at DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS mssql_missing_since DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS mssql_missing_checks SMALLINT UNSIGNED NOT NULL DEFAULT 0";
constexpr std::string_view kSourceSequenceColumn =
    "ALTER TABLE order_items ADD COLUMN IF NOT EXISTS source_sequence INT UNSIGNED NULL";

std::string credentials(const MonitorConfig& config) {
  return percent_encode(config.mysql_user) + ":" + percent_encode(config.mysql_password);
}

Status run_statement(MysqlPool& pool, std::string_view sql) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto done = (*conn)->execute(sql);
  if (!done) return std::move(done).error();
  return ok_status();
}

// Keeps the previous hash of the orders that could not be settled (or drops them when they are
// new), so that the next pass finds them changed, or removed, again.
void keep_unsettled(OrderHashSnapshot& accepted, const OrderHashSnapshot& previous,
                    const std::vector<std::string>& orders) {
  for (const auto& order : orders) {
    if (auto it = previous.find(order); it != previous.end()) {
      accepted[order] = it->second;
    } else {
      accepted.erase(order);
    }
  }
}

}  // namespace

std::string monitoring_pool_url(const MonitorConfig& config) {
  return "mysql://" + credentials(config) + "@" + config.mysql_host + "/" + config.mysql_database;
}

std::string detailed_orders_pool_url(const MonitorConfig& config) {
  for (std::string_view setting : {"ZARN_ORDERS_DATABASE_URL", "ZARN_ORDERS_MYSQL_URL"}) {
    if (auto url = env::get(setting)) return *url;
  }
  return "mysql://" + credentials(config) + "@" + config.mysql_host + "/zarn_orders";
}

MysqlPoolOptions monitor_pool_options() {
  MysqlPoolOptions options;
  options.max_connections = 5;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  options.connect_on_create = true;
  return options;
}

MonitorRun::MonitorRun(std::unique_ptr<MssqlSession> session, std::shared_ptr<MysqlPool> monitoring,
                       std::shared_ptr<MysqlPool> orders, Clock& clock)
    : session_(std::move(session)),
      monitoring_pool_(std::move(monitoring)),
      orders_pool_(std::move(orders)),
      clock_(clock),
      context_{*session_, *monitoring_pool_, *orders_pool_, clock_, failures_} {}

Result<std::unique_ptr<MonitorRun>> MonitorRun::start(const MonitorConfig& config,
                                                      const MssqlSessionOpener& open_session, Clock& clock) {
  auto session = open_session(config);
  if (!session) return std::move(session).error();
  auto columns = probe_checksum_columns(**session);
  if (!columns) return std::move(columns).error();
  auto monitoring = MysqlPool::create(monitoring_pool_url(config), monitor_pool_options(), clock);
  if (!monitoring) return std::move(monitoring).error().context("MySQL monitoring connection failed");
  auto orders = MysqlPool::create(detailed_orders_pool_url(config), monitor_pool_options(), clock);
  if (!orders) return std::move(orders).error().context("MySQL detailed-orders connection failed");

  std::unique_ptr<MonitorRun> run(
      new MonitorRun(std::move(*session), std::move(*monitoring), std::move(*orders), clock));
  run->columns_ = std::move(*columns);
  if (Status s = run->prepare(); !s) return std::move(s).error();
  return run;
}

Status MonitorRun::prepare() {
  if (Status s = run_statement(*orders_pool_, kPresenceColumns); !s) {
    return std::move(s).context("failed to ensure zarn_orders source-presence columns");
  }
  if (Status s = run_statement(*orders_pool_, kSourceSequenceColumn); !s) {
    return std::move(s).context("failed to ensure zarn_orders order-item source sequence column");
  }
  if (Status s = sync_menu_catalog(*session_, *orders_pool_); !s) {
    record_error("Menu catalog sync failed; packet capture will keep unresolved menuDefinitionId values: " +
                 s.error().display());
  }
  const BusinessDay today = eastern_today(clock_.utc_now());
  auto day = reconcile_day_window(context_, columns_, today);
  if (!day) return std::move(day).error().context("failed to initialize today's order window");
  day_ = std::move(*day);
  auto previous = run_previous_day_repair(context_, today);
  if (!previous) return std::move(previous).error().context("failed to initialize the previous delivery-day repair");
  previous_ = std::move(*previous);
  if (Status s = poll_pending_source_deletions(context_); !s) {
    return std::move(s).context("failed to resume pending source-deletion checks");
  }
  return ok_status();
}

Status MonitorRun::sweep_order_window(DayWindowState& day, OrderNumberSet& synced_this_pass) {
  MirrorContext& m = context_;
  auto current = poll_order_row_hashes(*session_, columns_, day.order_window);
  if (!current) return std::move(current).error().context("failed to poll per-order source hashes");
  if (*current == day.row_hashes) return ok_status();

  const SnapshotDiff diff = diff_hash_snapshots(day.row_hashes, *current);
  auto unsettled = process_missing_orders(m, diff.removed, true);
  if (!unsettled) {
    return std::move(unsettled).error().context("failed to process orders removed from the source day window");
  }
  auto report = sync_orders(m, diff.changed, true, &*current);
  if (!report) return std::move(report).error().context("failed to process changed detailed orders");
  synced_this_pass.insert(report->synced.begin(), report->synced.end());

  OrderHashSnapshot accepted = std::move(*current);
  std::vector<std::string> retry(unsettled->begin(), unsettled->end());
  for (const auto& failure : report->failures) retry.push_back(failure.order);
  keep_unsettled(accepted, day.row_hashes, retry);
  day.row_hashes = std::move(accepted);
  return ok_status();
}

Status MonitorRun::change_day(BusinessDay today) {
  MirrorContext& m = context_;
  // Edits made after the last pass of the old day are still mirrored before the day is left.
  OrderNumberSet synced;
  if (Status s = sweep_order_window(day_, synced); !s) {
    return std::move(s).context("failed to finish the order window of " + format_business_day(day_.day));
  }
  failures_.clear();
  const std::string day_text = format_business_day(today);
  auto next = reconcile_day_window(m, columns_, today);
  if (!next) return std::move(next).error().context("failed to initialize order window for " + day_text);
  auto repair = run_previous_day_repair(m, today);
  if (!repair) {
    return std::move(repair).error().context("failed to initialize previous-day delivery repair at " + day_text +
                                             " rollover");
  }
  day_ = std::move(*next);
  previous_ = std::move(*repair);
  return ok_status();
}

Status MonitorRun::pass() {
  MirrorContext& m = context_;
  if (const BusinessDay today = eastern_today(clock_.utc_now()); today != day_.day) {
    if (Status s = change_day(today); !s) return s;
  }

  OrderNumberSet synced_this_pass;
  if (Status s = poll_pending_source_deletions(m); !s) {
    return std::move(s).context("failed to poll pending source-deletion checks");
  }
  auto aggregate = poll_order_summary_aggregate(*session_, columns_, day_.order_window);
  if (!aggregate) return std::move(aggregate).error().context("failed to poll OrderSummary aggregate");
  if (Status s = sweep_order_window(day_, synced_this_pass); !s) return s;
  day_.order_count = aggregate->order_count;
  day_.order_checksum = aggregate->order_checksum;

  auto web = poll_web_delivery_hashes(*session_, day_.delivery_window);
  if (!web) return std::move(web).error().context("failed to check web-delivery address changes");
  const std::vector<std::string> changed_web = diff_hash_snapshots(day_.web_hashes, *web).changed;
  const std::vector<std::string> removed_web = diff_hash_snapshots(day_.known_web_deliveries, *web).removed;
  if (Status s = refresh_removed_web_deliveries(m, removed_web, day_.known_web_deliveries, *web, day_.delivery_window,
                                                day_.day, false);
      !s) {
    return std::move(s).context("failed to refresh web deliveries removed from the eligible window");
  }
  OrderNumberSet accepted_web;
  if (!changed_web.empty()) {
    auto written = upsert_web_delivery_addresses(m, changed_web, day_.delivery_window, day_.day);
    if (!written) return std::move(written).error().context("failed to refresh changed web-delivery addresses");
    std::vector<std::string> unsynced;
    for (const auto& order : changed_web) {
      if (!synced_this_pass.contains(order)) unsynced.push_back(order);
    }
    auto report = sync_orders(m, unsynced, true, &*web);
    if (!report) return std::move(report).error().context("failed to refresh changed detailed web deliveries");
    synced_this_pass.insert(report->synced.begin(), report->synced.end());
    for (const auto& order : *written) {
      if (synced_this_pass.contains(order)) accepted_web.insert(order);
    }
  }
  snapshot_subset(day_.web_hashes, *web, accepted_web);

  if (Status s = repair_previous_delivery_day(m, previous_); !s) {
    return std::move(s).context("failed to poll previous-day web deliveries");
  }
  return ok_status();
}

Error run_monitor(const MonitorConfig& config, const MssqlSessionOpener& open_session, Clock& clock,
                  const std::atomic<bool>& stop) {
  auto run = MonitorRun::start(config, open_session, clock);
  if (!run) return std::move(run).error();
  for (;;) {
    if (Status s = (*run)->pass(); !s) {
      run->reset();  // the session and the pools close before the failure is told
      return std::move(s).error();
    }
    if (!clock.sleep_sliced(kPassInterval, kMonitorWaitSlice, stop)) return Error("database monitor stopped");
  }
}

}  // namespace monitor
