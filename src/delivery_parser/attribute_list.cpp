#include "delivery_parser/attribute_list.h"

#include "common/text.h"
#include "order_records/captured_text.h"
#include "order_records/number_text.h"
#include "order_records/unicode_patterns.h"

namespace monitor {

std::string normalize_attribute_name(std::string_view name) {
  if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  std::string out(name.size(), '\0');
  char* at = out.data();
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    *at++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out.resize(static_cast<size_t>(at - out.data()));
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

namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The end of the run of name characters (word characters, ':', '.', '-') that starts at pos.
size_t name_run_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!(word || c == ':' || c == '.' || c == '-')) break;
      ++pos;
      continue;
    }
    size_t next = pos;
    if (!is_unicode_word_char(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

size_t skip_white_space(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (!is_unicode_whitespace(c)) break;
      ++pos;
      continue;
    }
    size_t next = pos;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// Calls emit(normalised name, decoded value) for every attribute, in text order.
template <class Emit>
void scan_attributes(std::string_view text, Emit&& emit) {
  // A failed attempt from one start fails the same way from every later start in the same name
  // run (the run ends at the same place), so the scan skips to the run's end; closing quotes are
  // looked up once per quote kind and position, so no stretch of text is searched twice.
  size_t next_quote[2] = {0, 0};
  bool quote_known[2] = {false, false};
  size_t pos = 0;
  while (pos < text.size()) {
    if (!is_name_start(text[pos])) {
      ++pos;
      continue;
    }
    size_t name_begin = pos, name_end = name_run_end(text, pos + 1);
    pos = name_end;
    size_t at = skip_white_space(text, name_end);
    if (at >= text.size() || text[at] != '=') continue;
    at = skip_white_space(text, at + 1);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) continue;
    int kind = text[at] == '"' ? 0 : 1;
    size_t value_begin = at + 1;
    if (!quote_known[kind] || (next_quote[kind] != std::string_view::npos && next_quote[kind] < value_begin)) {
      next_quote[kind] = text.find(text[at], value_begin);
      quote_known[kind] = true;
    }
    size_t close = next_quote[kind];
    if (close == std::string_view::npos) continue;
    emit(normalize_attribute_name(text.substr(name_begin, name_end - name_begin)),
         decode_attribute_entities(text.substr(value_begin, close - value_begin)));
    pos = close + 1;
  }
}

}  // namespace

void collect_attributes(AttributeMap& map, std::string_view text) {
  scan_attributes(text, [&](std::string name, std::string value) {
    map.insert_or_assign(std::move(name), std::move(value));
  });
}

void collect_attribute_list(AttributeList& list, std::string_view text) {
  scan_attributes(text, [&](std::string name, std::string value) { list.emplace_back(std::move(name), std::move(value)); });
}

const std::string* find_attribute(const AttributeList& list, std::string_view name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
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
