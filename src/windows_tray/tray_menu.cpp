#include "windows_tray/tray_menu.h"

namespace monitor::tray {

std::vector<platform::MenuEntry> tray_menu(bool debug_session_open) {
  return {
      {.text = "Monitor is running", .command = kCommandStatus, .greyed = true, .status = true},
      {.separator = true},
      {.text = "Show error log", .command = kCommandShowErrorLog},
      {.text = "Show debug information", .command = kCommandShowDebug},
      {.text = "Save debug info...",
       .command = kCommandSaveDebug,
       .greyed = !debug_session_open,
       .hint = debug_session_open ? "" : std::string(kSaveNeedsDebugViewer)},
      {.text = "Exit", .command = kCommandExit},
  };
}

}  // namespace monitor::tray
