// Removal of the password settings from texts that leave the program's memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace monitor {

inline constexpr std::string_view kRedactedMark = "[REDACTED]";

// The texts to hide: MYSQL_PASSWORD and MSSQL_PASSWORD as they are and percent-encoded, read from
// the environment now; unset, empty or non-UTF-8 settings give nothing.
std::vector<std::string> current_secret_forms();

// Replaces every occurrence of the given secrets by "[REDACTED]" in one left-to-right pass,
// taking the longest secret that matches at each position (so one password that contains the
// other leaves no fragment). Empty secrets are ignored.
std::string redact_with(std::string_view text, const std::vector<std::string>& secrets);

// redact_with the current secret forms.
std::string redact_secrets(std::string_view text);

}  // namespace monitor
