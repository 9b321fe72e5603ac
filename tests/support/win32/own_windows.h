// Finding this process's own top-level windows. Several test processes share one wine desktop, so
// a window is looked for by class and title among the windows of this process only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"

namespace monitor::testing {

// A window's text, asked for with a time limit (the window may belong to another thread).
inline std::string window_text(HWND hwnd) {
  DWORD_PTR units = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &units)) return {};
  std::wstring text(units + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           2000, &got)) {
    return {};
  }
  text.resize(got < units ? got : units);
  return from_wide(text);
}

inline std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// This process's top-level windows of the class, optionally only visible ones, with the title and
// owned by `owner`.
inline std::vector<HWND> own_windows(const wchar_t* cls, std::optional<std::string> title = std::nullopt,
                                     HWND owner = nullptr, bool visible_only = false) {
  struct Query {
    const wchar_t* cls;
    std::optional<std::string> title;
    HWND owner;
    bool visible_only;
    std::vector<HWND> found;
  } query{cls, std::move(title), owner, visible_only, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto& q = *reinterpret_cast<Query*>(param);
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (process != GetCurrentProcessId() || class_of(hwnd) != q.cls) return TRUE;
        if (q.visible_only && !IsWindowVisible(hwnd)) return TRUE;
        if (q.owner && GetWindow(hwnd, GW_OWNER) != q.owner) return TRUE;
        if (q.title && window_text(hwnd) != *q.title) return TRUE;
        q.found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&query));
  return query.found;
}

inline HWND own_window(const wchar_t* cls, std::optional<std::string> title = std::nullopt) {
  auto found = own_windows(cls, std::move(title));
  return found.empty() ? nullptr : found.front();
}

}  // namespace monitor::testing
