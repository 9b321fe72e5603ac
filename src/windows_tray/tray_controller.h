// The tray's behaviour, over any backend: the menu and its commands, the viewer windows and the
// debug session they drive, "Save debug info..." and Exit. Runs on the tray thread only.
#pragma once

#include <cstdint>
#include <map>

#include "common/clock.h"
#include "platform/tray_backend.h"
#include "windows_tray/viewer.h"

namespace monitor::tray {

class TrayController final : public platform::TrayEvents {
 public:
  explicit TrayController(platform::TrayBackend& backend, Clock& clock = system_clock());

  // Shows the menu and acts on the chosen command.
  void on_menu_request() override;
  void on_viewer_timer(platform::WindowId viewer) override;
  void on_viewer_destroyed(platform::WindowId viewer) override;
  // Ends the debug session.
  void on_tray_destroyed() override;
  // Exit.
  void on_stop_signal() override;

  void run_command(int command);
  // Raises the open viewer of the kind, or opens one; the debug viewer opens a debug session.
  void open_viewer(ViewerKind kind);
  void save_debug_export();
  // Sets exit_requested, removes the icon and destroys the tray window with its viewers.
  void exit();
  // Rewrites the viewer's text when its source changed.
  void refresh_viewer(platform::WindowId viewer);

  const ViewerRegistry& registry() const { return registry_; }

 private:
  struct ViewerState {
    ViewerKind kind;
    std::uint64_t version = kNeverShown;
  };

  platform::TrayBackend& backend_;
  Clock& clock_;
  ViewerRegistry registry_;
  std::map<platform::WindowId, ViewerState> viewers_;
};

}  // namespace monitor::tray
