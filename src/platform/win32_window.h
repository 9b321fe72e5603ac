// Inside the Win32 tray backend: the backend class, shared by its window, viewer and dialog files.
#pragma once

#include <windows.h>
// After windows.h, which they build on.
#include <commdlg.h>
#include <shellapi.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/tray_backend.h"
#include "platform/win32_tray.h"

namespace monitor::platform::win32 {

inline HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
inline WindowId to_id(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// The system's text for the calling thread's last error, as "{message} (os error {n})".
Error last_error();
// "{call} failed: {message} (os error {n})" for an error code.
Error call_failed(std::string_view call, DWORD code);

class Win32Tray;
// The backend that a window of this backend belongs to: the creation parameter, kept in the
// window's user data from WM_NCCREATE on. Null before and after.
Win32Tray* backend_of(HWND hwnd, UINT message, LPARAM lparam);

// One open viewer window: its text control.
struct ViewerWindow {
  HWND edit = nullptr;
};

class Win32Tray final : public TrayBackend {
 public:
  explicit Win32Tray(std::string_view tip);
  ~Win32Tray() override;

  Status create_tray(TrayEvents& events) override;
  Status run_message_loop() override;
  void remove_icon() override;
  void destroy_tray() override;

  int track_menu(const std::vector<MenuEntry>& entries) override;
  void message_box(std::string_view text, BoxIcon icon) override;
  SaveAsOutcome save_as(const SaveAsDialog& dialog) override;

  Result<WindowId> create_viewer(std::string_view title) override;
  bool is_window(WindowId viewer) override;
  void restore_and_raise(WindowId viewer) override;
  void bring_to_front(WindowId viewer) override;
  void destroy_viewer(WindowId viewer) override;
  Status start_timer(WindowId viewer, std::chrono::milliseconds period) override;
  void stop_timer(WindowId viewer) override;
  Status set_tray_property(std::string_view name, WindowId viewer) override;
  void clear_tray_property(std::string_view name, WindowId viewer) override;

  TextSelection selection(WindowId viewer) override;
  std::size_t text_length(WindowId viewer) override;
  std::size_t first_visible_line(WindowId viewer) override;
  Status set_text(WindowId viewer, std::string_view text) override;
  void set_selection(WindowId viewer, TextSelection selection) override;
  void scroll_caret(WindowId viewer) override;
  void scroll_lines(WindowId viewer, std::ptrdiff_t lines) override;

  // Window procedures (the backend is in the window's user data).
  static LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK viewer_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT on_viewer_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // The text control of one of this backend's open viewers, or null.
  HWND edit_of(WindowId viewer) const;
  void unregister_classes();

  std::wstring tip_;
  HINSTANCE instance_ = nullptr;
  bool tray_class_ = false;
  bool viewer_class_ = false;
  TrayEvents* events_ = nullptr;
  HWND tray_ = nullptr;
  HWND icon_owner_ = nullptr;  // kept after the tray window is gone, so that the icon can be removed
  std::map<HWND, ViewerWindow> viewers_;
  DWORD viewer_create_error_ = 0;  // why the last viewer's WM_CREATE failed
};

}  // namespace monitor::platform::win32
