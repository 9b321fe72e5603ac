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

std::optional<int32_t> source_order_number(const CapturedOrder& order) {
  auto text = first_attribute(order.attrs, {"ordernumber"});
  if (!text) return std::nullopt;
  return parse_int_text(*text);
}

struct OrderPersister::Part {
  const char* failure_prefix;  // "[PCAP] ... failed for display order "
  const char* outage_prefix;   // "[PCAP] ... for display order "
  std::optional<Clock::Steady>& outage_logged;
  bool complete = false;
  int attempts_used = 0;  // attempts spent on failures other than an unreachable server
  bool gave_up() const { return attempts_used >= kSaveAttempts; }
  bool pending() const { return !complete && !gave_up(); }
};

namespace {

enum class PartResult { done, failed, unreachable };

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

OrderPersister::OrderPersister(OrderSaveSteps& steps, Clock& clock) : steps_(steps), clock_(clock) {}

void OrderPersister::persist(const CapturedOrder& order) noexcept {
  try {
    run_order(order);
  } catch (const std::exception& e) {
    try {
      record_error(std::string("[PCAP] Unexpected failure while saving a captured order: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      record_error("[PCAP] Unexpected failure while saving a captured order");
    } catch (...) {
    }
  }
}

void OrderPersister::note_outage(Part& part, const std::string& display_order, std::chrono::seconds next_wait,
                                 const Error& error) {
  Clock::Steady now = clock_.steady_now();
  if (part.outage_logged && now - *part.outage_logged < kOutageLogInterval) return;
  part.outage_logged = now;
  record_error(std::string(part.outage_prefix) + display_order + " could not reach MySQL; retrying in " +
               std::to_string(next_wait.count()) + " s until the server answers (no attempt used): " +
               error.display());
}

void OrderPersister::run_order(const CapturedOrder& order) {
  const std::string display_order = display_order_for_messages(order);
  Part delivery{"[PCAP] Delivery address save failed for display order ", "[PCAP] Delivery address save for display order ",
                delivery_outage_logged_};
  Part detailed{"[PCAP] zarn_orders save failed for display order ", "[PCAP] zarn_orders save for display order ",
                detailed_outage_logged_};
  delivery.complete = !is_delivery_order(order);
  detailed.complete = false;
  if (!source_order_number(order)) {
    detailed.complete = true;
    record_error("[PCAP] Display order " + display_order +
                 " has no valid source ordernumber; zarn_orders save skipped, delivery address will still be attempted");
  }

  std::chrono::seconds outage_wait = kOutageFirstWait;
  auto settle = [&](Part& part, Status result) {
    if (result) {
      part.complete = true;
      return PartResult::done;
    }
    if (is_mysql_connection_failure(result.error())) {
      note_outage(part, display_order, outage_wait, result.error());
      return PartResult::unreachable;
    }
    ++part.attempts_used;
    record_error(std::string(part.failure_prefix) + display_order + " (attempt " + std::to_string(part.attempts_used) +
                 "/" + std::to_string(kSaveAttempts) + "): " + result.error().display());
    return PartResult::failed;
  };

  while (delivery.pending() || detailed.pending()) {
    bool attempt_failed = false;
    if (delivery.pending()) {
      attempt_failed |= settle(delivery, steps_.save_delivery_address(order)) == PartResult::failed && delivery.pending();
    }
    if (detailed.pending()) {
      CapturedOrder working = order;
      Status names = steps_.resolve_catalog_names(working);
      Status saved = names ? steps_.upsert_detailed_order(working) : std::move(names);
      PartResult result = settle(detailed, std::move(saved));
      if (result == PartResult::done) {
        if (debug_session_active() != 0) {
          std::string target = describe_mysql_target(capture_url_setting(kCaptureOrdersUrlSetting));
          record_debug_event([&] {
            return debug_events::sql_order_captured_snapshot(display_order, order.items.size(), target);
          });
        }
      }
      attempt_failed |= result == PartResult::failed && detailed.pending();
    }
    if (!delivery.pending() && !detailed.pending()) break;
    if (attempt_failed) {
      clock_.sleep_for(kSaveAttemptGap);
    } else {
      clock_.sleep_for(outage_wait);
      outage_wait = std::min(outage_wait * 2, kOutageMaxWait);
    }
  }

  if (!delivery.complete || !detailed.complete) {
    record_error("[PCAP] Display order " + display_order + " was not fully saved after " + std::to_string(kSaveAttempts) +
                 " attempts; delivery address complete=" + bool_text(delivery.complete) +
                 "; detailed order complete=" + bool_text(detailed.complete));
  }
}

}  // namespace monitor
