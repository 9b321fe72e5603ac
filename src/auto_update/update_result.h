// The check script's answer: one JSON object on its standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace monitor::update {

struct UpdateResult {
  bool available = false;              // a newer, verified executable is staged
  std::optional<std::string> version;  // its version; none when absent or null
  std::optional<std::string> sha256;   // its SHA-256 in hexadecimal; none when absent or null
};

// Reads {"available": bool, "version": text|null, "sha256": text|null}: other members are
// ignored and white space around the object is allowed; anything else is an error whose text is
// the parser's message.
Result<UpdateResult> parse_update_result(std::string_view text);

}  // namespace monitor::update
