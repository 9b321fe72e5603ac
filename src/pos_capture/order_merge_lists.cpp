// The list-level steps of the merge: matching incoming lines and modifier entries against the
// gathered ones, and the add-on marks.
#include <algorithm>
#include <cmath>
#include <string>

#include "pos_capture/merge_support.h"
#include "order_records/number_text.h"
#include "pos_capture/order_merge.h"

namespace monitor {

namespace {

// Money-equal over texts already read: both read and differ by less than 0.001, or neither reads.
bool same_amount(const std::optional<double>& x, const std::optional<double>& y) {
  if (x && y) return std::fabs(*x - *y) < 0.001;
  return !x && !y;
}

}  // namespace

LineAmounts::LineAmounts(const CapturedItem& line)
    : menudefinitionid(line.menudefinitionid),
      quantity(parse_money(line.quantity)),
      price(parse_money(line.price)),
      total(parse_money(line.total_price)) {}

std::vector<LineAmounts> line_amounts(const std::vector<CapturedItem>& lines) {
  std::vector<LineAmounts> out;
  out.reserve(lines.size());
  for (const CapturedItem& line : lines) out.emplace_back(line);
  return out;
}

bool same_line_amounts(const LineAmounts& a, const LineAmounts& b) {
  if (!a.menudefinitionid || !b.menudefinitionid || *a.menudefinitionid != *b.menudefinitionid)
    return false;
  return same_amount(a.quantity, b.quantity) && same_amount(a.price, b.price) &&
         same_amount(a.total, b.total);
}

std::optional<double> summary_item_count(const AttributeMap& attrs) {
  auto it = attrs.find("itemcount");
  if (it == attrs.end()) return std::nullopt;
  return parse_money(it->second);
}

std::vector<CapturedItem> merge_item_lists(const std::vector<CapturedItem>& existing,
                                           std::vector<CapturedItem> incoming, bool append) {
  std::vector<CapturedItem> result = existing;
  // Only the existing lines are ever candidates (appended ones count as matched), and a matched
  // line is never compared again, so their figures are read once, before any replacement.
  const std::vector<LineAmounts> amounts = line_amounts(existing);
  FirstFree matched(result.size());
  for (CapturedItem& x : incoming) {
    const LineAmounts xa(x);
    auto found = matched.find([&](std::size_t i) {
      const CapturedItem& r = result[i];
      if (x.orderdetailid && r.orderdetailid && *r.orderdetailid != 0 &&
          *r.orderdetailid == *x.orderdetailid)
        return true;
      const LineAmounts& ra = amounts[i];
      return xa.menudefinitionid && ra.menudefinitionid && *ra.menudefinitionid == *xa.menudefinitionid &&
             same_amount(ra.quantity, xa.quantity) && same_amount(ra.price, xa.price);
    });
    if (found) {
      CapturedItem& r = result[*found];
      merge_modifier_lists(x.modifications, r.modifications);
      carry_add_on_marker(x, r);
      r = std::move(x);
      matched.use(*found);
    } else if (append) {
      result.push_back(std::move(x));
      matched.append_used();
    }
  }
  return result;
}

void merge_modifier_lists(std::vector<CapturedModifier>& target,
                          const std::vector<CapturedModifier>& incoming) {
  // The cleaned descriptions of the target entries, kept in step with the list.
  std::vector<std::string> cleaned;
  cleaned.reserve(target.size() + incoming.size());
  for (const CapturedModifier& t : target) cleaned.push_back(clean_modifier_text(t.description));
  FirstFree absorbed(target.size());
  for (const CapturedModifier& m : incoming) {
    std::string d = clean_modifier_text(m.description);
    auto found = absorbed.find([&](std::size_t i) {
      const CapturedModifier& t = target[i];
      bool same_identity = (t.modifier_id && m.modifier_id && *t.modifier_id >= 6 &&
                            *m.modifier_id >= 6 && *t.modifier_id == *m.modifier_id &&
                            t.modifier_code == m.modifier_code) ||
                           cleaned[i] == d;
      if (!same_identity || t.price != m.price || t.kind != m.kind) return false;
      std::string_view tw = t.source_word();
      std::string_view mw = m.source_word();
      return t.source_key == m.source_key || tw.empty() || mw.empty() || tw != mw;
    });
    if (found) {
      CapturedModifier& t = target[*found];
      t.description = cleaned[*found];
      t.quantity = std::max(t.quantity, m.quantity);
      if (!t.modifier_id) t.modifier_id = m.modifier_id;
      if (t.modifier_code.empty()) t.modifier_code = m.modifier_code;
      if (t.source_key.empty()) t.source_key = m.source_key;
      absorbed.use(*found);
    } else if (target.size() < kMaxLineEntries) {
      CapturedModifier copy = m;
      copy.description = d;
      cleaned.push_back(std::move(d));
      target.push_back(std::move(copy));
      absorbed.append_used();
    }
  }
}

void mark_add_on_item(CapturedItem& line, std::size_t n) {
  auto it = line.attrs.find("is_add_on_order");
  if (it == line.attrs.end() || it->second != "Y")
    line.line_key = line.line_key + "|add-on|" + std::to_string(n);
  line.attrs["is_add_on_order"] = "Y";
  line.attrs["add_on_order_position"] = std::to_string(n);
}

void carry_add_on_marker(CapturedItem& target, const CapturedItem& source) {
  auto it = source.attrs.find("is_add_on_order");
  if (it == source.attrs.end() || it->second != "Y") return;
  target.attrs["is_add_on_order"] = "Y";
  auto position = source.attrs.find("add_on_order_position");
  if (position != source.attrs.end()) target.attrs["add_on_order_position"] = position->second;
}

}  // namespace monitor
