// The Linux tray: a console stand-in for the notification icon, its menu and the viewer windows.
// On a terminal it lists the menu, takes a typed choice at a prompt, prints a viewer's text when it
// opens and then one line per change (the whole text again on request), and asks for the path of
// Save As; without a terminal it shows nothing and only waits for a stop signal. SIGINT, SIGTERM
// and SIGHUP (the console closed; left alone when it was ignored at start) are a stop request.
#pragma once

#include <memory>
#include <optional>

#include "platform/tray_backend.h"

namespace monitor::platform {

struct ConsoleTrayOptions {
  int input_fd = 0;
  int output_fd = 1;
  // Interactive when unset and both descriptors are terminals.
  std::optional<bool> interactive;
  // Reports SIGINT, SIGTERM and SIGHUP as a stop request while the tray exists.
  bool handle_signals = true;
};

std::unique_ptr<TrayBackend> make_console_tray(ConsoleTrayOptions options = {});

}  // namespace monitor::platform
