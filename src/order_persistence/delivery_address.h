// The delivery part of a save: the address row of a delivery order in the legacy delivery table
// of the current business day, in the capture delivery database. The table is created with the
// capture definition (or migrated to it when the database monitor created it first), and a row is
// inserted only when no row of any owner matches the order already. Rows are never updated.
// The table statements run once per day and writer (and again after any failure on the table).
// The table keeps its column widths (other programs read it): a longer captured text is cut at a
// character boundary to fit, and the cut is recorded once per order and column.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "order_persistence/capture_pools.h"
#include "order_records/captured_records.h"

namespace monitor {

enum class DeliverySaveOutcome {
  inserted,
  already_present,  // a row matched by source or display order number, or the unique key refused it
};

class DeliveryAddressWriter {
 public:
  DeliveryAddressWriter(CapturePoolSlot& pool, Clock& clock);

  // Saves the order's address row; payload_json is the order's capture validation text. The
  // table is named by the store's day stamp at the moment of the call.
  Result<DeliverySaveOutcome> save(const CapturedOrder& order, std::string_view payload_json);

 private:
  using ColumnWidths = std::map<std::string, size_t>;
  Status migrate(MysqlConnection& conn, const std::string& table_stamp);
  Result<ColumnWidths> column_widths(MysqlConnection& conn, const std::string& table_stamp);
  void notice_duplicate_display_numbers(const std::string& table_stamp, const Error& error);

  CapturePoolSlot& pool_;
  Clock& clock_;
  std::mutex mu_;
  std::set<std::string> duplicate_noticed_;  // day stamps whose unique key could not be added
  // The day whose table statements all succeeded on this writer, with its column widths; later
  // saves of that day skip them until a statement on the table fails (a table dropped meanwhile
  // is then made again).
  std::string table_ready_;
  ColumnWidths widths_;
};

// The display order number as messages show it: the attribute as stored, or "(missing)".
std::string display_order_for_messages(const CapturedOrder& order);

}  // namespace monitor
