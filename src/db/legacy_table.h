// The legacy delivery table: one MySQL table per store business day, named by the day as
// "%m%d%y" (six ASCII digits) and always written between backquotes. Two writers create it with
// their own definitions (the database monitor and the capture path) and migrate a table that the
// other one created; the statement texts are here so both use the same ones.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/store_time.h"

namespace monitor {

class LegacyTableName {
 public:
  // The table of a business day, e.g. 5 June 2024 gives 060524.
  static LegacyTableName for_day(BusinessDay day);
  // A day stamp as eastern_day_stamp() gives it; anything but exactly six ASCII digits is refused.
  static Result<LegacyTableName> from_stamp(std::string_view stamp);

  const std::string& stamp() const { return stamp_; }  // 060524
  std::string quoted() const { return "`" + stamp_ + "`"; }  // `060524`
  // A statement template with "{table}" where the table goes; every occurrence becomes quoted().
  std::string sql(std::string_view statement_template) const;

 private:
  explicit LegacyTableName(std::string stamp) : stamp_(std::move(stamp)) {}
  std::string stamp_;
};

// capture_owner values of the two writers.
inline constexpr std::string_view kLegacyMonitorOwner = "mssql_web_monitor";
inline constexpr std::string_view kLegacyCaptureOwner = "pcap_delivery";

// The database monitor's definition, its migration and its two backfills (each backfill binds the
// monitor's owner as its one "?" parameter), run in this order on every use of a day's table.
inline constexpr std::string_view kLegacyMonitorCreate =
    "CREATE TABLE IF NOT EXISTS {table} ("
    "`id` BIGINT PRIMARY KEY AUTO_INCREMENT, "
    "`capture_owner` varchar(24) NULL, "
    "`source_order_number` INT NULL, "
    "`displayOrderNumber` varchar(100), "
    "`time` datetime, "
    "`address1` varchar(255), "
    "`address2` varchar(255), "
    "`city` varchar(120), "
    "`state` varchar(50), "
    "`zip` varchar(30), "
    "`traveltime` varchar(50), "
    "`is_active` TINYINT(1) NOT NULL DEFAULT 1, "
    "`inactive_reason` varchar(80) NULL, "
    "`inactive_at` DATETIME(3) NULL, "
    "`source_missing_since` DATETIME(3) NULL, "
    "`source_missing_checks` SMALLINT UNSIGNED NOT NULL DEFAULT 0, "
    "`payload` json, "
    "`created_at` timestamp DEFAULT CURRENT_TIMESTAMP"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

inline constexpr std::string_view kLegacyMonitorMigration =
    "ALTER TABLE {table} "
    "ADD COLUMN IF NOT EXISTS `capture_owner` varchar(24) NULL, "
    "ADD COLUMN IF NOT EXISTS `source_order_number` INT NULL, "
    "ADD COLUMN IF NOT EXISTS `is_active` TINYINT(1) NOT NULL DEFAULT 1, "
    "ADD COLUMN IF NOT EXISTS `inactive_reason` varchar(80) NULL, "
    "ADD COLUMN IF NOT EXISTS `inactive_at` DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS `source_missing_since` DATETIME(3) NULL, "
    "ADD COLUMN IF NOT EXISTS `source_missing_checks` SMALLINT UNSIGNED NOT NULL DEFAULT 0";

inline constexpr std::string_view kLegacyOwnerBackfill =
    "UPDATE {table} SET capture_owner = ? "
    "WHERE (capture_owner IS NULL OR capture_owner = '') "
    "AND JSON_VALID(payload) "
    "AND JSON_UNQUOTE(JSON_EXTRACT(payload, '$.source')) = 'mssql_poll'";

// Only digit strings whose value fits the INT column are copied (compared as text, so no cast can
// overflow): a larger number in one payload would otherwise make the UPDATE fail (out of range
// under strict mode) on every call for that day.
inline constexpr std::string_view kLegacyOrderNumberBackfill =
    "UPDATE {table} SET source_order_number = CAST("
    "JSON_UNQUOTE(JSON_EXTRACT(payload, '$.orderNumber')) AS UNSIGNED"
    ") WHERE source_order_number IS NULL "
    "AND capture_owner = ? "
    "AND JSON_VALID(payload) "
    "AND JSON_UNQUOTE(JSON_EXTRACT(payload, '$.orderNumber')) REGEXP '^[0-9]+$' "
    "AND CHAR_LENGTH(TRIM(LEADING '0' FROM JSON_UNQUOTE(JSON_EXTRACT(payload, '$.orderNumber')))) <= 10 "
    "AND LPAD(TRIM(LEADING '0' FROM JSON_UNQUOTE(JSON_EXTRACT(payload, '$.orderNumber'))), 10, '0') "
    "<= '2147483647'";

// The capture path's definition and its eleven migration statements, run one by one; the errors
// 1060 (duplicate column name) and 1061 (duplicate key name) mean "already there".
inline constexpr std::string_view kLegacyCaptureCreate =
    "CREATE TABLE IF NOT EXISTS {table} ("
    "id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, "
    "capture_owner VARCHAR(24) NULL, "
    "source_order_number INT NULL, "
    "displayOrderNumber VARCHAR(255) NULL, "
    "`time` DATETIME NULL, "
    "address1 VARCHAR(255) NULL, "
    "address2 VARCHAR(255) NULL, "
    "city VARCHAR(255) NULL, "
    "state VARCHAR(64) NULL, "
    "zip VARCHAR(64) NULL, "
    "traveltime VARCHAR(50) NULL, "
    "is_active TINYINT(1) NOT NULL DEFAULT 1, "
    "inactive_reason VARCHAR(80) NULL, "
    "inactive_at DATETIME(3) NULL, "
    "source_missing_since DATETIME(3) NULL, "
    "source_missing_checks SMALLINT UNSIGNED NOT NULL DEFAULT 0, "
    "payload JSON NULL, "
    "PRIMARY KEY (id), "
    "KEY idx_source_order_number (source_order_number), "
    "UNIQUE KEY uniq_displayOrderNumber (displayOrderNumber)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

inline constexpr std::array<std::string_view, 11> kLegacyCaptureMigrations = {
    "ALTER TABLE {table} ADD UNIQUE KEY `uniq_displayOrderNumber` (displayOrderNumber)",
    "ALTER TABLE {table} ADD COLUMN traveltime VARCHAR(50) NULL",
    "ALTER TABLE {table} ADD COLUMN payload JSON NULL",
    "ALTER TABLE {table} ADD COLUMN source_order_number INT NULL",
    "ALTER TABLE {table} ADD COLUMN capture_owner VARCHAR(24) NULL",
    "ALTER TABLE {table} ADD COLUMN is_active TINYINT(1) NOT NULL DEFAULT 1",
    "ALTER TABLE {table} ADD COLUMN inactive_reason VARCHAR(80) NULL",
    "ALTER TABLE {table} ADD COLUMN inactive_at DATETIME(3) NULL",
    "ALTER TABLE {table} ADD COLUMN source_missing_since DATETIME(3) NULL",
    "ALTER TABLE {table} ADD COLUMN source_missing_checks SMALLINT UNSIGNED NOT NULL DEFAULT 0",
    "ALTER TABLE {table} ADD KEY idx_source_order_number (source_order_number)",
};

}  // namespace monitor
