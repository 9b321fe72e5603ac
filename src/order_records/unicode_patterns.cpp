#include "order_records/unicode_patterns.h"

#include <re2/re2.h>

#include <stdexcept>
#include <string>

#include "common/text.h"

namespace monitor {

// Alphabetic is the letters, the letter numbers and Other_Alphabetic; outside the marks, the
// latter holds only the circled and squared Latin letters listed here.
const std::string_view kUnicodeWordClassBody =
    "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}"
    "\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

const std::string_view kUnicodeSpaceClassBody =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";

const re2::RE2* compile_fixed_pattern(std::string_view pattern, std::string_view failure_text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  auto* re = new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    std::string message = std::string(failure_text) + ": " + re->error();
    delete re;
    throw std::logic_error(message);
  }
  return re;
}

bool is_unicode_word_char(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  static const re2::RE2* word =
      compile_fixed_pattern("[" + std::string(kUnicodeWordClassBody) + "]", "failed to compile word class");
  std::string encoded;
  append_utf8(encoded, cp);
  return re2::RE2::FullMatch(encoded, *word);
}

}  // namespace monitor
