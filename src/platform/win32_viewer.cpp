// The viewer windows: a tool window owned by the tray window, filled by a read-only multi-line
// EDIT control 8 pixels in from every side, with a refresh timer.
#include <algorithm>

#include "common/wide_text.h"
#include "platform/win32_window.h"

namespace monitor::platform::win32 {
namespace {

constexpr int kMargin = 8;

HWND create_text_control(HWND viewer, HINSTANCE instance) {
  constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                          ES_AUTOHSCROLL | ES_READONLY;
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", nullptr, style, 0, 0, 0, 0, viewer, nullptr, instance,
                              nullptr);
  if (edit) SendMessageW(edit, EM_LIMITTEXT, kWin32ViewerTextLimit, 0);
  return edit;
}

}  // namespace

Result<WindowId> Win32Tray::create_viewer(std::string_view title) {
  viewer_create_error_ = 0;
  HWND viewer = CreateWindowExW(WS_EX_TOOLWINDOW, kWin32ViewerClass, to_wide(title).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, kWin32ViewerWidth,
                                kWin32ViewerHeight, tray_, nullptr, instance_, this);
  if (!viewer) {
    const DWORD code = viewer_create_error_ ? viewer_create_error_ : GetLastError();
    return Error::from_os(static_cast<int>(code));
  }
  return to_id(viewer);
}

bool Win32Tray::is_window(WindowId viewer) { return viewers_.count(to_hwnd(viewer)) != 0 && IsWindow(to_hwnd(viewer)); }

void Win32Tray::restore_and_raise(WindowId viewer) {
  if (!is_window(viewer)) return;
  ShowWindow(to_hwnd(viewer), SW_RESTORE);
  SetForegroundWindow(to_hwnd(viewer));
}

void Win32Tray::bring_to_front(WindowId viewer) {
  if (is_window(viewer)) SetForegroundWindow(to_hwnd(viewer));
}

void Win32Tray::destroy_viewer(WindowId viewer) {
  if (is_window(viewer)) DestroyWindow(to_hwnd(viewer));
}

Status Win32Tray::start_timer(WindowId viewer, std::chrono::milliseconds period) {
  if (!is_window(viewer)) return Error::from_os(ERROR_INVALID_WINDOW_HANDLE);
  const auto ms = static_cast<UINT>(std::clamp<long long>(period.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (!SetTimer(to_hwnd(viewer), kWin32ViewerTimerId, ms, nullptr)) return last_error();
  return ok_status();
}

void Win32Tray::stop_timer(WindowId viewer) {
  if (viewers_.count(to_hwnd(viewer))) KillTimer(to_hwnd(viewer), kWin32ViewerTimerId);
}

HWND Win32Tray::edit_of(WindowId viewer) const {
  auto it = viewers_.find(to_hwnd(viewer));
  return it == viewers_.end() ? nullptr : it->second.edit;
}

TextSelection Win32Tray::selection(WindowId viewer) {
  HWND edit = edit_of(viewer);
  if (!edit) return {};
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

std::size_t Win32Tray::text_length(WindowId viewer) {
  HWND edit = edit_of(viewer);
  return edit ? static_cast<std::size_t>(std::max(GetWindowTextLengthW(edit), 0)) : 0;
}

std::size_t Win32Tray::first_visible_line(WindowId viewer) {
  HWND edit = edit_of(viewer);
  return edit ? static_cast<std::size_t>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0)) : 0;
}

Status Win32Tray::set_text(WindowId viewer, std::string_view text) {
  HWND edit = edit_of(viewer);
  if (!edit) return Error::from_os(ERROR_INVALID_WINDOW_HANDLE);
  if (!SetWindowTextW(edit, to_wide(text).c_str())) return last_error();
  return ok_status();
}

void Win32Tray::set_selection(WindowId viewer, TextSelection selection) {
  if (HWND edit = edit_of(viewer)) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(selection.start), static_cast<LPARAM>(selection.end));
  }
}

void Win32Tray::scroll_caret(WindowId viewer) {
  if (HWND edit = edit_of(viewer)) SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

void Win32Tray::scroll_lines(WindowId viewer, std::ptrdiff_t lines) {
  if (HWND edit = edit_of(viewer)) SendMessageW(edit, EM_LINESCROLL, 0, static_cast<LPARAM>(lines));
}

LRESULT CALLBACK Win32Tray::viewer_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Win32Tray* self = backend_of(hwnd, message, lparam);
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->on_viewer_message(hwnd, message, wparam, lparam);
}

LRESULT Win32Tray::on_viewer_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      HWND edit = create_text_control(hwnd, instance_);
      if (!edit) {
        viewer_create_error_ = GetLastError();
        return -1;  // the window is not created
      }
      viewers_[hwnd] = ViewerWindow{edit};
      return 0;
    }
    case WM_SIZE: {
      auto it = viewers_.find(hwnd);
      if (it == viewers_.end()) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      const int width = std::max<int>(client.right - client.left - 2 * kMargin, 0);
      const int height = std::max<int>(client.bottom - client.top - 2 * kMargin, 0);
      MoveWindow(it->second.edit, kMargin, kMargin, width, height, TRUE);
      return 0;
    }
    case WM_TIMER:
      if (wparam != kWin32ViewerTimerId) break;
      if (events_ && viewers_.count(hwnd)) events_->on_viewer_timer(to_id(hwnd));
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY: {
      KillTimer(hwnd, kWin32ViewerTimerId);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (viewers_.erase(hwnd) && events_) events_->on_viewer_destroyed(to_id(hwnd));
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace monitor::platform::win32
