#include "delivery_parser/attribute_list.h"

#include <re2/re2.h>

#include "common/text.h"
#include "pos_capture/captured_text.h"
#include "pos_capture/number_text.h"
#include "pos_capture/unicode_patterns.h"

namespace monitor {

const re2::RE2& attribute_regex() {
  static const re2::RE2* re = [] {
    std::string word(kUnicodeWordClassBody), space(kUnicodeSpaceClassBody);
    return compile_fixed_pattern("([A-Za-z_][" + word + ":.\\-]*)[" + space + "]*=[" + space +
                                     "]*(?:\"([^\"]*)\"|'([^']*)')",
                                 "valid capture attribute expression");
  }();
  return *re;
}

std::string normalize_attribute_name(std::string_view name) {
  if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string decode_attribute_entities(std::string_view value) {
  std::string out(value);
  if (out.find('&') == std::string::npos) return out;
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&amp;", "&");
  return out;
}

void collect_attributes(AttributeMap& map, std::string_view cleaned_text) {
  const re2::RE2& re = attribute_regex();
  re2::StringPiece input(cleaned_text.data(), cleaned_text.size());
  re2::StringPiece groups[4];
  size_t pos = 0;
  while (pos < input.size() && re.Match(input, pos, input.size(), re2::RE2::UNANCHORED, groups, 4)) {
    const re2::StringPiece& value = groups[2].data() != nullptr ? groups[2] : groups[3];
    map.insert_or_assign(normalize_attribute_name(std::string_view(groups[1].data(), groups[1].size())),
                         decode_attribute_entities(std::string_view(value.data(), value.size())));
    pos = static_cast<size_t>(groups[0].data() + groups[0].size() - input.data());
  }
}

AttributeMap parse_attributes(std::string_view text) {
  AttributeMap map;
  std::string cleaned = sanitize_captured_text(text);
  collect_attributes(map, cleaned);
  return map;
}

std::optional<std::string_view> first_attribute(const AttributeMap& map,
                                                std::span<const std::string_view> candidates) {
  if (map.empty()) return std::nullopt;
  for (std::string_view name : candidates) {
    auto it = map.find(std::string(name));
    if (it == map.end()) continue;
    std::string_view value = trim_unicode_whitespace(it->second);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_attribute(const AttributeMap& map,
                                                std::initializer_list<std::string_view> candidates) {
  return first_attribute(map, std::span<const std::string_view>(candidates.begin(), candidates.size()));
}

namespace {

bool contains_delivery(std::string_view value) {
  return ascii_lower(value).find("delivery") != std::string::npos;
}

}  // namespace

bool has_delivery_marker(const AttributeMap& map) {
  if (map.empty()) return false;
  if (auto it = map.find("ordertypecode"); it != map.end()) {
    if (auto code = parse_unsigned_decimal(trim_unicode_whitespace(it->second), 65535))
      return *code == 2 || *code == 7 || *code == 21;
  }
  for (const char* name : {"ordertypename", "ordertypelabel", "ordertype"}) {
    auto it = map.find(name);
    if (it != map.end() && !it->second.empty() && contains_delivery(it->second)) return true;
  }
  return false;
}

}  // namespace monitor
