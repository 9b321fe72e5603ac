// The payload scanner: quick test for complete documents, decoding, parsing, joining per order
// key across scans and connections, merging, and queueing of the ready counter orders.
#include "pos_capture/scan_captured_payload.h"

#include <cstring>
#include <exception>
#include <unordered_map>

#include "carryout/carryout_lines.h"
#include "carryout/carryout_text.h"
#include "common/env.h"
#include "common/store_time.h"
#include "delivery_parser/attribute_list.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_records/captured_text.h"
#include "order_records/number_text.h"
#include "pos_capture/order_document_parser.h"
#include "order_records/order_type.h"
#include "settings/mysql_url.h"

namespace monitor {
namespace {

constexpr std::string_view kNoOrderNumber =
    "[PCAP] Parsed order has neither a source order number nor a display order number; not saved";
constexpr std::string_view kWorkerStopped =
    "[PCAP] Order persistence worker stopped; parsed order could not be queued";
constexpr auto kBacklogNoticeInterval = std::chrono::minutes(1);

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_8bit(std::string_view bytes, std::size_t pos, std::string_view needle) {
  if (bytes.size() - pos < needle.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i)
    if (fold(bytes[pos + i]) != needle[i]) return false;
  return true;
}

bool matches_utf16le(std::string_view bytes, std::size_t pos, std::string_view needle) {
  if (bytes.size() - pos < 2 * needle.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i)
    if (fold(bytes[pos + 2 * i]) != needle[i] || bytes[pos + 2 * i + 1] != '\0') return false;
  return true;
}

// Stores a value under key; when the key is new and the map is full, one other key goes first.
template <class Map, class Value>
void store_bounded(Map& map, const std::string& key, Value value) {
  auto it = map.find(key);
  if (it != map.end()) {
    it->second = std::move(value);
    return;
  }
  if (map.size() >= kWaitingMapCapacity) map.erase(map.begin());
  map.emplace(key, std::move(value));
}

class Scan {
 public:
  explicit Scan(CaptureState& state) : state_(state) {}

  void carryout_records(std::vector<CarryoutRecord> records) {
    for (const CarryoutRecord& record : records) {
      const std::string& key = record.key;
      WaitingCarryout lines;
      std::size_t position = 0;
      lines.items.reserve(record.details.size());
      for (const CarryoutRow& row : record.details) {
        if (lines.items.size() == kMaxOrderLines) break;  // the merge keeps no more of one order
        if (is_live_detail_row(row)) lines.items.push_back(item_attributes_from_fields(row, position++, key));
      }
      if (lines.items.empty()) continue;
      for (std::size_t j = 0; j < record.parts.size(); ++j)
        vimo_row_to_modifier(lines.detail_modifications, record.parts[j], j);
      store_bounded(state_.carryout_details, key, std::move(lines));

      AttributeMap summary;
      if (auto waiting = state_.waiting_summaries.find(key); waiting != state_.waiting_summaries.end()) {
        summary = std::move(waiting->second);
        state_.waiting_summaries.erase(waiting);
      } else if (const AccumulatedOrder* entry = state_.accumulation.find(key)) {
        summary = entry->attrs;
      } else {
        continue;  // waits in carryout_details for its document
      }
      auto stored = state_.carryout_details.find(key);
      WaitingCarryout taken = std::move(stored->second);
      state_.carryout_details.erase(stored);
      if (!is_counter_order(summary)) {
        state_.waiting_summaries.erase(key);
        continue;
      }
      merge(CapturedOrder{std::move(taken.items), std::move(taken.detail_modifications), std::move(summary)},
            true);
    }
  }

  void document_orders(std::vector<CapturedOrder> orders) {
    for (CapturedOrder& order : orders) {
      const std::string key = order_key(order.attrs);
      if (!is_counter_order(order.attrs)) {
        forget(key);
        continue;
      }
      if (!order.items.empty()) {
        forget(key);
        merge(std::move(order), false);
        continue;
      }
      if (auto stored = state_.carryout_details.find(key); stored != state_.carryout_details.end()) {
        order.items = std::move(stored->second.items);
        order.detail_modifications = std::move(stored->second.detail_modifications);
        state_.carryout_details.erase(stored);
        if (!order.items.empty()) {
          merge(std::move(order), true);
          continue;
        }
      } else if (const AccumulatedOrder* entry = state_.accumulation.find(key); entry && !entry->items.empty()) {
        order.items = entry->items;
        order.detail_modifications = entry->detail_modifications;
        merge(std::move(order), false);
        continue;
      }
      store_bounded(state_.waiting_summaries, key, order.attrs);
      merge(std::move(order), false);
    }
  }

  std::vector<CapturedOrder>& ready() { return ready_; }

 private:
  void forget(const std::string& key) {
    state_.carryout_details.erase(key);
    state_.waiting_summaries.erase(key);
  }
  void merge(CapturedOrder order, bool carryout) {
    merge_captured_order(std::move(order), carryout, state_.accumulation, ready_);
  }

  CaptureState& state_;
  std::vector<CapturedOrder> ready_;
};

std::optional<std::string_view> attribute_value(const AttributeMap& attrs, const char* name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool backlog_full(CaptureState& state) {
  const std::size_t pending = state.pending->load();
  if (pending <= kPendingOrderLimit) return false;
  const Clock::Steady now = state.clock->steady_now();
  if (!state.last_backlog_notice || now - *state.last_backlog_notice >= kBacklogNoticeInterval) {
    state.last_backlog_notice = now;
    record_error("[PCAP] " + std::to_string(pending) +
                 " orders are waiting to be saved; new parsed orders are dropped until the order "
                 "persistence worker catches up");
  }
  return true;
}

void queue_ready_orders(CaptureState& state, std::vector<CapturedOrder>& ready, ScanCounts& counts) {
  for (CapturedOrder& order : ready) {
    const std::optional<std::string_view> display = attribute_value(order.attrs, "displayordernumber");
    std::optional<std::string_view> source = first_attribute(order.attrs, {"ordernumber"});
    const bool valid_source = source && parse_exact_int_text(*source).has_value();
    if (!valid_source && !display) {
      record_error(kNoOrderNumber);
      continue;
    }
    if (backlog_full(state)) continue;
    const bool delivery = is_delivery_order(order.attrs);
    if (debug_session_active() != 0) {
      // The settings are read before the history's lock is taken.
      std::string pcap_target = describe_mysql_target(env::get("PCAP_MYSQL_URL").value_or(""));
      std::string orders_target = describe_mysql_target(env::get("ZARN_ORDERS_DATABASE_URL").value_or(""));
      std::string_view missing = debug_events::kMissing;
      std::string_view display_text = display.value_or(missing);
      std::string_view source_text = attribute_value(order.attrs, "ordernumber").value_or(missing);
      std::string_view type_text = attribute_value(order.attrs, "ordertypename").value_or(missing);
      const std::uint64_t items = order.items.size();
      record_debug_event([&] {
        return debug_events::sql_save_queued(display_text, source_text, type_text, items, pcap_target,
                                             orders_target);
      });
    }
    state.pending->fetch_add(1);
    if (state.order_sender.send(std::move(order))) {
      state.pending->fetch_sub(1);
      record_error(kWorkerStopped);
      continue;
    }
    ++counts.queued;
    if (delivery) ++counts.delivery_orders;
  }
}

void start_day_if_changed(CaptureState& state) {
  std::string stamp = eastern_day_stamp(state.clock->utc_now());
  if (stamp == state.day_stamp) return;
  state.accumulation.clear();
  state.carryout_details.clear();
  state.waiting_summaries.clear();
  state.accumulation_eviction_reported = false;
  state.day_stamp = std::move(stamp);
}

}  // namespace

std::size_t complete_documents_end(std::string_view bytes) {
  std::size_t end = 0;
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  for (std::size_t pos = 0; pos < size;) {
    const void* hit = std::memchr(data + pos, '<', size - pos);
    if (!hit) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (matches_8bit(bytes, pos, "</order>")) end = std::max(end, pos + 8);
    if (matches_8bit(bytes, pos, "</vimo>")) end = std::max(end, pos + 7);
    if (matches_utf16le(bytes, pos, "</order>")) end = std::max(end, pos + 16);
    if (matches_utf16le(bytes, pos, "</vimo>")) end = std::max(end, pos + 14);
    ++pos;
  }
  return end;
}

ScanCounts scan_captured_payload(CaptureState& state, std::string& buffer) {
  ScanCounts counts;
  const std::size_t consumed = complete_documents_end(buffer);
  if (consumed == 0) return counts;
  bool removed = false;
  try {
    start_day_if_changed(state);
    const std::string_view prefix(buffer.data(), consumed);
    const std::string utf8_text = decode_captured_utf8(prefix);
    const std::string utf16_text = choose_utf16_text(prefix);

    Scan scan(state);
    // The merge keeps no more of one order than its bounds, so the rest goes unread.
    std::vector<CapturedOrder> orders =
        parse_scan_order_documents(utf8_text, utf16_text, kMaxOrderLines, kMaxLineEntries);
    // Rows past an order's first kMaxOrderLines live rows are never merged, so they go unread.
    std::vector<CarryoutRecord> records = parse_carryout_text(utf16_text, kMaxOrderLines);
    if (records.empty()) records = parse_carryout_text(utf8_text, kMaxOrderLines);
    scan.carryout_records(std::move(records));
    scan.document_orders(std::move(orders));
    buffer.erase(0, consumed);
    removed = true;

    if (state.accumulation.evictions() > 0 && !state.accumulation_eviction_reported) {
      state.accumulation_eviction_reported = true;
      record_error("[PCAP] More than " + std::to_string(kAccumulationCapacity) +
                   " orders were captured today; the least recently updated orders are no longer "
                   "merged with later captures");
    }
    queue_ready_orders(state, scan.ready(), counts);
  } catch (const std::exception& e) {
    // Drop the documents that failed so that the next scan does not meet them again.
    if (!removed) buffer.erase(0, consumed);
    record_error(std::string("[PCAP] Captured documents could not be scanned: ") + e.what());
  }
  return counts;
}

}  // namespace monitor
