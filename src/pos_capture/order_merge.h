// The merge of repeated captures: the POS writes one order many times while it is taken and
// changed, and the capture sees each writing, often in pieces. Every parsed order is folded into
// the one accumulated entry of its order key; whenever the accumulated state changes, a copy of
// it is appended to the ready list (and then queued for saving).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_budget.h"
#include "order_records/captured_records.h"

namespace monitor {

// The merge state of one order key.
struct AccumulatedOrder {
  std::string key;
  // Set together while the order is in its add-on phase: the gathered quantity at the moment the
  // item count rose above it, and that item count.
  std::optional<double> add_on_base_quantity;
  std::optional<double> add_on_item_count;
  std::vector<CapturedItem> items;
  std::vector<CapturedModifier> detail_modifications;
  AttributeMap attrs;  // the summary of the latest capture
  // line_key -> position in items; a key held by several lines maps to the last of them.
  std::unordered_map<std::string, std::size_t> line_index;

  void rebuild_line_index();
};

inline constexpr std::size_t kAccumulationCapacity = 20000;
// Bounds of one accumulated order, far above any real order: the lines of an order and the
// entries of one line (or of the order level). A capture's lines past the first kMaxOrderLines,
// and entries past the first kMaxLineEntries, are not merged; the gathered lines and entries
// stop growing at these bounds. Without them a stream of captures of one order with ever new
// lines grew it without limit, and every change queued a copy of all of it.
inline constexpr std::size_t kMaxOrderLines = 1000;
inline constexpr std::size_t kMaxLineEntries = 100;

// The accumulated orders of one store day, by order key. Bounded: when a new key arrives at
// capacity, the least recently updated entry is forgotten (and counted as an eviction). With a
// byte budget the entries charge what they hold, and the least recently updated one can be given
// up to make room.
class OrderAccumulation {
 public:
  explicit OrderAccumulation(std::size_t capacity = kAccumulationCapacity) : capacity_(capacity) {}
  // Move-constructible only: the entries hold positions in the recency list.
  OrderAccumulation(OrderAccumulation&&) noexcept = default;
  OrderAccumulation& operator=(OrderAccumulation&&) = delete;
  OrderAccumulation(const OrderAccumulation&) = delete;
  OrderAccumulation& operator=(const OrderAccumulation&) = delete;
  ~OrderAccumulation() { clear(); }

  // The budget the entries charge (set while the accumulation is empty; it must outlive it).
  void set_budget(ByteBudget* budget) { budget_ = budget; }
  // Charges the entry of the key with what it holds now (after a merge changed it).
  void account(const std::string& key);
  // The budget's stamp of the least recently updated entry; none when empty.
  std::optional<std::uint64_t> oldest_stamp() const;
  // Forgets the least recently updated entry to make room in the budget.
  void drop_oldest();

  // Looks up an entry without counting it as updated.
  const AccumulatedOrder* find(const std::string& key) const;

  // The entry of the key, created (empty, with the given summary) when absent; it becomes the
  // most recently updated one. `created` tells whether it was new.
  AccumulatedOrder& update(const std::string& key, const AttributeMap& attrs, bool& created);

  std::size_t size() const { return entries_.size(); }
  // Forgets every entry and resets the eviction count.
  void clear();
  // Entries forgotten for want of room since the last clear().
  std::uint64_t evictions() const { return evictions_; }

 private:
  struct Slot {
    AccumulatedOrder order;
    std::list<std::string>::iterator recency;
    std::uint64_t stamp = 0;   // the budget's stamp of its latest update
    std::size_t charged = 0;  // what it has charged to the budget
  };
  std::size_t capacity_;
  ByteBudget* budget_ = nullptr;
  std::unordered_map<std::string, Slot> entries_;
  std::list<std::string> recency_;  // least recently updated first
  std::uint64_t evictions_ = 0;
};

// Folds one parsed order into the accumulation. `carryout` is set when the order's items and
// detail modifications come from a carry-out section. Appends at most one order to `ready`.
void merge_captured_order(CapturedOrder order, bool carryout, OrderAccumulation& accumulation,
                          std::vector<CapturedOrder>& ready);

// Matches the incoming lines against the existing ones by order-detail id, or by menu-definition
// id with money-equal quantity and price; a match is replaced by the incoming line (keeping the
// modifier entries of both and the old add-on marks). Unmatched incoming lines are appended when
// `append` is set, dropped otherwise.
std::vector<CapturedItem> merge_item_lists(const std::vector<CapturedItem>& existing,
                                           std::vector<CapturedItem> incoming, bool append);

// Merges incoming entries into target in place: an entry already there (same identity, price,
// kind and compatible source keys) absorbs one incoming entry; the rest are appended while the
// target holds fewer than kMaxLineEntries.
void merge_modifier_lists(std::vector<CapturedModifier>& target,
                          const std::vector<CapturedModifier>& incoming);

// Marks the line as add-on line n (extending its line key the first time it is marked).
void mark_add_on_item(CapturedItem& line, std::size_t n);
// Copies the source's add-on marks onto the target (only when the source is marked).
void carry_add_on_marker(CapturedItem& target, const CapturedItem& source);

}  // namespace monitor
