// The payload scanner: quick test for complete documents, decoding, parsing, joining per order
// key across scans and connections, merging, and queueing of the ready counter orders.
#include "pos_capture/scan_captured_payload.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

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
#include "order_records/record_bytes.h"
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

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Scan {
 public:
  explicit Scan(CaptureState& state) : state_(state) {}

  // `orders`: the documents of the same scan, which come after the sections.
  void carryout_records(std::vector<CarryoutRecord> records, const std::vector<CapturedOrder>& orders) {
    const std::unordered_set<std::string> settled = settled_by_documents(orders);
    for (const CarryoutRecord& record : records) {
      const std::string& key = record.key;
      // Lines that would only wait for a document of this scan that then drops them are not made.
      if (settled.count(key) && !state_.waiting_summaries.count(key) && !state_.accumulation.find(key)) continue;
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
      AttributeMap summary;
      if (std::optional<AttributeMap> waiting = state_.waiting_summaries.take(key)) {
        summary = std::move(*waiting);
      } else if (const AccumulatedOrder* entry = state_.accumulation.find(key)) {
        summary = entry->attrs;
      } else {
        state_.carryout_details.store(key, std::move(lines));  // waits for its document
        continue;
      }
      // The section replaces what the key held, and is taken at once.
      state_.carryout_details.erase(key);
      WaitingCarryout taken = std::move(lines);
      if (!is_counter_order(summary)) continue;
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
      if (std::optional<WaitingCarryout> stored = state_.carryout_details.take(key)) {
        order.items = std::move(stored->items);
        order.detail_modifications = std::move(stored->detail_modifications);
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
      state_.waiting_summaries.store(key, order.attrs);
      merge(std::move(order), false);
    }
  }

  std::vector<CapturedOrder>& ready() { return ready_; }

 private:
  // The keys whose first document in this scan drops what waits for them: it brings its own lines,
  // or it is not a counter order.
  static std::unordered_set<std::string> settled_by_documents(const std::vector<CapturedOrder>& orders) {
    std::unordered_set<std::string> seen, settled;
    for (const CapturedOrder& order : orders) {
      std::string key = order_key(order.attrs);
      if (!seen.insert(key).second) continue;
      if (!order.items.empty() || !is_counter_order(order.attrs)) settled.insert(std::move(key));
    }
    return settled;
  }

  void forget(const std::string& key) {
    state_.carryout_details.erase(key);
    state_.waiting_summaries.erase(key);
  }
  void merge(CapturedOrder order, bool carryout) {
    const std::string key = order_key(order.attrs);
    merge_captured_order(std::move(order), carryout, state_.accumulation, ready_);
    state_.accumulation.account(key);
  }

  CaptureState& state_;
  std::vector<CapturedOrder> ready_;
};

std::optional<std::string_view> attribute_value(const AttributeMap& attrs, const char* name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The orders waiting to be saved may take the whole budget; an order that would take them past it
// is dropped.
bool backlog_full(CaptureState& state, std::size_t order_bytes) {
  const std::size_t waiting = state.order_sender.waiting_bytes();
  if (waiting + order_bytes <= state.budget->limit()) return false;
  const Clock::Steady now = state.clock->steady_now();
  if (!state.last_backlog_notice || now - *state.last_backlog_notice >= kBacklogNoticeInterval) {
    state.last_backlog_notice = now;
    record_error("[PCAP] The " + std::to_string(state.pending->load()) + " orders waiting to be saved fill the " +
                 std::to_string(state.budget->limit() / (1024 * 1024)) +
                 " MiB capture memory budget; new parsed orders are dropped until the order persistence "
                 "worker catches up");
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
    const std::size_t bytes = captured_order_bytes(order);
    if (backlog_full(state, bytes)) continue;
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
    if (state.order_sender.send(std::move(order), bytes)) {
      state.pending->fetch_sub(1);
      record_error(kWorkerStopped);
      continue;
    }
    ++counts.queued;
    if (delivery) ++counts.delivery_orders;
  }
}

// Whether a document starts at pos: "<order" (not followed by a letter, digit or "_") or
// "<vimo", in 8-bit text or as UTF-16LE.
bool document_start_8bit(std::string_view bytes, std::size_t pos) {
  if (matches_8bit(bytes, pos, "<vimo")) return true;
  if (!matches_8bit(bytes, pos, "<order")) return false;
  return pos + 6 == bytes.size() || !is_name_char(bytes[pos + 6]);
}
bool document_start_utf16le(std::string_view bytes, std::size_t pos) {
  if (matches_utf16le(bytes, pos, "<vimo")) return true;
  if (!matches_utf16le(bytes, pos, "<order")) return false;
  return pos + 13 >= bytes.size() || bytes[pos + 13] != '\0' || !is_name_char(bytes[pos + 12]);
}

// Where the first document starts; npos when none does. UTF-16LE text is looked at on its own
// units only.
std::size_t first_document_start(std::string_view bytes, PayloadEncoding encoding) {
  for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
    const void* hit = std::memchr(bytes.data() + pos, '<', bytes.size() - pos);
    if (!hit) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    if (encoding == PayloadEncoding::utf16le) {
      if (pos % 2 == 0 && document_start_utf16le(bytes, pos)) return pos;
    } else if (document_start_8bit(bytes, pos) || document_start_utf16le(bytes, pos)) {
      return pos;
    }
  }
  return std::string_view::npos;
}

// The byte ranges of the whole order documents of UTF-16LE text that begins at `offset`
// (parity): from "<order" to the end of the next "</order>".
std::vector<std::pair<std::size_t, std::size_t>> utf16_document_ranges(std::string_view bytes, std::size_t offset) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = offset; pos + 1 < bytes.size(); pos += 2) {
    if (bytes[pos] != '<' || bytes[pos + 1] != '\0') continue;
    if (start == std::string_view::npos) {
      if (document_start_utf16le(bytes, pos) && !matches_utf16le(bytes, pos, "<vimo")) start = pos;
    } else if (matches_utf16le(bytes, pos, "</order>")) {
      ranges.emplace_back(start, pos + 16);
      start = std::string_view::npos;
    }
  }
  return ranges;
}

// The two readings of bytes of unknown encoding: the chosen UTF-16LE reading, and the 8-bit
// reading of the bytes outside the order documents that the UTF-16LE reading finds whole (the
// 8-bit reading of UTF-16LE text keeps only its ASCII, and a unit such as U+663E reads as '>').
struct Readings {
  std::string utf8;
  std::string utf16;
};

Readings read_unknown_encoding(std::string_view bytes) {
  Readings r;
  std::optional<Utf16Reading> chosen = choose_utf16_reading(bytes);
  if (!chosen) {
    r.utf8 = decode_captured_utf8(bytes);
    return r;
  }
  r.utf16 = std::move(chosen->text);
  std::string outside;
  std::size_t from = 0;
  for (const auto& [begin, end] : utf16_document_ranges(bytes, chosen->offset)) {
    outside.append(bytes.substr(from, begin - from));
    outside.push_back('\n');
    from = end;
  }
  outside.append(bytes.substr(from));
  r.utf8 = decode_captured_utf8(outside);
  return r;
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

std::size_t complete_documents_end(std::string_view bytes, PayloadEncoding encoding) {
  const bool any_offset = encoding == PayloadEncoding::unknown;
  std::size_t end = 0;
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  for (std::size_t pos = 0; pos < size;) {
    const void* hit = std::memchr(data + pos, '<', size - pos);
    if (!hit) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (any_offset) {
      if (matches_8bit(bytes, pos, "</order>")) end = std::max(end, pos + 8);
      if (matches_8bit(bytes, pos, "</vimo>")) end = std::max(end, pos + 7);
    }
    if (any_offset || pos % 2 == 0) {
      if (matches_utf16le(bytes, pos, "</order>")) end = std::max(end, pos + 16);
      if (matches_utf16le(bytes, pos, "</vimo>")) end = std::max(end, pos + 14);
    }
    ++pos;
  }
  return end;
}

ScanCounts scan_captured_payload(CaptureState& state, std::string& buffer, PayloadEncoding encoding,
                                 bool message_ended) {
  ScanCounts counts;
  const std::size_t consumed = complete_documents_end(buffer, encoding);
  bool removed = false;
  try {
    if (consumed > 0) {
      start_day_if_changed(state);
      const std::string_view prefix(buffer.data(), consumed);
      Readings text;
      if (encoding == PayloadEncoding::utf16le)
        text.utf16 = decode_captured_utf16le(prefix, 0);
      else
        text = read_unknown_encoding(prefix);

      Scan scan(state);
      // The merge keeps no more of one order than its bounds, so the rest goes unread.
      std::vector<CapturedOrder> orders = parse_order_documents(text.utf8, kMaxOrderLines, kMaxLineEntries);
      std::vector<CapturedOrder> utf16_orders = parse_order_documents(text.utf16, kMaxOrderLines, kMaxLineEntries);
      std::move(utf16_orders.begin(), utf16_orders.end(), std::back_inserter(orders));
      // Rows past an order's first kMaxOrderLines live rows are never merged, so they go unread.
      std::vector<CarryoutRecord> records = parse_carryout_text(text.utf16, kMaxOrderLines);
      if (records.empty()) records = parse_carryout_text(text.utf8, kMaxOrderLines);
      scan.carryout_records(std::move(records), orders);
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
    }
  } catch (const std::exception& e) {
    // Drop the documents that failed so that the next scan does not meet them again.
    if (!removed) buffer.erase(0, consumed);
    record_error(std::string("[PCAP] Captured documents could not be scanned: ") + e.what());
  }
  if (message_ended) {
    // Nothing of a message after its last complete document can complete one later, unless a
    // document starts there; from that start on it is kept for the next message.
    const std::size_t start = first_document_start(buffer, encoding);
    if (start == std::string::npos)
      buffer.clear();
    else
      buffer.erase(0, start);
  }
  return counts;
}

}  // namespace monitor
