#include "order_persistence/delivery_address.h"

#include <array>
#include <optional>
#include <vector>

#include "common/store_time.h"
#include "common/text.h"
#include "db/legacy_table.h"
#include "db/mysql_error.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_statements.h"
#include "order_persistence/persist_order.h"
#include "settings/mysql_url.h"

namespace monitor {
namespace {

// The captured texts the row holds, with the narrower width of the two table definitions, used
// when the table's own widths cannot be read.
struct TextColumn {
  const char* column;
  const char* attribute;
  size_t fallback_width;
};
constexpr std::array<TextColumn, 6> kTextColumns = {{{"displayOrderNumber", "displayordernumber", 100},
                                                     {"address1", "address1", 255},
                                                     {"address2", "address2", 255},
                                                     {"city", "city", 120},
                                                     {"state", "state", 50},
                                                     {"zip", "zip", 30}}};

// A text column's value: the attribute (NULL when absent), cut to the column's width.
struct ColumnValue {
  SqlValue value;
  size_t length = 0;  // code points of the captured text, when it was cut
  size_t width = 0;
  bool cut = false;
};

ColumnValue column_value(const CapturedOrder& order, const TextColumn& column, size_t width) {
  auto it = order.attrs.find(column.attribute);
  if (it == order.attrs.end()) return {SqlValue::null()};
  CutText fitted = cut_code_points(it->second, width);
  if (!fitted.cut) return {SqlValue(it->second)};
  return {SqlValue(std::string(fitted.text)), count_code_points(it->second), width, true};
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

Result<DeliveryAddressWriter::ColumnWidths> DeliveryAddressWriter::column_widths(MysqlConnection& conn,
                                                                                const std::string& table_stamp) {
  auto rows = conn.query(kLegacyColumnWidths, SqlParams{table_stamp});
  if (!rows) return std::move(rows).error();
  ColumnWidths widths;
  for (const auto& row : rows->rows) {
    auto name = row.at(0).as_text();
    auto width = row.at(1).as_int64();
    if (name && width && *width > 0) widths[*name] = static_cast<size_t>(*width);
  }
  return widths;
}

Result<DeliverySaveOutcome> DeliveryAddressWriter::save(const CapturedOrder& order, std::string_view payload_json) {
  DeliverySaveOutcome outcome;
  {
    auto conn = pool_.connection();
    if (!conn) return std::move(conn).error();

    auto table = LegacyTableName::from_stamp(eastern_day_stamp(clock_.utc_now()));
    if (!table) return std::move(table).error();

    bool ready;
    ColumnWidths widths;
    {
      std::lock_guard lock(mu_);
      ready = table_ready_ == table->stamp();
      if (ready) widths = widths_;
      table_ready_.clear();  // set again below once this save has succeeded
    }
    if (!ready) {
      if (auto created = (*conn)->execute(table->sql(kLegacyCaptureCreate)); !created) return std::move(created).error();
      if (auto migrated = migrate(**conn, table->stamp()); !migrated) return std::move(migrated).error();
      auto read = column_widths(**conn, table->stamp());
      if (!read) return std::move(read).error();
      widths = std::move(*read);
    }

    std::vector<ColumnValue> texts;
    for (const TextColumn& column : kTextColumns) {
      auto width = widths.find(column.column);
      texts.push_back(column_value(order, column, width == widths.end() ? column.fallback_width : width->second));
    }
    SqlValue& display = texts[0].value;
    // A blank display number means none: bound as "" or " " it would meet another blank one under
    // the unique key and the address would be reported as already present.
    if (!display.is_null() && trim_unicode_whitespace(*display.as_text()).empty()) display = SqlValue::null();
    const std::optional<int32_t> source_order = source_order_number(order);

    auto found = (*conn)->query(table->sql(kLegacyDuplicateTest), SqlParams{source_order, display, display});
    if (!found) return std::move(found).error();
    if (!found->empty()) {
      outcome = DeliverySaveOutcome::already_present;
    } else {
      LocalTime now = eastern_local(clock_.utc_now());
      SqlParams values{SqlValue(kLegacyCaptureOwner), source_order, display, SqlValue(now)};
      for (size_t i = 1; i < texts.size(); ++i) values.push_back(texts[i].value);
      values.push_back(SqlValue(payload_json));
      auto inserted = (*conn)->execute(table->sql(kLegacyInsert), values);
      if (inserted) {
        outcome = DeliverySaveOutcome::inserted;
      } else if (is_mysql_server_error(inserted.error(), kMysqlErrDupEntry)) {
        outcome = DeliverySaveOutcome::already_present;
      } else {
        return std::move(inserted).error();
      }
    }
    {
      std::lock_guard lock(mu_);
      table_ready_ = table->stamp();
      widths_ = std::move(widths);
    }
    if (outcome == DeliverySaveOutcome::inserted) {
      for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].cut) continue;
        record_error("[PCAP] Display order " + display_order_for_messages(order) + ": " + kTextColumns[i].column +
                     " has " + std::to_string(texts[i].length) + " characters and the legacy delivery table " +
                     table->stamp() + " keeps " + std::to_string(texts[i].width) + "; the first " +
                     std::to_string(texts[i].width) + " were saved");
      }
    }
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
