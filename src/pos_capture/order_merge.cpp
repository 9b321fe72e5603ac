// merge_captured_order and the accumulation of the day. The tolerance tests are written exactly
// as the rules state them (a > x + 0.001, fabs(a - b) < 0.001, a + 0.001 >= b): rewriting them
// algebraically would change results by rounding.
#include "pos_capture/order_merge.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "order_records/number_text.h"
#include "order_records/record_bytes.h"
#include "pos_capture/merge_support.h"

namespace monitor {

void AccumulatedOrder::rebuild_line_index() {
  line_index.clear();
  for (std::size_t i = 0; i < items.size(); ++i) line_index[items[i].line_key] = i;
}

const AccumulatedOrder* OrderAccumulation::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second.order;
}

AccumulatedOrder& OrderAccumulation::update(const std::string& key, const AttributeMap& attrs,
                                            bool& created) {
  const std::uint64_t stamp = budget_ ? budget_->next_stamp() : 0;
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    created = false;
    recency_.splice(recency_.end(), recency_, it->second.recency);
    it->second.stamp = stamp;
    return it->second.order;
  }
  if (capacity_ > 0 && entries_.size() >= capacity_) {
    drop_oldest();
    ++evictions_;
  }
  created = true;
  recency_.push_back(key);
  Slot slot;
  slot.order.key = key;
  slot.order.attrs = attrs;
  slot.recency = std::prev(recency_.end());
  slot.stamp = stamp;
  return entries_.emplace(key, std::move(slot)).first->second.order;
}

void OrderAccumulation::account(const std::string& key) {
  if (!budget_) return;
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  const AccumulatedOrder& order = it->second.order;
  // The slot and its two copies of the key (the map's and the recency list's), the lines, the
  // order-level entries, the summary and the line index.
  std::size_t bytes = sizeof(Slot) + 3 * sizeof(void*) + 2 * (order.key.capacity() + 1) +
                      captured_items_bytes(order.items) + captured_modifiers_bytes(order.detail_modifications) +
                      attribute_map_bytes(order.attrs) + order.line_index.bucket_count() * sizeof(void*);
  for (const auto& [line_key, position] : order.line_index)
    bytes += sizeof(std::pair<const std::string, std::size_t>) + 2 * sizeof(void*) + line_key.capacity() + 1;
  budget_->recharge(it->second.charged, bytes);
}

std::optional<std::uint64_t> OrderAccumulation::oldest_stamp() const {
  if (recency_.empty()) return std::nullopt;
  return entries_.find(recency_.front())->second.stamp;
}

void OrderAccumulation::drop_oldest() {
  if (recency_.empty()) return;
  auto it = entries_.find(recency_.front());
  if (budget_) budget_->release(it->second.charged);
  entries_.erase(it);
  recency_.pop_front();
}

void OrderAccumulation::clear() {
  if (budget_)
    for (const auto& [key, slot] : entries_) budget_->release(slot.charged);
  entries_.clear();
  recency_.clear();
  evictions_ = 0;
}

namespace {

// Holds a capture within the bounds of one accumulated order.
void limit_capture(CapturedOrder& order) {
  if (order.items.size() > kMaxOrderLines) order.items.resize(kMaxOrderLines);
  for (CapturedItem& line : order.items)
    if (line.modifications.size() > kMaxLineEntries) line.modifications.resize(kMaxLineEntries);
  if (order.detail_modifications.size() > kMaxLineEntries) order.detail_modifications.resize(kMaxLineEntries);
}

bool all_rows(const std::vector<CapturedItem>& items) {
  return std::all_of(items.begin(), items.end(), [](const CapturedItem& i) { return is_xml_source_item(i); });
}

std::size_t count_add_on_lines(const std::vector<CapturedItem>& items) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const CapturedItem& i) { return is_add_on_item(i); }));
}

// The pairing's lenient row quantity: trimmed, leading "$" skipped, commas removed; 1 when it
// does not read as a finite number, never below 0.
double lenient_quantity(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  while (!t.empty() && t.front() == '$') t.remove_prefix(1);
  std::string digits;
  digits.reserve(t.size());
  for (char c : t)
    if (c != ',') digits += c;
  std::optional<double> value = parse_decimal_number(digits);
  if (!value || !std::isfinite(*value)) return 1.0;
  return std::max(*value, 0.0);
}

// Add-on path: the capture holds lines added after the order was first seen.
std::vector<CapturedItem> add_on_path(const AccumulatedOrder& e, std::vector<CapturedItem> incoming) {
  const double a = *e.add_on_base_quantity;
  const double b = *e.add_on_item_count;
  std::vector<CapturedItem> acc = e.items;
  const double q = total_item_quantity(incoming);
  if (b > q + 0.001 && std::max(b - a, 0.0) + 0.001 >= q) {
    double acc_quantity = total_item_quantity(acc);
    if (b > acc_quantity + 0.001) {
      std::size_t n = count_add_on_lines(acc);
      for (CapturedItem& line : incoming) {
        if (acc_quantity + 0.001 >= b) break;
        ++n;
        mark_add_on_item(line, n);
        // Summing in list order, as total_item_quantity of the grown list would.
        if (std::optional<double> lq = parse_money(line.quantity)) acc_quantity += *lq;
        acc.push_back(std::move(line));
      }
    } else {
      const std::vector<LineAmounts> amounts = line_amounts(acc);
      FirstFree absorbed(acc.size());
      for (const CapturedItem& x : incoming) {
        const LineAmounts xa(x);
        auto r = absorbed.find(
            [&](std::size_t i) { return is_add_on_item(acc[i]) && same_line_amounts(amounts[i], xa); });
        if (!r) continue;
        merge_modifier_lists(acc[*r].modifications, x.modifications);
        absorbed.use(*r);
      }
    }
  } else {
    std::size_t p = 1 + count_add_on_lines(acc);
    // Lines appended below can absorb nothing, so only the gathered ones need their figures.
    const std::vector<LineAmounts> amounts = line_amounts(acc);
    FirstFree absorbed(acc.size());
    for (CapturedItem& x : incoming) {
      const LineAmounts xa(x);
      auto r = absorbed.find([&](std::size_t i) { return same_line_amounts(amounts[i], xa); });
      if (r) {
        merge_modifier_lists(acc[*r].modifications, x.modifications);
        absorbed.use(*r);
      } else {
        mark_add_on_item(x, p);
        ++p;
        acc.push_back(std::move(x));
        absorbed.append_used();
      }
    }
  }
  return acc;
}

// All-rows path: changes the entry's lines itself; returns whether they changed.
bool all_rows_path(AccumulatedOrder& e, std::vector<CapturedItem> incoming, bool carryout) {
  if (carryout) {
    if (incoming == e.items) return false;
    e.items = std::move(incoming);
    e.rebuild_line_index();
    return true;
  }
  bool changed = false;
  for (CapturedItem& line : incoming) {
    auto it = e.line_index.find(line.line_key);
    if (it != e.line_index.end()) {
      if (e.items[it->second] == line) continue;
      e.items[it->second] = std::move(line);
      changed = true;
    } else if (e.items.size() < kMaxOrderLines) {
      std::string key = line.line_key;
      e.items.push_back(std::move(line));
      e.line_index[key] = e.items.size() - 1;
      changed = true;
    }
  }
  return changed;
}

// Document-and-row path.
std::vector<CapturedItem> document_and_row_path(const AccumulatedOrder& e,
                                                std::vector<CapturedItem> incoming,
                                                std::optional<double> ic) {
  std::vector<CapturedItem> d_new, d_old, r_new, r_old;
  for (CapturedItem& line : incoming) (is_xml_source_item(line) ? r_new : d_new).push_back(std::move(line));
  for (const CapturedItem& line : e.items) (is_xml_source_item(line) ? r_old : d_old).push_back(line);

  // 1. Document base.
  std::vector<CapturedItem> base;
  if (d_new.empty()) {
    base = std::move(d_old);
  } else if (!ic || std::fabs(total_item_quantity(d_new) - *ic) < 0.001) {
    base = std::move(d_new);
  } else {
    base = std::move(d_old);
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < base.size(); ++i) index[base[i].line_key] = i;
    for (CapturedItem& line : d_new) {
      auto it = index.find(line.line_key);
      if (it != index.end()) {
        base[it->second] = std::move(line);
      } else {
        index[line.line_key] = base.size();
        base.push_back(std::move(line));
      }
    }
  }

  // 2. Row base.
  std::vector<CapturedItem> rows;
  if (r_new.empty()) {
    rows = std::move(r_old);
  } else if (ic && *ic > total_item_quantity(base) + total_item_quantity(r_new) + 0.001) {
    rows = merge_item_lists(r_old, std::move(r_new), true);
  } else {
    rows = std::move(r_new);
  }

  // 3. Carry-over of the gathered document lines' entries and marks.
  {
    const std::vector<LineAmounts> old_amounts = line_amounts(e.items);
    std::vector<bool> old_document_line(e.items.size());
    for (std::size_t i = 0; i < e.items.size(); ++i) old_document_line[i] = !is_xml_source_item(e.items[i]);
    FirstFree used(e.items.size());
    for (CapturedItem& d : base) {
      const LineAmounts da(d);
      auto r = used.find([&](std::size_t i) {
        return old_document_line[i] &&
               (e.items[i].line_key == d.line_key || same_line_amounts(old_amounts[i], da));
      });
      if (!r) continue;
      used.use(*r);
      merge_modifier_lists(d.modifications, e.items[*r].modifications);
      carry_add_on_marker(d, e.items[*r]);
    }
  }

  // 4. Surplus: the quantity by which base and rows together exceed the item count.
  std::optional<double> surplus;
  if (ic) surplus = std::max(0.0, total_item_quantity(base) + total_item_quantity(rows) - *ic);

  // 5. Pairing of rows with document lines of the same order line.
  std::vector<std::optional<std::size_t>> partner(rows.size());
  const std::vector<LineAmounts> base_amounts = line_amounts(base);
  FirstFree taken(base.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const CapturedItem& row = rows[k];
      bool has_detail_id = row.orderdetailid && *row.orderdetailid != 0;
      if (has_detail_id != (pass == 0)) continue;
      double w = lenient_quantity(row.quantity);
      if (surplus && !(w <= *surplus + 0.001)) continue;
      const LineAmounts row_amounts(row);
      auto b = taken.find([&](std::size_t i) { return same_line_amounts(row_amounts, base_amounts[i]); });
      if (!b) continue;
      taken.use(*b);
      partner[k] = *b;
      if (surplus) surplus = std::max(*surplus - w, 0.0);
    }
  }

  // 6. Assembly.
  std::vector<CapturedItem> result = std::move(base);
  std::vector<CapturedItem> unpaired;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (partner[k]) {
      CapturedItem& b = result[*partner[k]];
      merge_modifier_lists(b.modifications, rows[k].modifications);
      carry_add_on_marker(b, rows[k]);
    } else {
      unpaired.push_back(std::move(rows[k]));
    }
  }
  for (CapturedItem& row : unpaired) result.push_back(std::move(row));
  return result;
}

}  // namespace

void merge_captured_order(CapturedOrder order, bool carryout, OrderAccumulation& accumulation,
                          std::vector<CapturedOrder>& ready) {
  limit_capture(order);

  // 1. Entry.
  const std::string key = order_key(order.attrs);
  bool created = false;
  AccumulatedOrder& e = accumulation.update(key, order.attrs, created);
  bool changed = created || e.attrs != order.attrs;

  // 2. Item-count marks.
  std::optional<double> old_count = summary_item_count(e.attrs);
  std::optional<double> new_count = summary_item_count(order.attrs);
  if (old_count && new_count) {
    if (*new_count > *old_count + 0.001 && !e.items.empty()) {
      double s = total_item_quantity(e.items);
      if (*new_count > s + 0.001) {
        e.add_on_base_quantity = s;
        e.add_on_item_count = *new_count;
      }
    } else if (*old_count > *new_count + 0.001) {
      e.add_on_base_quantity.reset();
      e.add_on_item_count.reset();
    }
  }

  // 3. Summary: the latest wins as a whole.
  e.attrs = std::move(order.attrs);
  const std::optional<double> ic = summary_item_count(e.attrs);

  // 4. Detail modifications.
  if ((carryout || !order.detail_modifications.empty()) &&
      order.detail_modifications != e.detail_modifications) {
    e.detail_modifications = std::move(order.detail_modifications);
    changed = true;
  }

  // 5. Choice of the item path.
  std::optional<std::vector<CapturedItem>> result;
  if (!order.items.empty() && e.add_on_base_quantity && e.add_on_item_count &&
      *e.add_on_base_quantity < *e.add_on_item_count) {
    result = add_on_path(e, std::move(order.items));
  } else if (carryout && !e.items.empty() && all_rows(e.items) && !order.items.empty() &&
             all_rows(order.items)) {
    bool complete = ic && std::fabs(total_item_quantity(e.items) - *ic) < 0.001;
    result = merge_item_lists(e.items, std::move(order.items), !complete);
  } else if (all_rows(e.items) && all_rows(order.items)) {
    if (all_rows_path(e, std::move(order.items), carryout)) changed = true;
  } else {
    result = document_and_row_path(e, std::move(order.items), ic);
  }

  // 10. Result.
  if (result && result->size() > kMaxOrderLines) result->resize(kMaxOrderLines);
  if (result && *result != e.items) {
    e.items = std::move(*result);
    e.rebuild_line_index();
    changed = true;
  }

  // 11. End of the add-on phase.
  if (e.add_on_item_count && total_item_quantity(e.items) + 0.001 >= *e.add_on_item_count) {
    e.add_on_base_quantity.reset();
    e.add_on_item_count.reset();
  }

  // 12. Ready list.
  if (changed) ready.push_back(CapturedOrder{e.items, e.detail_modifications, e.attrs});
}

}  // namespace monitor
