#include "platform/win32_tray.h"

#include <algorithm>

#include "common/os_error.h"
#include "common/wide_text.h"
#include "platform/win32_window.h"

namespace monitor::platform {
namespace win32 {
namespace {

NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kWin32TrayIconId;
  return data;
}

}  // namespace

Error last_error() { return Error::from_os(static_cast<int>(GetLastError())); }

Error call_failed(std::string_view call, DWORD code) {
  return Error(std::string(call) + " failed: " + os_error_text(static_cast<int>(code)));
}

Win32Tray* backend_of(HWND hwnd, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

Win32Tray::Win32Tray(std::string_view tip) : tip_(to_wide(tip)) {}

Win32Tray::~Win32Tray() {
  // Whoever received the events may be gone already: windows left now go without reporting.
  events_ = nullptr;
  if (tray_) DestroyWindow(tray_);
  unregister_classes();
}

void Win32Tray::unregister_classes() {
  // So that a later backend of this process can register them again.
  if (viewer_class_) UnregisterClassW(kWin32ViewerClass, instance_);
  if (tray_class_) UnregisterClassW(kWin32TrayClass, instance_);
  viewer_class_ = tray_class_ = false;
}

Status Win32Tray::create_tray(TrayEvents& events) {
  events_ = &events;
  instance_ = GetModuleHandleW(nullptr);
  if (!instance_) return call_failed("GetModuleHandleW", GetLastError());

  WNDCLASSW tray_class{};
  tray_class.style = CS_HREDRAW | CS_VREDRAW;
  tray_class.lpfnWndProc = tray_window_proc;
  tray_class.hInstance = instance_;
  tray_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  tray_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  tray_class.lpszClassName = kWin32TrayClass;
  if (!RegisterClassW(&tray_class)) return call_failed("RegisterClassW", GetLastError());
  tray_class_ = true;

  WNDCLASSW viewer_class = tray_class;
  viewer_class.lpfnWndProc = viewer_window_proc;
  viewer_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  viewer_class.lpszClassName = kWin32ViewerClass;
  if (!RegisterClassW(&viewer_class)) {
    return Error("Could not register error log window: " + os_error_text(static_cast<int>(GetLastError())));
  }
  viewer_class_ = true;

  tray_ = CreateWindowExW(0, kWin32TrayClass, kWin32TrayTitle, 0, 0, 0, 0, 0, nullptr, nullptr, instance_, this);
  if (!tray_) return call_failed("CreateWindowExW", GetLastError());
  icon_owner_ = tray_;

  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  if (!icon) {
    const DWORD code = GetLastError();
    DestroyWindow(tray_);
    return call_failed("LoadIconW", code);
  }
  NOTIFYICONDATAW data = icon_data(tray_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kWin32TrayCallbackMessage;
  data.hIcon = icon;
  const std::size_t tip_units = std::min(tip_.size(), std::size(data.szTip) - 1);
  std::copy_n(tip_.begin(), tip_units, data.szTip);
  data.szTip[tip_units] = L'\0';
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    const DWORD code = GetLastError();
    DestroyWindow(tray_);
    return call_failed("Shell_NotifyIconW", code);
  }
  return ok_status();
}

Status Win32Tray::run_message_loop() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return ok_status();
    if (got == -1) {
      Error failed = call_failed("GetMessageW", GetLastError());
      destroy_tray();
      remove_icon();
      return failed;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Tray::remove_icon() {
  if (!icon_owner_) return;
  NOTIFYICONDATAW data = icon_data(icon_owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void Win32Tray::destroy_tray() {
  // Owned viewers go first, then the tray window, whose WM_DESTROY posts the quit message.
  if (tray_) DestroyWindow(tray_);
}

LRESULT CALLBACK Win32Tray::tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Win32Tray* self = backend_of(hwnd, message, lparam);
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_DESTROY:
      if (self->events_) {
        self->events_->on_tray_destroyed();
        PostQuitMessage(0);
      }
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->tray_ = nullptr;
      break;
    case kWin32TrayCallbackMessage: {
      const auto mouse = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lparam) & 0xFFFFFFFFu);
      if ((mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU) && self->events_) self->events_->on_menu_request();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Win32Tray::track_menu(const std::vector<MenuEntry>& entries) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return 0;
  for (const MenuEntry& entry : entries) {
    if (entry.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING | (entry.greyed ? MF_GRAYED : MF_ENABLED), static_cast<UINT_PTR>(entry.command),
                  to_wide(entry.text).c_str());
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  SetForegroundWindow(tray_);
  const int command = static_cast<int>(TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                                                      cursor.x, cursor.y, 0, tray_, nullptr));
  // Lets the menu close properly when the user clicks elsewhere.
  PostMessageW(tray_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  return command;
}

Status Win32Tray::set_tray_property(std::string_view name, WindowId viewer) {
  if (!SetPropW(tray_, to_wide(name).c_str(), to_hwnd(viewer))) return last_error();
  return ok_status();
}

void Win32Tray::clear_tray_property(std::string_view name, WindowId viewer) {
  if (!tray_) return;
  const std::wstring key = to_wide(name);
  if (GetPropW(tray_, key.c_str()) == to_hwnd(viewer)) RemovePropW(tray_, key.c_str());
}

}  // namespace win32

std::unique_ptr<TrayBackend> make_win32_tray(std::string_view tip) { return std::make_unique<win32::Win32Tray>(tip); }

}  // namespace monitor::platform
