// Thread names. Linux keeps at most 15 bytes of a thread's name, so the OS gets a truncated copy
// (cut at a UTF-8 boundary) while the full name stays available for messages.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

// Names the calling thread.
void set_current_thread_name(std::string_view full_name);
// The full name given to set_current_thread_name on this thread, or "" when none was given.
const std::string& current_thread_name();
// The OS form of a name: at most 15 bytes, not cutting a UTF-8 sequence.
std::string os_thread_name(std::string_view full_name);

}  // namespace monitor
