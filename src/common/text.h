// Text helpers over UTF-8 byte strings: validation, lossy decoding, code-point cuts, Unicode
// white space, percent-encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

inline constexpr char32_t kReplacementChar = 0xFFFD;

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with one U+FFFD
// (the Unicode "maximal subpart" practice, as WHATWG and most libraries do).
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes bytes as UTF-16LE code units starting at byte 0; each unpaired surrogate becomes
// U+FFFD; a trailing odd byte is ignored. The program's one UTF-16 decoder.
std::string decode_utf16le_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Reads one code point from valid UTF-8 at pos and advances pos; invalid bytes give U+FFFD and
// advance by one.
char32_t next_code_point(std::string_view utf8, size_t& pos);

size_t count_code_points(std::string_view utf8);

struct CutText {
  std::string_view text;  // at most max_code_points code points of the input
  bool cut;               // true when the input was longer
};
// The first max_code_points code points of valid UTF-8 text.
CutText cut_code_points(std::string_view utf8, size_t max_code_points);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);
// Removes leading and trailing Unicode White_Space.
std::string_view trim_unicode_whitespace(std::string_view utf8);
// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view text);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// The parts with the separator between each two of them ("" for none).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes);
// Decodes "%XX" escapes; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace monitor
