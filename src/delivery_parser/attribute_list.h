// Attribute lists of captured web-order elements (name="value" or name='value' pairs) read into
// normalised attribute maps, value look-up by candidate names, and the delivery-marker test.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "order_records/attribute_map.h"

namespace monitor {

// Cleans the text like sanitize_captured_text, then reads every attribute the way the pattern
//   ([A-Za-z_][\w:.-]*)\s*=\s*(?:"([^"]*)"|'([^']*)')
// matches, leftmost first without overlaps, with \w and \s in their Unicode sense; a later
// attribute whose name normalises to the same name replaces the earlier one. Never fails;
// linear in the text length.
AttributeMap parse_attributes(std::string_view text);

// The inner step of parse_attributes on already-cleaned text: inserts every match into map.
void collect_attributes(AttributeMap& map, std::string_view cleaned_text);

// The same matches as a list in text order, names repeated as often as written (no map to build
// for an element that is read once). find_attribute gives the value the map would hold: that of
// the last attribute of the name.
using AttributeList = std::vector<std::pair<std::string, std::string>>;
void collect_attribute_list(AttributeList& list, std::string_view cleaned_text);
const std::string* find_attribute(const AttributeList& list, std::string_view name);

// The part after the last ':', ASCII letters lowered, '_' and '-' removed.
std::string normalize_attribute_name(std::string_view name);
// Decodes &quot; &apos; &lt; &gt; and last &amp;, one pass each over the whole text.
std::string decode_attribute_entities(std::string_view value);

// The first candidate whose value, trimmed of white space, is not empty: that trimmed value (a
// view into the map, valid while the map is unchanged).
std::optional<std::string_view> first_attribute(const AttributeMap& map,
                                                std::span<const std::string_view> candidates);
std::optional<std::string_view> first_attribute(const AttributeMap& map,
                                                std::initializer_list<std::string_view> candidates);

// Delivery marker: ordertypecode read as an unsigned number up to 65535 decides (2, 7 and 21
// are deliveries); otherwise ordertypename, ordertypelabel or ordertype containing "delivery"
// (ASCII case-insensitive).
bool has_delivery_marker(const AttributeMap& map);

}  // namespace monitor
