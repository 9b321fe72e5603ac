// The records that carry one captured web order: CapturedOrder, its CapturedItem lines and their
// CapturedModifier entries, with the line tests, the order key and the one builder of entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "order_records/attribute_map.h"

namespace re2 {
class RE2;
}

namespace monitor {

// One modifier or option entry. Made only by push_captured_modifier, so `description` is never
// empty and `quantity` is never 0.
struct CapturedModifier {
  std::optional<int32_t> modifier_id;  // absent for options
  std::string modifier_code;           // A, L, M, N, W or empty
  std::string description;             // cleaned by clean_modifier_text
  std::string price;                   // as written, trimmed; empty when not given or zero
  uint32_t quantity = 1;
  std::string kind;        // "modifier" or "option"
  std::string source_key;  // "named:M:3", "vimo:P:1", ...: source word, kind letter, position

  // The key by which repeated captures of one entry meet (the persistence side's name for it).
  const std::string& merge_key() const { return source_key; }
  // The text before the first ':' of source_key (the whole key when it has none).
  std::string_view source_word() const;

  // Modifier-list equality compares entries field by field, texts byte for byte.
  bool operator==(const CapturedModifier&) const = default;
};

// One order line.
struct CapturedItem {
  std::optional<int32_t> orderdetailid;
  std::optional<int32_t> menudefinitionid;
  std::optional<int32_t> menuid;
  std::optional<int16_t> optionlevel;
  std::string odtimestamp;
  std::string menuname;
  std::string quantity = "1";  // as written; "1" when the line had no quantity at all
  std::string price;           // unit price as written
  std::string total_price;     // line total as written
  std::vector<CapturedModifier> modifications;
  std::string line_key;  // names the line within its source
  AttributeMap attrs;

  // Line equality: all twelve fields, attrs as maps (order-free), modifications in order.
  bool operator==(const CapturedItem&) const = default;
};

// One order.
struct CapturedOrder {
  std::vector<CapturedItem> items;
  std::vector<CapturedModifier> detail_modifications;  // carry-out entries that belong to no line
  AttributeMap attrs;                                  // summary attributes

  bool operator==(const CapturedOrder&) const = default;
};

// Cleans a modifier or option text: trims Unicode white space, drops a trailing legacy marker
// such as "[M#12]", trailing colons, and trims again.
std::string clean_modifier_text(std::string_view text);

// The pattern of a legacy modifier marker at the end of a text (compiled once, shared).
const re2::RE2& legacy_modifier_marker_regex();

// Appends one entry unless quantity is 0 or the cleaned description is empty.
void push_captured_modifier(std::vector<CapturedModifier>& list, std::optional<int32_t> modifier_id,
                            std::string modifier_code, std::string description, std::string price,
                            uint32_t quantity, std::string_view kind, std::string source_key);

// True when both lines have the same menudefinitionid and their quantity, price and total each
// read as money within 0.001 of each other (or fail to read on both sides).
bool same_item_line(const CapturedItem& a, const CapturedItem& b);

// Sum of the lines' quantities read through parse_money; unreadable quantities add nothing.
double total_item_quantity(const std::vector<CapturedItem>& items);

// True when the line came from numbered detail rows (attribute source = "putorderdetailxml").
bool is_xml_source_item(const CapturedItem& item);

// True when the line's attribute is_add_on_order is exactly "Y".
bool is_add_on_item(const CapturedItem& item);

// The key by which all captures of one order meet: ordernumber when non-empty (as stored),
// else "{displayordernumber or unknown}|{starttime}".
std::string order_key(const AttributeMap& attrs);

}  // namespace monitor
