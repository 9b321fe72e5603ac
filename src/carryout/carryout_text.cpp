#include "carryout/carryout_text.h"

#include <cstdint>
#include <optional>

#include "carryout/carryout_lines.h"
#include "common/text.h"

namespace monitor {
namespace {

bool is_tilde_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t digit_run(std::string_view s, size_t from) {
  size_t i = from;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - from;
}

// The inner-text spans of tag pairs, found in the lower-cased copy.
std::vector<std::pair<size_t, size_t>> section_spans(std::string_view lowered, std::string_view name,
                                                     size_t begin, size_t end, bool first_only) {
  std::string open = "<" + ascii_lower(name) + ">", close = "</" + ascii_lower(name) + ">";
  std::vector<std::pair<size_t, size_t>> spans;
  std::string_view area = lowered.substr(0, end);
  size_t pos = begin;
  while (true) {
    size_t o = area.find(open, pos);
    if (o == std::string_view::npos) break;
    size_t inner = o + open.size();
    size_t c = area.find(close, inner);
    if (c == std::string_view::npos) break;
    spans.emplace_back(inner, c);
    if (first_only) break;
    pos = c + close.size();
  }
  return spans;
}

std::string unquote(std::string_view v) {
  std::string_view inner;
  if (v.size() >= 3 && (v[0] == 'N' || v[0] == 'n') && v[1] == '\'' && v.back() == '\'')
    inner = v.substr(2, v.size() - 3);
  else if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    inner = v.substr(1, v.size() - 2);
  else
    return std::string(v);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

// A caching finder for one needle: positions only move forward, so the whole walk stays linear
// however many rows of the other kinds lie between two hits.
struct ForwardFinder {
  std::string_view haystack;
  std::string_view needle;
  size_t cached = 0;
  bool valid = false;

  size_t next(size_t from) {
    if (!valid || (cached != std::string_view::npos && cached < from)) {
      cached = haystack.find(needle, from);
      valid = true;
    }
    return cached;
  }
};

std::optional<CarryoutRecord> parse_section(std::string_view text, std::string_view lowered, size_t begin,
                                            size_t end, size_t max_live_rows) {
  auto order_rows = section_spans(lowered, "o", begin, end, true);
  if (order_rows.empty()) return std::nullopt;
  FieldMap order = parse_tilde_fields(text.substr(order_rows[0].first, order_rows[0].second - order_rows[0].first));
  auto number = order.find("1");
  if (number == order.end()) return std::nullopt;
  std::string_view key = trim_unicode_whitespace(number->second);
  if (key.empty()) return std::nullopt;
  for (char c : key)
    if (!is_digit(c)) return std::nullopt;

  CarryoutRecord record;
  record.key = std::string(key);
  std::string_view area = lowered.substr(0, end);
  ForwardFinder finders[3] = {{area, "<d>"}, {area, "<m>"}, {area, "<p>"}};
  static constexpr std::string_view closers[3] = {"</d>", "</m>", "</p>"};
  size_t pos = begin;
  size_t live_rows = 0;
  while (true) {
    int kind = -1;
    size_t at = std::string_view::npos;
    for (int k = 0; k < 3; ++k) {
      size_t hit = finders[k].next(pos);
      if (hit < at) {
        at = hit;
        kind = k;
      }
    }
    if (kind < 0) break;
    if (kind == 0 && live_rows >= max_live_rows) break;  // the rows after the last kept one go unread
    size_t inner = at + 3;
    size_t close = area.find(closers[kind], inner);
    if (close == std::string_view::npos) break;
    FieldMap fields = parse_tilde_fields(text.substr(inner, close - inner));
    pos = close + 4;
    if (fields.empty()) continue;
    if (kind == 0) {
      record.details.push_back(CarryoutRow{std::move(fields), {}});
      if (is_live_detail_row(record.details.back())) ++live_rows;
    } else {
      CarryoutPart part{kind == 1 ? "M" : "P", std::move(fields)};
      if (record.details.empty())
        record.parts.push_back(std::move(part));
      else
        record.details.back().parts.push_back(std::move(part));
    }
  }
  if (record.details.empty()) return std::nullopt;
  return record;
}

}  // namespace

std::vector<std::string_view> tag_sections(std::string_view text, std::string_view name) {
  std::string lowered = ascii_lower(text);
  std::vector<std::string_view> out;
  for (auto [b, e] : section_spans(lowered, name, 0, lowered.size(), false)) out.push_back(text.substr(b, e - b));
  return out;
}

FieldMap parse_tilde_fields(std::string_view text) {
  FieldMap fields;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    // Find the next field start: digits followed by '~'.
    size_t start = std::string_view::npos, digits = 0;
    while (pos < n) {
      while (pos < n && is_tilde_space(text[pos])) ++pos;
      if (pos >= n) break;
      digits = digit_run(text, pos);
      if (digits > 0 && pos + digits < n && text[pos + digits] == '~') {
        start = pos;
        break;
      }
      // Every start inside a digit run fails the same way, so skip the run.
      pos += digits > 0 ? digits : 1;
    }
    if (start == std::string_view::npos) break;
    std::string number(text.substr(start, digits));
    size_t value_begin = start + digits + 1, value_end = n, next = n;
    for (size_t q = value_begin; q < n;) {
      if (!is_tilde_space(text[q])) {
        ++q;
        continue;
      }
      size_t r = q;
      while (r < n && is_tilde_space(text[r])) ++r;
      size_t d = digit_run(text, r);
      if (d > 0 && r + d < n && text[r + d] == '~') {
        value_end = q;
        next = r;
        break;
      }
      q = r + d;
    }
    fields.insert_or_assign(std::move(number),
                            unquote(trim_unicode_whitespace(text.substr(value_begin, value_end - value_begin))));
    pos = next;
  }
  return fields;
}

std::vector<CarryoutRecord> parse_carryout_text(std::string_view text) {
  return parse_carryout_text(text, SIZE_MAX);
}

std::vector<CarryoutRecord> parse_carryout_text(std::string_view text, size_t max_live_rows) {
  std::string lowered = ascii_lower(text);
  std::vector<CarryoutRecord> records;
  for (auto [b, e] : section_spans(lowered, "vimo", 0, lowered.size(), false))
    if (auto record = parse_section(text, lowered, b, e, max_live_rows)) records.push_back(std::move(*record));
  return records;
}

}  // namespace monitor
