// An in-process stand-in for the POS's SQL Server database behind the MssqlSession seam: a model
// of the POS tables (OrderSummary, OrderCustomer, OrderDetail, MenuDefinition, Menu) and of
// INFORMATION_SCHEMA.COLUMNS that answers each of the monitor's fixed statements, recognised by
// its exact text, with the statement's semantics (filters, TOP 1 orderings, trims, decimal texts,
// time-zone conversions) and deterministic checksums. Any other text is refused. Tests change the
// data between statements and fail chosen statements through a hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/store_time.h"
#include "db/mssql_query.h"

namespace monitor::testing {

struct PosOrder {
  std::optional<std::int32_t> orderNumber;
  MssqlCell displayOrderNumber = std::int64_t{0};  // an int; text or NULL to test odd values
  std::optional<UtcTime> startTime;                // stored in UTC
  std::optional<LocalTime> promisedDateTime;       // stored in store time
  std::optional<std::string> orderTypeCode;
  std::optional<std::string> orderStatusCode;
  std::optional<double> subtotal, tax, discountAmount, total, deliveryCharge, miscCharge;
  MssqlCell itemCount;
  std::map<std::string, MssqlCell> extra;  // further OrderSummary columns, by name
};

struct PosCustomer {
  std::int32_t orderNumber = 0;
  std::optional<std::int32_t> customerId;
  std::optional<std::string> firstName, lastName, BusinessName, PhoneNumber;
  std::optional<std::string> Address1, Address2, City, State, Zip;
};

struct PosDetail {
  std::int32_t orderNumber = 0;
  std::optional<std::int32_t> orderDetailId;
  std::optional<std::int32_t> masterOrderDetailId;
  std::optional<std::int32_t> menuDefinitionId;
  std::optional<std::string> displayName;
  std::optional<double> quantity, price, subtotal;
  std::optional<std::string> isDeleted;
};

struct PosMenuDefinition {
  std::optional<std::int32_t> menuDefinitionId;
  std::optional<std::int32_t> menuId;
  std::int32_t WebmenuDefinitionId = 0;
  std::optional<double> price;
  std::optional<std::string> isDisabled, isDeleted;
};

struct PosMenu {
  std::int32_t menuId = 0;
  std::int32_t WebmenuId = 0;
  std::optional<std::string> MenuWebName, menuName, menuNameForeign, isDeleted;
};

// One INFORMATION_SCHEMA.COLUMNS row of a table named OrderSummary.
struct PosColumn {
  std::optional<std::string> name;
  std::optional<std::string> type;
};

struct PosData {
  std::vector<PosOrder> orders;
  std::vector<PosCustomer> customers;
  std::vector<PosDetail> details;
  std::vector<PosMenuDefinition> definitions;
  std::vector<PosMenu> menus;
  std::vector<PosColumn> columns = default_columns();

  // The POS's OrderSummary columns with their types (and a few the checksum leaves out).
  static std::vector<PosColumn> default_columns();

  PosOrder* order(std::int32_t number);
  void erase_order(std::int32_t number);  // with its customers and details
};

enum class PosStatement {
  probe,            // INFORMATION_SCHEMA.COLUMNS of OrderSummary
  aggregate,        // COUNT_BIG and CHECKSUM_AGG over the order window
  row_hashes,       // one hash per order of the order window
  status,           // newest status of one order
  summary,          // the summary row of one order with one status
  details,          // the detail lines of one order
  catalog,          // MenuDefinition with its newest Menu
  web_hashes,       // completed web deliveries of a delivery window
  web_eligibility,  // one completed web delivery of a delivery window
  web_address,      // the address of one order's chosen customer
};

// The statement's name, e.g. "row_hashes" (also how test failures print it).
const char* statement_name(PosStatement kind);
inline void PrintTo(PosStatement kind, std::ostream* out) { *out << statement_name(kind); }

struct PosCall {
  PosStatement kind;
  std::size_t index = 0;  // 1 for the first statement of the session
  std::vector<MssqlParam> params;
};

// A fault of one statement: the statement fails at once, or after `after_rows` rows were read.
struct PosFault {
  Error error = Error("Communication link failure");
  std::optional<std::size_t> after_rows;
};

class PosDouble final : public MssqlSession {
 public:
  // Runs before each statement: may change the data; a fault it returns is that statement's.
  using Hook = std::function<std::optional<PosFault>(const PosCall&, PosData&)>;
  // May change the rows a statement returns before they are read (odd value types).
  using RowsHook = std::function<void(const PosCall&, std::vector<MssqlRow>&)>;

  PosData& data() { return data_; }
  void set_hook(Hook hook) { hook_ = std::move(hook); }
  void set_rows_hook(RowsHook hook) { rows_hook_ = std::move(hook); }
  // Fails the n-th statement (1-based) of the session.
  void fail_statement(std::size_t n, PosFault fault = {});

  // The kinds of the statements executed so far, in order.
  const std::vector<PosStatement>& log() const { return log_; }
  // The CPU time the double spent answering statements (what SQL Server would do), for benchmarks.
  std::chrono::nanoseconds answer_cpu_time() const { return answer_cpu_; }
  std::size_t count(PosStatement kind) const;
  void clear_log() { log_.clear(); }

  Result<std::unique_ptr<MssqlRows>> execute(std::string_view sql, std::span<const MssqlParam> params) override;

  // A session that hands every statement to this double, for code that owns its session (a
  // monitor run); the double must outlive it.
  std::unique_ptr<MssqlSession> shared_session();

 private:
  PosData data_;
  Hook hook_;
  RowsHook rows_hook_;
  std::vector<PosStatement> log_;
  std::size_t executed_ = 0;
  std::chrono::nanoseconds answer_cpu_{0};
};

// The double's checksum of a list of values (its BINARY_CHECKSUM).
std::int32_t pos_checksum(const std::vector<MssqlCell>& values);

}  // namespace monitor::testing
