// Starting the tray: its own thread "windows-system-tray", which owns the backend, the tray window,
// the menu and the viewers for the rest of the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/result.h"
#include "platform/tray_backend.h"

namespace monitor::tray {

inline constexpr std::chrono::seconds kTrayStartTimeout{5};

// Makes the backend on the tray thread (windows belong to the thread that creates them).
using TrayBackendFactory = std::function<std::unique_ptr<platform::TrayBackend>()>;

// Clears exit_requested, starts the tray thread (never joined) and waits at most 5 seconds on the
// clock for its start result. Errors: the backend's set-up text, "could not start tray thread: {}",
// "tray initialization timed out: timed out waiting on channel", or "tray initialization timed
// out: channel is empty and sending half is closed" when the thread ended without a result. A
// failure of the message loop after a successful start is recorded in the error log.
Status start_tray(TrayBackendFactory factory, Clock& clock = system_clock());

}  // namespace monitor::tray
