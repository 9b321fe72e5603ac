// The window-system primitives the tray and its viewer windows are drawn with. The tray controller
// (windows_tray) is written against this interface only; each platform supplies one backend: a
// console backend on Linux, a Win32 backend on Windows. Every call is made on the tray thread, and
// the backend reports user actions back through TrayEvents on that same thread, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace monitor::platform {

// A viewer window; 0 is never a window.
using WindowId = std::uint64_t;

enum class BoxIcon { information, error };

struct MenuEntry {
  bool separator = false;
  std::string text{};
  int command = 0;
  bool greyed = false;
  // A line of information, never a command (shown greyed where menus have no other way).
  bool status = false;
  // Why a greyed entry cannot be chosen now, for backends that can say it.
  std::string hint{};
};

struct SaveAsDialog {
  std::string title;
  std::string default_name;
  std::vector<std::pair<std::string, std::string>> filters;  // (label, pattern); the first is selected
  std::string default_extension;                              // without the dot
};

struct SaveAsOutcome {
  std::optional<std::filesystem::path> path;  // the chosen file
  // Without a path: 0 when the user cancelled, else the dialog library's error code.
  std::uint32_t error_code = 0;
};

// A text control's selection in the backend's own units (UTF-16 units on Windows).
struct TextSelection {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// What the backend reports while its message loop runs.
class TrayEvents {
 public:
  virtual ~TrayEvents() = default;
  // The user asked for the tray menu (right click or the context-menu key on the icon).
  virtual void on_menu_request() = 0;
  // A viewer's refresh timer fired.
  virtual void on_viewer_timer(WindowId viewer) = 0;
  // A viewer window is gone: closed by the user, destroyed by the controller or with the tray.
  virtual void on_viewer_destroyed(WindowId viewer) = 0;
  // The tray window is gone; the message loop ends after this.
  virtual void on_tray_destroyed() = 0;
  // The process was asked to stop (SIGINT, SIGTERM, the console closed): treated as Exit.
  virtual void on_stop_signal() = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Creates the hidden tray window and its notification icon. The error's display text is the
  // start-up failure the main task reports.
  virtual Status create_tray(TrayEvents& events) = 0;
  // Runs the message loop until the tray window is destroyed (success) or getting the next
  // message fails; then the tray window is destroyed and the icon removed (the error names the
  // failed call).
  virtual Status run_message_loop() = 0;
  virtual void remove_icon() = 0;
  // Destroys the viewers, then the tray window, reporting each through TrayEvents, and ends the
  // message loop.
  virtual void destroy_tray() = 0;

  // Shows the menu at the pointer; returns the chosen command, or 0 when it was dismissed.
  virtual int track_menu(const std::vector<MenuEntry>& entries) = 0;
  // A message box with caption "Monitor", owned by the tray window.
  virtual void message_box(std::string_view text, BoxIcon icon) = 0;
  virtual SaveAsOutcome save_as(const SaveAsDialog& dialog) = 0;

  // A visible viewer window with its read-only text control, owned by the tray window. The error
  // is the system's text for the failure.
  virtual Result<WindowId> create_viewer(std::string_view title) = 0;
  virtual bool is_window(WindowId viewer) = 0;
  // Un-minimises and un-maximises the window, then brings it to the foreground.
  virtual void restore_and_raise(WindowId viewer) = 0;
  virtual void bring_to_front(WindowId viewer) = 0;
  virtual void destroy_viewer(WindowId viewer) = 0;
  virtual Status start_timer(WindowId viewer, std::chrono::milliseconds period) = 0;
  virtual void stop_timer(WindowId viewer) = 0;
  // Names the open viewer on the tray window from its creation until its destruction (a window
  // property on Windows); a backend without such names keeps none. The error is the system's text.
  virtual Status set_tray_property(std::string_view /*name*/, WindowId /*viewer*/) { return ok_status(); }
  // Removes the name when it still names this viewer; one that names another window stays.
  virtual void clear_tray_property(std::string_view /*name*/, WindowId /*viewer*/) {}

  // The viewer's text control.
  virtual TextSelection selection(WindowId viewer) = 0;
  virtual std::size_t text_length(WindowId viewer) = 0;
  virtual std::size_t first_visible_line(WindowId viewer) = 0;
  // Replaces the whole text (UTF-8 here; converted by the backend).
  virtual Status set_text(WindowId viewer, std::string_view text) = 0;
  virtual void set_selection(WindowId viewer, TextSelection selection) = 0;
  virtual void scroll_caret(WindowId viewer) = 0;
  virtual void scroll_lines(WindowId viewer, std::ptrdiff_t lines) = 0;
};

}  // namespace monitor::platform
