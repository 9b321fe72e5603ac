// The element patterns of order documents. A start tag is "<" and the element name in either
// case (with Unicode case folding: "<ſummary" is a summary tag) not followed by a word character
// in the Unicode sense ("<orderé" is no order tag, "<order" and U+00A0 is); the rest of each
// element is cut out by plain searches for '>' and the closing tag. This gives the spans of the
// lazy patterns <order\b.*?</order>, <summary\b([^>]*)/?>,
// <item\b(?:([^>]*/)>|([^>]*)>(.*?)</item>) (an item written as an empty element has no body),
// <modifier\b([^>]*)/?> and <option\b([^>]*)/?> in linear time.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace monitor {

// Whole order documents, leftmost first, without overlaps.
std::vector<std::string_view> find_order_documents(std::string_view text);
// The attribute text of the first summary element of a document.
std::optional<std::string_view> find_summary_attrs(std::string_view document);

struct ItemElement {
  std::string_view attrs;  // the start tag after the element name, up to its first '>'
  std::string_view body;   // up to the first closing tag </item>; empty for <item .../>
};
std::vector<ItemElement> find_items(std::string_view document);

// The attribute texts of all modifier (or option) elements of an item body.
std::vector<std::string_view> find_modifier_attrs(std::string_view body);
std::vector<std::string_view> find_option_attrs(std::string_view body);

// "sm", "small", "lg" or "large" and white space at the start of a text (for soup names).
const re2::RE2& soup_size_prefix_regex();

}  // namespace monitor
