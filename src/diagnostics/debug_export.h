// The debug export: the text that "Save debug info..." writes; a header, the open session's debug
// history and the session error log, redacted as a whole, every line ending in CR LF.
#pragma once

#include <optional>
#include <string>

#include "common/clock.h"

namespace monitor {

class DebugHistory;
class ErrorLog;

inline constexpr std::string_view kProgramVersion = "0.1.1";

// None when no debug session is open in history.
std::optional<std::string> build_debug_export(DebugHistory& history, ErrorLog& log, Clock& clock);

// The program's export (process-wide stores, system clock).
std::optional<std::string> build_debug_export();

}  // namespace monitor
