// Pattern fragments for RE2 (whose \w, \s and \b are ASCII-only) that give the Unicode meaning:
// word characters as Alphabetic, Mark, Decimal_Number, Connector_Punctuation and Join_Control;
// white space as the White_Space property. Also the one place where fixed patterns are compiled.
#pragma once

#include <string_view>

namespace re2 {
class RE2;
}

namespace monitor {

// Bodies of bracket expressions (without the brackets), usable as [..] or [^..].
extern const std::string_view kUnicodeWordClassBody;
extern const std::string_view kUnicodeSpaceClassBody;

// Membership of one code point in the word class and in White_Space.
bool is_unicode_word_char(char32_t cp);

// Compiles a fixed pattern (UTF-8); a pattern that does not compile is a programming error and
// throws std::logic_error with the failure text and the engine's message (the calling thread's
// catch-all reports it). Callers keep the result in a function-local static.
const re2::RE2* compile_fixed_pattern(std::string_view pattern, std::string_view failure_text);

}  // namespace monitor
