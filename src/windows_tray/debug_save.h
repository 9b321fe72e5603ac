// "Save debug info...": the file that the debug export is written to.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "platform/tray_backend.h"

namespace monitor::tray {

inline constexpr std::string_view kOpenDebugViewerFirst =
    "Open Show debug information before saving. Closing that window clears its debug history.";

// "Monitor-debug-%Y%m%d-%H%M%S.txt" in the machine's local time.
std::string default_export_file_name(Clock::Utc now);

// The Save As dialog of the debug export.
platform::SaveAsDialog debug_save_dialog(Clock::Utc now);

// "Could not open the debug Save As dialog (Windows dialog error 0x%08X)".
std::string save_dialog_error_text(std::uint32_t code);

// The path as UTF-8 text, for messages (on Windows a path is UTF-16).
std::string path_text(const std::filesystem::path& path);

// Creates or truncates the file and writes the UTF-8 byte-order mark and the text. The error is
// the operating system's text.
Status write_export_file(const std::filesystem::path& path, std::string_view text);

}  // namespace monitor::tray
