#include "order_records/captured_text.h"

#include <cstring>
#include <iterator>

#include "common/text.h"

namespace monitor {

namespace {

// For each ASCII byte: 1 when the cleaning keeps it (printable, tab, LF, CR), else 0.
struct AsciiTables {
  unsigned char kept[128];
  constexpr AsciiTables() : kept() {
    for (int c = 0; c < 128; ++c) kept[c] = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
  }
};
constexpr AsciiTables kAscii;

// The code points the cleaning drops besides the ASCII controls.
bool dropped_non_ascii(char32_t cp) { return cp == kReplacementChar || (cp >= 0x80 && cp <= 0x9F); }

}  // namespace

std::string sanitize_captured_text(std::string_view text) {
  // The result is never longer than the text: written in place, then cut to its length.
  std::string out(text.size(), '\0');
  char* const begin = out.data();
  char* at = begin;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {  // written always, kept only when clean
      *at = static_cast<char>(c);
      at += kAscii.kept[c];
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    // Invalid bytes come back as U+FFFD too, and are dropped with it.
    if (dropped_non_ascii(cp)) continue;
    for (size_t k = start; k < i; ++k) *at++ = text[k];
  }
  out.resize(static_cast<size_t>(at - begin));
  return out;
}

bool is_clean_captured_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (!kAscii.kept[c]) return false;
      ++i;
      continue;
    }
    if (dropped_non_ascii(next_code_point(text, i))) return false;
  }
  return true;
}

std::vector<uint16_t> utf16le_units(std::string_view bytes) {
  std::vector<uint16_t> units(bytes.size() / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return units;
}

// Decoding lossily and then dropping every U+FFFD removes exactly the bytes of the ill-formed
// subparts, which is what the cleaning itself does with bytes that are not UTF-8: one pass.
std::string decode_captured_utf8(std::string_view bytes) { return sanitize_captured_text(bytes); }

std::string decode_captured_utf16le(std::string_view bytes, size_t offset) {
  if (offset >= bytes.size()) return std::string();
  return sanitize_captured_text(decode_utf16le_lossy(bytes.substr(offset)));
}

namespace {

// The scored fragments and their weights, lower case.
struct ScoredNeedle {
  std::string_view text;
  uint64_t weight;
};
constexpr ScoredNeedle kScoredNeedles[] = {
    {"<order", 100},  {"</order>", 100},          {"<item", 10},     {"<summary", 20},
    {"<vimo>", 20},   {"putorderdetailxml", 20}, {"menuname=", 5}, {"modifiercontent", 5},
    {"<d>", 5},
};

// The first characters of the fragments.
struct FragmentStarts {
  bool table[256];
  constexpr FragmentStarts() : table() { table['<'] = table['p'] = table['m'] = true; }
  constexpr bool operator[](unsigned char c) const { return table[c]; }
};
constexpr FragmentStarts kFragmentStart;

// The one fragment that can start at pos: no two of them share their first two characters.
int fragment_starting_at(const char* data, size_t pos, size_t size) {
  if (size - pos < 2) return -1;
  const char first = data[pos], second = data[pos + 1];
  if (first == '<') {
    switch (second) {
      case 'o': return 0;
      case '/': return 1;
      case 'i': return 2;
      case 's': return 3;
      case 'v': return 4;
      case 'd': return 8;
      default: return -1;
    }
  }
  if (first == 'p') return second == 'u' ? 5 : -1;
  if (first == 'm') return second == 'e' ? 6 : second == 'o' ? 7 : -1;
  return -1;
}

// The weighted non-overlapping counts of the fragments in already lowered text, in one pass:
// each fragment is taken at its leftmost place at or after the end of its previous match,
// which is what repeated find() from the end of each match gives.
uint64_t score_lowered(std::string_view lowered) {
  size_t allowed[std::size(kScoredNeedles)] = {};
  uint64_t score = 0;
  const size_t size = lowered.size();
  const char* data = lowered.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t pos = 0; pos < size; ++pos) {
    if (!kFragmentStart[bytes[pos]]) continue;
    const int n = fragment_starting_at(data, pos, size);
    if (n < 0) continue;
    const std::string_view needle = kScoredNeedles[n].text;
    if (pos < allowed[n] || size - pos < needle.size() || std::memcmp(data + pos, needle.data(), needle.size()) != 0)
      continue;
    score += kScoredNeedles[n].weight;
    allowed[n] = pos + needle.size();
  }
  return score;
}

}  // namespace

uint64_t utf16_candidate_score(std::string_view text) { return score_lowered(ascii_lower(text)); }

namespace {

// Whether the decoding from `offset` can score at all: every scored fragment begins with '<', 'p'
// or 'm', so its text needs such an ASCII unit (low byte first, high byte 0). Text read from
// the wrong offset, and 8-bit text, have none.
bool might_score(std::string_view bytes, size_t offset) {
  for (size_t at = offset + 1; at < bytes.size();) {
    const void* zero = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
    if (!zero) return false;
    const size_t high = static_cast<size_t>(static_cast<const char*>(zero) - bytes.data());
    if ((high - offset) % 2 == 1) {
      const char low = static_cast<char>(bytes[high - 1] | 0x20);
      if (bytes[high - 1] == '<' || low == 'p' || low == 'm') return true;
    }
    at = high + 1;
  }
  return false;
}

}  // namespace

std::optional<Utf16Reading> choose_utf16_reading(std::string_view bytes) {
  std::optional<Utf16Reading> chosen;
  uint64_t best = 0;
  for (size_t offset : {size_t{0}, size_t{1}}) {
    if (!might_score(bytes, offset)) continue;
    std::string candidate = decode_captured_utf16le(bytes, offset);
    const uint64_t score = utf16_candidate_score(candidate);
    if (score > best) {
      best = score;
      chosen = Utf16Reading{std::move(candidate), offset};
    }
  }
  return chosen;
}

std::string choose_utf16_text(std::string_view bytes) {
  std::optional<Utf16Reading> chosen = choose_utf16_reading(bytes);
  return chosen ? std::move(chosen->text) : std::string();
}

}  // namespace monitor
