#include "pos_capture/order_patterns.h"

#include <re2/re2.h>

#include <string>

#include "common/text.h"

#include "order_records/unicode_patterns.h"

namespace monitor {
namespace {

struct TagStart {
  size_t begin;  // the '<'
  size_t end;    // just after the name
};

// Matches the lower-case ASCII name at pos the way (?i) does: ASCII letters in either case, and
// the two non-ASCII letters whose case folding is ASCII: U+017F (long s) for s, U+212A (Kelvin
// sign) for k. Returns the end of the match, or npos.
size_t match_folded_name(std::string_view text, size_t pos, std::string_view name) {
  for (char want : name) {
    if (pos >= text.size()) return std::string_view::npos;
    char c = text[pos];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == want) {
      ++pos;
    } else if (want == 's' && text.compare(pos, 2, "\xC5\xBF") == 0) {
      pos += 2;
    } else if (want == 'k' && text.compare(pos, 3, "\xE2\x84\xAA") == 0) {
      pos += 3;
    } else {
      return std::string_view::npos;
    }
  }
  return pos;
}

// The next "<name" (case folded) not followed by a word character: the start tag of an element.
std::optional<TagStart> next_tag(std::string_view text, std::string_view name, size_t from) {
  while (from < text.size()) {
    size_t lt = text.find('<', from);
    if (lt == std::string_view::npos) return std::nullopt;
    size_t end = match_folded_name(text, lt + 1, name);
    if (end != std::string_view::npos) {
      size_t after = end;
      if (end >= text.size() || !is_unicode_word_char(next_code_point(text, after))) return TagStart{lt, end};
    }
    from = lt + 1;
  }
  return std::nullopt;
}

// Finds an ASCII closing tag (lower-case needle beginning with '<') without regard to case.
size_t find_closing_tag(std::string_view text, std::string_view needle, size_t from) {
  while (from < text.size()) {
    size_t lt = text.find('<', from);
    if (lt == std::string_view::npos || text.size() - lt < needle.size()) return std::string_view::npos;
    bool same = true;
    for (size_t i = 1; i < needle.size() && same; ++i) {
      char c = text[lt + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == needle[i];
    }
    if (same) return lt;
    from = lt + 1;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> find_empty_elements(std::string_view name, std::string_view body) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (auto tag = next_tag(body, name, pos)) {
    size_t gt = body.find('>', tag->end);
    if (gt == std::string_view::npos) break;
    out.push_back(body.substr(tag->end, gt - tag->end));
    pos = gt + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> find_order_documents(std::string_view text) {
  std::vector<std::string_view> documents;
  size_t pos = 0;
  while (auto tag = next_tag(text, "order", pos)) {
    size_t close = find_closing_tag(text, "</order>", tag->end);
    if (close == std::string_view::npos) break;
    size_t end = close + 8;
    documents.push_back(text.substr(tag->begin, end - tag->begin));
    pos = end;
  }
  return documents;
}

std::optional<std::string_view> find_summary_attrs(std::string_view document) {
  auto tag = next_tag(document, "summary", 0);
  if (!tag) return std::nullopt;
  size_t gt = document.find('>', tag->end);
  if (gt == std::string_view::npos) return std::nullopt;
  return document.substr(tag->end, gt - tag->end);
}

std::vector<ItemElement> find_items(std::string_view document) {
  std::vector<ItemElement> items;
  size_t pos = 0;
  bool closing_tags_left = true;  // false once no "</item>" follows: only empty elements can match
  size_t gt = std::string_view::npos;  // the first '>' after the previous start tag
  while (auto tag = next_tag(document, "item", pos)) {
    // Start tags that share one '>' (no '>' between them) reuse it, so the search stays linear.
    if (gt == std::string_view::npos || gt < tag->end) gt = document.find('>', tag->end);
    if (gt == std::string_view::npos) break;
    std::string_view attrs = document.substr(tag->end, gt - tag->end);
    if (!attrs.empty() && attrs.back() == '/') {  // <item .../>: an item without children
      items.push_back({attrs, std::string_view()});
      pos = gt + 1;
      continue;
    }
    size_t close = closing_tags_left ? find_closing_tag(document, "</item>", gt + 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      closing_tags_left = false;
      pos = tag->begin + 1;
      continue;
    }
    items.push_back({attrs, document.substr(gt + 1, close - gt - 1)});
    pos = close + 7;
  }
  return items;
}

std::vector<std::string_view> find_modifier_attrs(std::string_view body) {
  return find_empty_elements("modifier", body);
}

std::vector<std::string_view> find_option_attrs(std::string_view body) {
  return find_empty_elements("option", body);
}

const re2::RE2& soup_size_prefix_regex() {
  static const re2::RE2* re = compile_fixed_pattern(
      "(?i)^(?:sm|small|lg|large)[" + std::string(kUnicodeSpaceClassBody) + "]+",
      "failed to compile soup size prefix regex");
  return *re;
}

}  // namespace monitor
