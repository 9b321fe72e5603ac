#include "monitor/checksums.h"

#include <array>
#include <mutex>
#include <unordered_set>

#include "common/text.h"
#include "diagnostics/error_log.h"
#include "monitor/mirror_text.h"

namespace monitor {
namespace {

constexpr std::string_view kProbe =
    "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'OrderSummary'";

constexpr std::string_view kApplyClauses =
    "OUTER APPLY (SELECT COUNT_BIG(*) AS customerCount, COALESCE(CHECKSUM_AGG(BINARY_CHECKSUM(oc.customerId, "
    "COALESCE(oc.firstName, ''), COALESCE(oc.lastName, ''), COALESCE(oc.BusinessName, ''), "
    "COALESCE(oc.PhoneNumber, ''), COALESCE(oc.address1, ''), COALESCE(oc.address2, ''), COALESCE(oc.city, ''), "
    "COALESCE(oc.state, ''), COALESCE(oc.zip, ''))), 0) AS customerHash FROM dbo.OrderCustomer AS oc "
    "WHERE oc.orderNumber = os.orderNumber) AS customer "
    "OUTER APPLY (SELECT COUNT_BIG(*) AS detailCount, COALESCE(CHECKSUM_AGG(BINARY_CHECKSUM(od.orderDetailId, "
    "od.masterOrderDetailId, od.menuDefinitionId, COALESCE(od.displayName, ''), od.quantity, od.price, "
    "od.subtotal, COALESCE(od.isDeleted, ''))), 0) AS detailHash FROM dbo.OrderDetail AS od "
    "WHERE od.orderNumber = os.orderNumber) AS details";

constexpr std::string_view kWindowCondition = " WHERE os.startTime >= @P1 AND os.startTime < @P2";

bool is_checksum_type(std::string_view lower_type) {
  static constexpr std::array<std::string_view, 21> kTypes = {
      "tinyint",       "smallint",   "int",   "bigint", "bit",     "decimal",  "numeric",
      "money",         "smallmoney", "float", "real",   "date",    "datetime", "datetime2",
      "smalldatetime", "time",       "char",  "nchar",  "varchar", "nvarchar", "uniqueidentifier"};
  for (std::string_view t : kTypes) {
    if (t == lower_type) return true;
  }
  return false;
}

bool is_excluded_column(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kExcluded = {
      "orderNumber", "rowversion",          "timestamp",      "CreatedOn",      "CreatedDate",
      "UpdatedOn",   "UpdatedDate",         "ModifiedOn",     "ModifiedDate",   "LastModified",
      "LastUpdated", "lastUpdatedDateTime", "updateDateTime", "updateTimeStamp"};
  for (std::string_view e : kExcluded) {
    if (iequals_ascii(e, name)) return true;
  }
  return false;
}

std::string column_ref(std::string_view name) {
  std::string ref = "os.[";
  for (char c : name) {
    ref.push_back(c);
    if (c == ']') ref.push_back(']');
  }
  ref.push_back(']');
  return ref;
}

// Records once per process that a column is left out of the checksum.
void notice_refused_column(const std::string& name, const Error& refusal) {
  static std::mutex mu;
  static std::unordered_set<std::string> noticed;
  {
    std::lock_guard lock(mu);
    if (!noticed.insert(name).second) return;
  }
  record_error("OrderSummary column " + name + " is left out of the change checksum: " + refusal.display());
}

std::vector<MssqlParam> window_params(const UtcWindow& window) {
  return {SqlDateTime::from_utc(window.start), SqlDateTime::from_utc(window.end)};
}

std::string poll_text(std::string_view select_list, const ChecksumColumns& columns) {
  std::string sql(select_list);
  const std::string expression = binary_checksum_expression(columns);
  const auto at = sql.find("{}");
  sql.replace(at, 2, expression);
  sql += " FROM dbo.OrderSummary AS os ";
  sql += kApplyClauses;
  sql += kWindowCondition;
  return sql;
}

}  // namespace

Result<ChecksumColumns> probe_checksum_columns(MssqlSession& session) {
  auto rows = query_mssql(session, kProbe, {});
  if (!rows) return std::move(rows).error();
  ChecksumColumns columns;
  columns.reserve(40);
  MssqlRow row;
  for (;;) {
    auto more = (*rows)->next(row);
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto name = row.get_text(0);
    if (!name) return std::move(name).error();
    auto type = row.get_text(1);
    if (!type) return std::move(type).error();
    if (!*name || !*type) continue;
    const std::string trimmed_name = pos_text(**name);
    if (is_excluded_column(trimmed_name)) continue;
    if (!is_checksum_type(ascii_lower(trim_unicode_whitespace(**type)))) continue;
    // The polls carry the name inside their text; one the guard refuses would fail every poll.
    if (Status guard = guard_mssql_query("SELECT " + column_ref(trimmed_name)); !guard) {
      notice_refused_column(trimmed_name, guard.error());
      continue;
    }
    columns.push_back(trimmed_name);
  }
  return columns;
}

std::vector<std::string> checksum_column_refs(const ChecksumColumns& columns) {
  std::vector<std::string> refs;
  refs.reserve(columns.size());
  for (const auto& name : columns) refs.push_back(column_ref(name));
  return refs;
}

std::string binary_checksum_expression(const ChecksumColumns& columns) {
  std::string inner;
  for (const auto& ref : checksum_column_refs(columns)) {
    if (!inner.empty()) inner += ", ";
    inner += ref;
  }
  if (inner.empty()) inner = "*";
  return "BINARY_CHECKSUM(BINARY_CHECKSUM(" + inner +
         "), customer.customerCount, customer.customerHash, details.detailCount, details.detailHash)";
}

std::string_view checksum_apply_clauses() { return kApplyClauses; }

Result<OrderAggregate> poll_order_summary_aggregate(MssqlSession& session, const ChecksumColumns& columns,
                                                    const UtcWindow& window) {
  const std::string sql = poll_text("SELECT COUNT_BIG(*) AS C, CHECKSUM_AGG({}) AS S", columns);
  const auto params = window_params(window);
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  MssqlRow row;
  auto more = (*rows)->next(row);
  if (!more) return std::move(more).error();
  OrderAggregate aggregate;
  if (!*more) return aggregate;
  auto count = row.get_int64(0);
  if (count && *count) {
    aggregate.order_count = **count;
  } else {
    record_error("Warning: Failed to get count from database row");
  }
  auto checksum = row.get_int32(1);
  if (!checksum) return std::move(checksum).error();
  aggregate.order_checksum = checksum->value_or(0);
  return aggregate;
}

Result<OrderHashSnapshot> poll_order_row_hashes(MssqlSession& session, const ChecksumColumns& columns,
                                                const UtcWindow& window) {
  const std::string sql = poll_text("SELECT os.orderNumber, {} AS RowHash", columns);
  const auto params = window_params(window);
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  return read_order_hashes(**rows);
}

Result<OrderHashSnapshot> read_order_hashes(MssqlRows& rows) {
  OrderHashSnapshot snapshot;
  snapshot.reserve(1000);
  MssqlRow row;
  for (;;) {
    auto more = rows.next(row);
    if (!more) return std::move(more).error();
    if (!*more) return snapshot;
    auto number = row.get_int32(0);
    if (!number) return std::move(number).error();
    auto hash = row.get_int32(1);
    if (!hash) return std::move(hash).error();
    if (*number) snapshot[order_key(**number)] = hash->value_or(0);
  }
}

}  // namespace monitor
