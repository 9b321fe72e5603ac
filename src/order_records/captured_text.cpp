#include "order_records/captured_text.h"

#include <cstring>
#include <iterator>

#include "common/text.h"

namespace monitor {

namespace {

// For each ASCII byte: 1 when the cleaning keeps it (printable, tab, LF, CR), else 0.
struct AsciiTables {
  unsigned char kept[128];
  char lowered[128];
  constexpr AsciiTables() : kept(), lowered() {
    for (int c = 0; c < 128; ++c) {
      kept[c] = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
      lowered[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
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

namespace {

// Writes the UTF-8 form of a code point that append_utf8 would write unchanged (no surrogate,
// at most U+10FFFF) and returns the end.
char* put_utf8(char* at, char32_t cp) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | (cp >> 6));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (cp >> 12));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (cp >> 18));
    *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

// What the UTF-16LE decoding makes of the code unit at i: the code point it keeps (kDropped
// when it keeps nothing) and how many units it used up.
constexpr char32_t kDropped = 0xFFFFFFFF;

struct DecodedUnit {
  char32_t cp;
  size_t units;
};

inline char32_t unit_at(std::string_view bytes, size_t i) {
  return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
}

inline DecodedUnit decode_unit(std::string_view bytes, size_t i, size_t units) {
  const char32_t cp = unit_at(bytes, i);
  if (cp < 0x80) {
    bool kept = (cp >= 0x20 && cp != 0x7F) || cp == '\t' || cp == '\n' || cp == '\r';
    return {kept ? cp : kDropped, 1};
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // A high surrogate followed by a low one is one character; any other surrogate would
    // become U+FFFD, which the cleaning drops.
    if (cp <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit_at(bytes, i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) return {0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), 2};
    }
    return {kDropped, 1};
  }
  if (cp <= 0x9F || cp == kReplacementChar) return {kDropped, 1};
  return {cp, 1};
}

}  // namespace

std::string decode_captured_utf16le(std::string_view bytes, size_t offset) {
  std::string out;
  if (offset >= bytes.size()) return out;
  bytes.remove_prefix(offset);
  const size_t units = bytes.size() / 2;
  out.reserve(units);
  // Written through a small buffer: appending byte by byte costs more than the decoding.
  constexpr size_t kChunk = 4096;
  char chunk[kChunk + 4];
  char* at = chunk;
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < units;) {
    if (raw[2 * i + 1] == 0 && raw[2 * i] < 0x80) {  // ASCII: written always, kept only when clean
      const unsigned char c = raw[2 * i];
      *at = static_cast<char>(c);
      at += kAscii.kept[c];
      ++i;
    } else {
      const DecodedUnit d = decode_unit(bytes, i, units);
      i += d.units;
      if (d.cp == kDropped) continue;
      at = put_utf8(at, d.cp);
    }
    if (at >= chunk + kChunk) {
      out.append(chunk, static_cast<size_t>(at - chunk));
      at = chunk;
    }
  }
  out.append(chunk, static_cast<size_t>(at - chunk));
  return out;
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

uint64_t utf16_candidate_score_of(std::string_view bytes, size_t offset) {
  if (offset >= bytes.size()) return 0;
  bytes.remove_prefix(offset);
  const size_t units = bytes.size() / 2;
  // The fragments are ASCII, and no byte of a multi-byte UTF-8 sequence is: every kept
  // non-ASCII code point counts as one byte that matches nothing, and each kept ASCII code
  // point as itself, lowered. The counts are those of the lowered decoded text.
  std::string projected;
  projected.resize(units);
  char* at = projected.data();
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < units;) {
    const unsigned char lo = raw[2 * i], hi = raw[2 * i + 1];
    if (hi == 0 && lo < 0x80) {  // written always, kept only when clean
      *at = kAscii.lowered[lo];
      at += kAscii.kept[lo];
      ++i;
      continue;
    }
    if (hi != 0 && (hi < 0xD8 || hi > 0xDF) && !(hi == 0xFF && lo == 0xFD)) {  // kept, not ASCII
      *at++ = '\x80';
      ++i;
      continue;
    }
    const DecodedUnit d = decode_unit(bytes, i, units);
    i += d.units;
    if (d.cp != kDropped) *at++ = '\x80';
  }
  projected.resize(static_cast<size_t>(at - projected.data()));
  return score_lowered(projected);
}

std::string choose_utf16_text(std::string_view bytes) {
  size_t chosen = 2;
  uint64_t best = 0;
  for (size_t offset : {size_t{0}, size_t{1}}) {
    uint64_t score = utf16_candidate_score_of(bytes, offset);
    if (score > best) {
      best = score;
      chosen = offset;
    }
  }
  return chosen == 2 ? std::string() : decode_captured_utf16le(bytes, chosen);
}

}  // namespace monitor
