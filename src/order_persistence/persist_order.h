// One captured order is saved in two independent parts: the delivery part (a delivery order's
// address row) and the detailed part (the order in the order database). Each part is tried on its
// own until it is saved or given up:
//   * When MySQL cannot be reached or does not let the capture in (connection refused, unknown
//     host, time-out, access denied, lost connection), no attempt is used: the part is tried again
//     after a wait that grows from 1 s to 10 s until the server answers. Such failures are
//     recorded at most once a minute per part, and one line says when the server answers again.
//   * Every other failure uses one of three attempts, one second apart, and so does a lost
//     connection right after the server refused the part's statement (a packet too large makes
//     the server refuse it and then drop the connection). After the third the part is given up.
// When both parts are finished, an order that was not fully saved is recorded once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "order_persistence/save_failure.h"
#include "order_records/captured_records.h"

namespace monitor {

inline constexpr int kSaveAttempts = 3;
inline constexpr std::chrono::seconds kSaveAttemptGap{1};
inline constexpr std::chrono::seconds kOutageFirstWait{1};
inline constexpr std::chrono::seconds kOutageMaxWait{10};
inline constexpr std::chrono::seconds kOutageLogInterval{60};

// The steps one save drives; the program's are the database writers, tests supply outcomes.
class OrderSaveSteps {
 public:
  virtual ~OrderSaveSteps() = default;
  virtual Status save_delivery_address(const CapturedOrder& order) = 0;
  // Improves the names of the working copy; an error only when the database cannot be used.
  virtual Status resolve_catalog_names(CapturedOrder& working_copy) = 0;
  virtual Status upsert_detailed_order(const CapturedOrder& working_copy) = 0;
};

enum class SavePart { delivery, detailed };

// One received order while its parts are being saved; shared by the two parts.
class OrderSave {
 public:
  // on_finished runs once, when both parts are finished (at once when the order needs neither).
  OrderSave(CapturedOrder order, std::function<void()> on_finished);
  OrderSave(const OrderSave&) = delete;
  OrderSave& operator=(const OrderSave&) = delete;

  const CapturedOrder& order() const { return order_; }
  // The display order number as messages show it: the attribute as stored, or "(missing)".
  const std::string& display_order() const { return display_order_; }
  // delivery: a delivery order; detailed: an order with a valid source order number.
  bool needs(SavePart part) const { return part == SavePart::delivery ? needs_delivery_ : needs_detailed_; }

  // Marks a needed part finished, saved or given up.
  void finish(SavePart part, bool saved);

 private:
  void finish_locked(std::unique_lock<std::mutex>& lock);

  const CapturedOrder order_;
  const std::string display_order_;
  bool needs_delivery_ = false;
  bool needs_detailed_ = false;
  std::function<void()> on_finished_;
  std::mutex mu_;
  int parts_left_ = 0;
  bool delivery_saved_ = true;
  bool detailed_saved_ = true;
};

// Saves one part of orders, one order at a time, with the rules above. Keeps what it knows about
// the server (an outage in progress) from one order to the next.
class PartSaver {
 public:
  PartSaver(SavePart part, OrderSaveSteps& steps, Clock& clock);

  // Tries the part until it is saved (true) or given up (false); waits out an unreachable
  // server. `waiting` tells how many orders wait for this part, for the line that says the
  // server answers again. Never throws.
  bool save(const OrderSave& save, const std::function<size_t()>& waiting);

 private:
  Status try_once(const OrderSave& save);
  void note_outage(const OrderSave& save, std::chrono::seconds next_wait, const Error& error);

  SavePart part_;
  OrderSaveSteps& steps_;
  Clock& clock_;
  bool in_outage_ = false;
  std::optional<Clock::Steady> outage_logged_;
};

// Both parts of one order on the calling thread, delivery part first.
class OrderPersister {
 public:
  OrderPersister(OrderSaveSteps& steps, Clock& clock);
  void persist(const CapturedOrder& order) noexcept;

 private:
  PartSaver delivery_;
  PartSaver detailed_;
};

// The order's source order number: ordernumber (trimmed, non-empty) as an exact 32-bit integer.
std::optional<int32_t> source_order_number(const CapturedOrder& order);

}  // namespace monitor
