// The tray icon's context menu: its entries, command ids and greyed rule.
#pragma once

#include <string_view>
#include <vector>

#include "platform/tray_backend.h"

namespace monitor::tray {

inline constexpr std::string_view kTrayTip = "Monitor - right-click for debug information, errors or exit";

// Command ids; 0 is a dismissed menu.
enum Command : int {
  kCommandNone = 0,
  kCommandStatus = 1,
  kCommandExit = 2,
  kCommandShowErrorLog = 3,
  kCommandShowDebug = 4,
  kCommandSaveDebug = 5,
};

// Why "Save debug info..." is greyed.
inline constexpr std::string_view kSaveNeedsDebugViewer = "open Show debug information first";

// The menu in display order. "Monitor is running" is always greyed; "Save debug info..." is greyed
// while no debug session is open, with kSaveNeedsDebugViewer as its hint.
std::vector<platform::MenuEntry> tray_menu(bool debug_session_open);

}  // namespace monitor::tray
