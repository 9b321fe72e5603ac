#include "order_persistence/persist_order.h"

#include <algorithm>
#include <exception>

#include "db/mysql_error.h"
#include "delivery_parser/attribute_list.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_pools.h"
#include "order_persistence/delivery_address.h"
#include "order_records/number_text.h"
#include "order_records/order_type.h"
#include "settings/mysql_url.h"

namespace monitor {
namespace {

std::string bool_text(bool value) { return value ? "true" : "false"; }

// "[PCAP] Delivery address save" / "[PCAP] zarn_orders save"
const char* part_title(SavePart part) {
  return part == SavePart::delivery ? "[PCAP] Delivery address save" : "[PCAP] zarn_orders save";
}

const char* part_database(SavePart part) {
  return part == SavePart::delivery ? "the delivery addresses" : "zarn_orders";
}

void record_source_problem(const CapturedOrder& order, const std::string& display) {
  auto text = first_attribute(order.attrs, {"ordernumber"});
  if (text && parse_int_text(*text)) {
    // A number, but not one that identifies an order: rounding or clamping it would merge
    // this order into another one.
    record_error("[PCAP] Display order " + display + " has the source ordernumber " + std::string(*text) +
                 ", which is not a whole number in the 32-bit range; zarn_orders save skipped, delivery address will "
                 "still be attempted");
    return;
  }
  record_error("[PCAP] Display order " + display +
               " has no valid source ordernumber; zarn_orders save skipped, delivery address will still be attempted");
}

}  // namespace

std::optional<int32_t> source_order_number(const CapturedOrder& order) {
  auto text = first_attribute(order.attrs, {"ordernumber"});
  if (!text) return std::nullopt;
  return parse_exact_int_text(*text);
}

OrderSave::OrderSave(CapturedOrder order, std::function<void()> on_finished)
    : order_(std::move(order)), display_order_(display_order_for_messages(order_)), on_finished_(std::move(on_finished)) {
  needs_delivery_ = is_delivery_order(order_);
  needs_detailed_ = source_order_number(order_).has_value();
  if (!needs_detailed_) record_source_problem(order_, display_order_);
  parts_left_ = int(needs_delivery_) + int(needs_detailed_);
  if (parts_left_ == 0) {
    std::unique_lock lock(mu_);
    finish_locked(lock);
  }
}

void OrderSave::finish(SavePart part, bool saved) {
  std::unique_lock lock(mu_);
  (part == SavePart::delivery ? delivery_saved_ : detailed_saved_) = saved;
  if (--parts_left_ == 0) finish_locked(lock);
}

void OrderSave::finish_locked(std::unique_lock<std::mutex>& lock) {
  const bool delivery = delivery_saved_, detailed = detailed_saved_;
  lock.unlock();
  if (!delivery || !detailed) {
    record_error("[PCAP] Display order " + display_order_ + " was not fully saved after " +
                 std::to_string(kSaveAttempts) + " attempts; delivery address complete=" + bool_text(delivery) +
                 "; detailed order complete=" + bool_text(detailed));
  }
  if (on_finished_) on_finished_();
}

PartSaver::PartSaver(SavePart part, OrderSaveSteps& steps, Clock& clock) : part_(part), steps_(steps), clock_(clock) {}

Status PartSaver::try_once(const OrderSave& save) {
  try {
    if (part_ == SavePart::delivery) return steps_.save_delivery_address(save.order());
    CapturedOrder working = save.order();
    if (Status names = steps_.resolve_catalog_names(working); !names) return names;
    return steps_.upsert_detailed_order(working);
  } catch (const std::exception& e) {
    return Error(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return Error("unexpected failure");
  }
}

void PartSaver::note_outage(const OrderSave& save, std::chrono::seconds next_wait, const Error& error) {
  Clock::Steady now = clock_.steady_now();
  if (outage_logged_ && now - *outage_logged_ < kOutageLogInterval) return;
  outage_logged_ = now;
  std::string cause = mysql_failure_cause(error).value_or("unreachable");
  record_error(std::string(part_title(part_)) + " for display order " + save.display_order() + " waits for MySQL (" +
               cause + "); retrying in " + std::to_string(next_wait.count()) +
               " s until the server answers (no attempt used): " + error.chain());
}

bool PartSaver::save(const OrderSave& save, const std::function<size_t()>& waiting) {
  try {
    int attempts_used = 0;
    // The previous try was refused by the server or lost its connection on a statement. A lost
    // connection right after that is the statement's doing (the server drops a connection whose
    // packet is too large), not an outage: it uses an attempt.
    bool after_refusal = false;
    std::chrono::seconds outage_wait = kOutageFirstWait;
    while (true) {
      Status result = try_once(save);
      const SaveFailure failure = result ? SaveFailure::other : classify_save_failure(result.error());
      const bool waits = !result && (failure == SaveFailure::server_unavailable ||
                                     (failure == SaveFailure::connection_lost && !after_refusal));
      if (in_outage_ && (result || failure == SaveFailure::statement_refused)) {
        in_outage_ = false;
        outage_logged_.reset();
        record_error(std::string("[PCAP] MySQL answers again for ") + part_database(part_) + "; saving " +
                     std::to_string(waiting ? waiting() : 1) + " waiting order(s)");
      }
      if (result) {
        if (part_ == SavePart::detailed && debug_session_active() != 0) {
          std::string target = describe_mysql_target(capture_url_setting(kCaptureOrdersUrlSetting));
          record_debug_event([&] {
            return debug_events::sql_order_captured_snapshot(save.display_order(), save.order().items.size(), target);
          });
        }
        return true;
      }
      if (waits) {
        in_outage_ = true;
        after_refusal = failure == SaveFailure::connection_lost;
        note_outage(save, outage_wait, result.error());
        clock_.sleep_for(outage_wait);
        outage_wait = std::min(outage_wait * 2, kOutageMaxWait);
        continue;
      }
      ++attempts_used;
      after_refusal = failure == SaveFailure::statement_refused || failure == SaveFailure::connection_lost;
      record_error(std::string(part_title(part_)) + " failed for display order " + save.display_order() +
                   " (attempt " + std::to_string(attempts_used) + "/" + std::to_string(kSaveAttempts) +
                   "): " + result.error().chain());
      if (attempts_used >= kSaveAttempts) return false;
      clock_.sleep_for(kSaveAttemptGap);
    }
  } catch (...) {
    try {
      record_error(std::string(part_title(part_)) + " for display order " + save.display_order() +
                   " stopped after an unexpected failure");
    } catch (...) {
    }
    return false;
  }
}

OrderPersister::OrderPersister(OrderSaveSteps& steps, Clock& clock)
    : delivery_(SavePart::delivery, steps, clock), detailed_(SavePart::detailed, steps, clock) {}

void OrderPersister::persist(const CapturedOrder& order) noexcept {
  try {
    OrderSave save(order, nullptr);
    for (SavePart part : {SavePart::delivery, SavePart::detailed}) {
      PartSaver& saver = part == SavePart::delivery ? delivery_ : detailed_;
      if (save.needs(part)) save.finish(part, saver.save(save, nullptr));
    }
  } catch (...) {
    try {
      record_error("[PCAP] Unexpected failure while saving a captured order");
    } catch (...) {
    }
  }
}

}  // namespace monitor
