// One captured order saved completely: the delivery part (a delivery order's address row) and the
// detailed part (the order in the order database), each completed at most once.
//
// A part that fails with an SQL error uses one of its three attempts, one second apart; after the
// third the order is given up with a final message. A part that fails because MySQL cannot be
// reached (connection refused or lost, pool time-out) uses no attempt: it is retried after a wait
// that grows from 1 s to 30 s until the server answers, and such failures are recorded at most
// once a minute per part, so a server restart loses no order.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "order_records/captured_records.h"

namespace monitor {

inline constexpr int kSaveAttempts = 3;
inline constexpr std::chrono::seconds kSaveAttemptGap{1};
inline constexpr std::chrono::seconds kOutageFirstWait{1};
inline constexpr std::chrono::seconds kOutageMaxWait{30};
inline constexpr std::chrono::seconds kOutageLogInterval{60};

// The steps one save drives; the program's are the database writers, tests supply outcomes.
class OrderSaveSteps {
 public:
  virtual ~OrderSaveSteps() = default;
  virtual Status save_delivery_address(const CapturedOrder& order) = 0;
  // Improves the names of the working copy; an error only when the database cannot be reached.
  virtual Status resolve_catalog_names(CapturedOrder& working_copy) = 0;
  virtual Status upsert_detailed_order(const CapturedOrder& working_copy) = 0;
};

class OrderPersister {
 public:
  OrderPersister(OrderSaveSteps& steps, Clock& clock);

  // Handles one order completely (all attempts and messages). Never fails, never throws.
  void persist(const CapturedOrder& order) noexcept;

 private:
  struct Part;
  void run_order(const CapturedOrder& order);
  void note_outage(Part& part, const std::string& display_order, std::chrono::seconds next_wait, const Error& error);

  OrderSaveSteps& steps_;
  Clock& clock_;
  std::optional<Clock::Steady> delivery_outage_logged_;
  std::optional<Clock::Steady> detailed_outage_logged_;
};

// The order's source order number: ordernumber (trimmed, non-empty) read as a 32-bit integer.
std::optional<int32_t> source_order_number(const CapturedOrder& order);

}  // namespace monitor
