// Windows only: the UTF-16 texts of the Win32 API and the UTF-8 texts of the rest of the program.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

// UTF-16 of UTF-8 text. Each ill-formed byte becomes U+FFFD, except the three-byte form of a lone
// surrogate that from_wide writes, which becomes that surrogate again (so a value read from the
// system can be written back unchanged).
std::wstring to_wide(std::string_view utf8);

// UTF-8 of UTF-16 text. A lone surrogate becomes its three-byte form, which is not valid UTF-8:
// is_valid_utf8 then tells that the system's text was not valid Unicode.
std::string from_wide(std::wstring_view wide);

}  // namespace monitor
