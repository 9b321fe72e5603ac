#include "order_records/captured_records.h"

#include <re2/re2.h>

#include <cmath>
#include <string>

#include "common/text.h"
#include "order_records/number_text.h"
#include "order_records/unicode_patterns.h"

namespace monitor {

std::string_view CapturedModifier::source_word() const {
  std::string_view key = source_key;
  return key.substr(0, key.find(':'));
}

const re2::RE2& legacy_modifier_marker_regex() {
  static const re2::RE2* re = compile_fixed_pattern(
      "(?i)[" + std::string(kUnicodeSpaceClassBody) + "]*\\[M#[^\\]]+\\][" +
          std::string(kUnicodeSpaceClassBody) + "]*$",
      "failed to compile legacy modifier marker regex");
  return *re;
}

std::string clean_modifier_text(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  // The marker ends with "]" (then white space, already trimmed): skip the pattern otherwise.
  if (!t.empty() && t.back() == ']') {
    re2::StringPiece input(t.data(), t.size());
    re2::StringPiece match;
    if (legacy_modifier_marker_regex().Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1))
      t = t.substr(0, static_cast<size_t>(match.data() - t.data()));
    t = trim_unicode_whitespace(t);
  }
  while (!t.empty() && t.back() == ':') t.remove_suffix(1);
  return std::string(trim_unicode_whitespace(t));
}

void push_captured_modifier(std::vector<CapturedModifier>& list, std::optional<int32_t> modifier_id,
                            std::string modifier_code, std::string description, std::string price,
                            uint32_t quantity, std::string_view kind, std::string source_key) {
  if (quantity == 0) return;
  std::string cleaned = clean_modifier_text(description);
  if (cleaned.empty()) return;
  CapturedModifier entry;
  entry.modifier_id = modifier_id;
  entry.modifier_code = std::move(modifier_code);
  entry.description = std::move(cleaned);
  entry.price = std::move(price);
  entry.quantity = quantity;
  entry.kind = std::string(kind);
  entry.source_key = std::move(source_key);
  list.push_back(std::move(entry));
}

namespace {

bool same_money(std::string_view a, std::string_view b) {
  auto x = parse_money(a), y = parse_money(b);
  if (x && y) return std::fabs(*x - *y) < 0.001;
  return !x && !y;
}

}  // namespace

bool same_item_line(const CapturedItem& a, const CapturedItem& b) {
  if (!a.menudefinitionid || !b.menudefinitionid || *a.menudefinitionid != *b.menudefinitionid)
    return false;
  return same_money(a.quantity, b.quantity) && same_money(a.price, b.price) &&
         same_money(a.total_price, b.total_price);
}

double total_item_quantity(const std::vector<CapturedItem>& items) {
  double sum = 0;
  for (const auto& item : items)
    if (auto q = parse_money(item.quantity)) sum += *q;
  return sum;
}

bool is_xml_source_item(const CapturedItem& item) {
  auto it = item.attrs.find("source");
  return it != item.attrs.end() && it->second == "putorderdetailxml";
}

bool is_add_on_item(const CapturedItem& item) {
  auto it = item.attrs.find("is_add_on_order");
  return it != item.attrs.end() && it->second == "Y";
}

std::string order_key(const AttributeMap& attrs) {
  if (auto it = attrs.find("ordernumber"); it != attrs.end() && !it->second.empty()) return it->second;
  std::string key;
  auto display = attrs.find("displayordernumber");
  key = display != attrs.end() ? display->second : "unknown";
  key += '|';
  if (auto start = attrs.find("starttime"); start != attrs.end()) key += start->second;
  return key;
}

}  // namespace monitor
