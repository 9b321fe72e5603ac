#include "windows_tray/tray_menu.h"

namespace monitor::tray {

std::vector<platform::MenuEntry> tray_menu(bool debug_session_open) {
  return {
      {false, "Monitor is running", kCommandStatus, true},
      {true, "", 0, false},
      {false, "Show error log", kCommandShowErrorLog, false},
      {false, "Show debug information", kCommandShowDebug, false},
      {false, "Save debug info...", kCommandSaveDebug, !debug_session_open},
      {false, "Exit", kCommandExit, false},
  };
}

}  // namespace monitor::tray
