// What the monitor does with orders that could not be mirrored. An order whose data keeps it from
// being mirrored (incomplete detail rows, a value the order database refuses, ...) must not stop
// the mirror: its message is recorded once per distinct signature (its row hash when the caller
// knows one, else the message itself), the order stays out of the accepted snapshots so it is
// tried again, and the step goes on. Only a failure of the session or a pool ends the run.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "monitor/hash_snapshot.h"
#include "monitor/order_reread.h"

namespace monitor {

class OrderFailureLog {
 public:
  // Records the report's failures through record_error (those that end the run every time, an
  // order's own failure the first time per signature) and forgets the orders it synced. Fails
  // with "{} order(s) could not be synchronized: {}" (every failure counted, the messages joined
  // by "; ") when a failure ends the run. `hashes` supplies the signatures; may be null.
  Status settle(const OrderSyncReport& report, const OrderHashSnapshot* hashes);

  // Records one order's own failure the first time per signature.
  void record_once(const std::string& order, const std::string& signature, const std::string& message);

  // Records a message about one order unless one was recorded for it less than `interval` ago.
  void record_throttled(const std::string& order, const std::string& message, Clock::Steady now,
                        Clock::Duration interval);

  // Forgets every recording (at a day change: the old day's orders are not tried any more).
  void clear();

 private:
  // Signatures already recorded per order (a few at most: one per distinct failure).
  std::unordered_map<std::string, std::vector<std::string>> recorded_;
  std::unordered_map<std::string, Clock::Steady> throttled_;  // last recording per order
};

}  // namespace monitor
