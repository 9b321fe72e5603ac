// What happens in the demonstration network: the orders a POS terminal sends to the POS's SQL
// Server (with ordinary SQL between them), the receipts the POS prints, the POS database that
// Monitor mirrors, and what Monitor is expected to make of each. The demonstration, its
// acceptance test and the soak all take their traffic from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/store_time.h"
#include "support/pos_double/pos_double.h"

namespace monitor::demo {

// One order as a terminal rings it up.
struct TerminalOrder {
  std::int32_t number = 0;  // the POS order number
  std::string kind;         // "counter", "delivery", "dine-in", "web delivery"
  bool saved = false;       // the capture saves it
  bool delivery = false;    // with an address row in the day's legacy delivery table
  std::string left_alone_because;      // when it is not saved
  std::vector<std::string> batches;    // the SQL batches that carry it, in order
  // Its item and modifier lines as the receipt prints them and, when saved, as zarn_orders holds
  // them (the counter order's numbered rows are named from the menu catalog).
  std::vector<std::string> lines;
};

// The demonstration's four orders: dine-in, web delivery, counter and delivery, in the order they
// are sent (the orders the capture leaves alone come first, so that once the last order is saved
// the capture has read them all).
std::vector<TerminalOrder> demo_orders();

// The soak's n-th order (numbers from 20000; the kinds take turns).
TerminalOrder soak_order(std::int32_t n);

// Ordinary SQL a terminal sends between orders.
const std::vector<std::string>& ordinary_sql();

// A receipt as the POS prints it: ESC/POS text, with a raster logo (GS v 0) unless it is a kitchen
// ticket.
struct Receipt {
  std::string title;
  std::string bytes;
  bool has_image = false;
};
Receipt receipt_for(const TerminalOrder& order);

// The POS database the mirror reads: its menu catalog and three orders of today, started a few
// minutes before `now` (a carry-out, a dine-in and a completed web delivery).
testing::PosData demo_pos_database(UtcTime now);

// An order rung up at `now` (a carry-out of one line), for a database that grows during the soak.
void add_pos_order(testing::PosData& data, std::int32_t number, UtcTime now);

// The catalog's names by menu definition (what the counter order's numbered rows are named after).
inline constexpr std::int32_t kCheeseburgerDefinition = 507;
inline constexpr std::int32_t kFriesDefinition = 508;

}  // namespace monitor::demo
