#include "pos_capture/order_patterns.h"

#include <re2/re2.h>

#include <string>

#include "pos_capture/unicode_patterns.h"

namespace monitor {
namespace {

// "(?i)(<name)" followed by a character that is not a word character, or by the end: the word
// boundary after the name. Group 1 is the tag opening (its length varies with case folding).
const re2::RE2* tag_start_pattern(std::string_view name, std::string_view failure_text) {
  return compile_fixed_pattern("(?i)(<" + std::string(name) + ")(?:[^" + std::string(kUnicodeWordClassBody) + "]|$)",
                               failure_text);
}

const re2::RE2& order_start() {
  static const re2::RE2* re = tag_start_pattern("order", "failed to compile order regex");
  return *re;
}
const re2::RE2& summary_start() {
  static const re2::RE2* re = tag_start_pattern("summary", "failed to compile summary regex");
  return *re;
}
const re2::RE2& item_start() {
  static const re2::RE2* re = tag_start_pattern("item", "failed to compile item regex");
  return *re;
}
const re2::RE2& modifier_start() {
  static const re2::RE2* re = tag_start_pattern("modifier", "failed to compile modifier regex");
  return *re;
}
const re2::RE2& option_start() {
  static const re2::RE2* re = tag_start_pattern("option", "failed to compile option regex");
  return *re;
}

struct TagStart {
  size_t begin;  // the '<'
  size_t end;    // just after the name
};

std::optional<TagStart> next_tag(const re2::RE2& re, std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  if (!re.Match(input, from, input.size(), re2::RE2::UNANCHORED, groups, 2)) return std::nullopt;
  size_t begin = static_cast<size_t>(groups[1].data() - text.data());
  return TagStart{begin, begin + groups[1].size()};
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

std::vector<std::string_view> find_empty_elements(const re2::RE2& start, std::string_view body) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (auto tag = next_tag(start, body, pos)) {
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
  while (auto tag = next_tag(order_start(), text, pos)) {
    size_t close = find_closing_tag(text, "</order>", tag->end);
    if (close == std::string_view::npos) break;
    size_t end = close + 8;
    documents.push_back(text.substr(tag->begin, end - tag->begin));
    pos = end;
  }
  return documents;
}

std::optional<std::string_view> find_summary_attrs(std::string_view document) {
  auto tag = next_tag(summary_start(), document, 0);
  if (!tag) return std::nullopt;
  size_t gt = document.find('>', tag->end);
  if (gt == std::string_view::npos) return std::nullopt;
  return document.substr(tag->end, gt - tag->end);
}

std::vector<ItemElement> find_items(std::string_view document) {
  std::vector<ItemElement> items;
  size_t pos = 0;
  while (auto tag = next_tag(item_start(), document, pos)) {
    size_t gt = document.find('>', tag->end);
    if (gt == std::string_view::npos) break;
    size_t close = find_closing_tag(document, "</item>", gt + 1);
    if (close == std::string_view::npos) break;
    items.push_back({document.substr(tag->end, gt - tag->end), document.substr(gt + 1, close - gt - 1)});
    pos = close + 7;
  }
  return items;
}

std::vector<std::string_view> find_modifier_attrs(std::string_view body) {
  return find_empty_elements(modifier_start(), body);
}

std::vector<std::string_view> find_option_attrs(std::string_view body) {
  return find_empty_elements(option_start(), body);
}

const re2::RE2& soup_size_prefix_regex() {
  static const re2::RE2* re = compile_fixed_pattern(
      "(?i)^(?:sm|small|lg|large)[" + std::string(kUnicodeSpaceClassBody) + "]+",
      "failed to compile soup size prefix regex");
  return *re;
}

}  // namespace monitor
