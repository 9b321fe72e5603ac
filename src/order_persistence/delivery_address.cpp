#include "order_persistence/delivery_address.h"

#include <optional>

#include "common/store_time.h"
#include "common/text.h"
#include "db/legacy_table.h"
#include "db/mysql_error.h"
#include "delivery_parser/attribute_list.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_records/number_text.h"
#include "settings/mysql_url.h"

namespace monitor {
namespace {

constexpr std::string_view kDuplicateTest =
    "SELECT 1 FROM {table} WHERE source_order_number = ? "
    "OR (TRIM(COALESCE(?, '')) <> '' AND TRIM(COALESCE(displayOrderNumber, '')) = TRIM(?)) LIMIT 1";

constexpr std::string_view kInsert =
    "INSERT INTO {table} (capture_owner, source_order_number, displayOrderNumber, `time`, address1, "
    "address2, city, state, zip, payload, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)";

SqlValue attribute_or_null(const CapturedOrder& order, const char* name) {
  auto it = order.attrs.find(name);
  if (it == order.attrs.end()) return SqlValue::null();
  return SqlValue(it->second);
}

}  // namespace

std::string display_order_for_messages(const CapturedOrder& order) {
  auto it = order.attrs.find("displayordernumber");
  return it == order.attrs.end() ? std::string("(missing)") : it->second;
}

DeliveryAddressWriter::DeliveryAddressWriter(CapturePoolSlot& pool, Clock& clock) : pool_(pool), clock_(clock) {}

void DeliveryAddressWriter::notice_duplicate_display_numbers(const std::string& table_stamp, const Error& error) {
  {
    std::lock_guard lock(mu_);
    if (!duplicate_noticed_.insert(table_stamp).second) return;
  }
  record_error("[PCAP] Legacy delivery table " + table_stamp +
               " already holds rows with the same displayOrderNumber, so its unique key could not be "
               "added; delivery addresses are still saved, guarded by the duplicate test: " +
               error.display());
}

Status DeliveryAddressWriter::migrate(MysqlConnection& conn, const std::string& table_stamp) {
  auto name = LegacyTableName::from_stamp(table_stamp);
  for (size_t i = 0; i < kLegacyCaptureMigrations.size(); ++i) {
    auto done = conn.execute(name->sql(kLegacyCaptureMigrations[i]));
    if (done) continue;
    const Error& e = done.error();
    if (is_mysql_server_error(e, kMysqlErrDupFieldName) || is_mysql_server_error(e, kMysqlErrDupKeyName)) continue;
    // The unique key cannot be added while two rows share a display number (the monitor's rows
    // are not held to it). Every save of the day would fail on it, so it is noticed and passed.
    if (i == 0 && is_mysql_server_error(e, kMysqlErrDupEntry)) {
      notice_duplicate_display_numbers(table_stamp, e);
      continue;
    }
    return std::move(done).error();
  }
  return ok_status();
}

Result<DeliverySaveOutcome> DeliveryAddressWriter::save(const CapturedOrder& order, std::string_view payload_json) {
  DeliverySaveOutcome outcome;
  {
    auto conn = pool_.connection();
    if (!conn) return std::move(conn).error();

    SqlValue display = attribute_or_null(order, "displayordernumber");
    // A blank display number means none: bound as "" or " " it would meet another blank one under
    // the unique key and the address would be reported as already present.
    if (!display.is_null() && trim_unicode_whitespace(*display.as_text()).empty()) display = SqlValue::null();
    std::optional<int32_t> source_order;
    if (auto text = first_attribute(order.attrs, {"ordernumber"})) source_order = parse_int_text(*text);

    auto table = LegacyTableName::from_stamp(eastern_day_stamp(clock_.utc_now()));
    if (!table) return std::move(table).error();

    bool ready;
    {
      std::lock_guard lock(mu_);
      ready = table_ready_ == table->stamp();
      table_ready_.clear();  // set again below once this save has succeeded
    }
    if (!ready) {
      if (auto created = (*conn)->execute(table->sql(kLegacyCaptureCreate)); !created) return std::move(created).error();
      if (auto migrated = migrate(**conn, table->stamp()); !migrated) return std::move(migrated).error();
    }

    auto found = (*conn)->query(table->sql(kDuplicateTest), SqlParams{source_order, display, display});
    if (!found) return std::move(found).error();
    if (!found->empty()) {
      outcome = DeliverySaveOutcome::already_present;
    } else {
      LocalTime now = eastern_local(clock_.utc_now());
      SqlParams values{SqlValue(kLegacyCaptureOwner),
                       source_order,
                       display,
                       SqlValue(now),
                       attribute_or_null(order, "address1"),
                       attribute_or_null(order, "address2"),
                       attribute_or_null(order, "city"),
                       attribute_or_null(order, "state"),
                       attribute_or_null(order, "zip"),
                       SqlValue(payload_json)};
      auto inserted = (*conn)->execute(table->sql(kInsert), values);
      if (inserted) {
        outcome = DeliverySaveOutcome::inserted;
      } else if (is_mysql_server_error(inserted.error(), kMysqlErrDupEntry)) {
        outcome = DeliverySaveOutcome::already_present;
      } else {
        return std::move(inserted).error();
      }
    }
    std::lock_guard lock(mu_);
    table_ready_ = table->stamp();
  }

  const std::string display_text = display_order_for_messages(order);
  if (outcome == DeliverySaveOutcome::inserted) {
    if (debug_session_active() != 0) {
      // Read outside the history's lock (the setting is read under the environment's).
      std::string target = describe_mysql_target(capture_url_setting(pool_.setting()));
      std::string stamp = eastern_day_stamp(clock_.utc_now());
      record_debug_event([&] { return debug_events::sql_order_captured_legacy(display_text, target, stamp); });
    }
  } else {
    record_debug_event([&] { return debug_events::sql_order_not_inserted(display_text); });
  }
  return outcome;
}

}  // namespace monitor
