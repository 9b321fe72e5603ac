// The shared shape of error-log entries and debug lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr std::size_t kEntryMaxCodePoints = 2000;
inline constexpr std::string_view kTruncatedMark = " [truncated]";

// "[stamp] {kind}: {message}" with the message cut to 2000 code points (plus " [truncated]" when
// longer), NUL bytes as "?", and every line end (CR LF, CR, LF) as CR LF. Text that is not valid
// UTF-8 is decoded lossily first.
std::string build_entry(std::string_view stamp, std::string_view kind, std::string_view message);

}  // namespace monitor
