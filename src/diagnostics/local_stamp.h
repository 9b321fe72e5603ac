// The time stamp of log entries: the machine's local time with its UTC offset,
// "YYYY-MM-DD HH:MM:SS +hh:mm" (for example 2024-11-05 18:42:07 -05:00).
#pragma once

#include <string>

#include "common/clock.h"

namespace monitor {

std::string local_stamp(Clock::Utc t);

}  // namespace monitor
