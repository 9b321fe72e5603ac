// The Windows tray: a hidden window "Monitor" of class MonitorSystemTrayWindow that owns the
// notification icon and its popup menu, and the viewer windows of class MonitorErrorLogWindow,
// each a read-only EDIT control refreshed by a 1-second window timer. The tray window carries one
// window property per open viewer. Message boxes and Save As are owned by the tray window.
#pragma once

#include <memory>
#include <string_view>

#include "platform/tray_backend.h"

namespace monitor::platform {

inline constexpr wchar_t kWin32TrayClass[] = L"MonitorSystemTrayWindow";
inline constexpr wchar_t kWin32TrayTitle[] = L"Monitor";
inline constexpr wchar_t kWin32ViewerClass[] = L"MonitorErrorLogWindow";
// The notification icon's identifier and callback message (WM_APP + 1); the callback's second
// parameter carries the mouse message.
inline constexpr unsigned kWin32TrayIconId = 1;
inline constexpr unsigned kWin32TrayCallbackMessage = 0x8001;
// The viewer's refresh timer and the size it opens with.
inline constexpr unsigned kWin32ViewerTimerId = 1;
inline constexpr int kWin32ViewerWidth = 900;
inline constexpr int kWin32ViewerHeight = 540;
// The text control's limit, in UTF-16 units.
inline constexpr unsigned kWin32ViewerTextLimit = 4'000'000;

// The backend for the thread that calls it (windows belong to the thread that creates them). The
// tip is the icon's tooltip (at most 127 UTF-16 units are shown).
std::unique_ptr<TrayBackend> make_win32_tray(std::string_view tip);

}  // namespace monitor::platform
