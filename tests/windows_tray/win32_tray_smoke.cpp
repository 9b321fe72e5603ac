// Smoke test of the Windows tray (run under wine with Xvfb): starts the real tray thread with the
// Win32 backend and drives it from this thread with posted messages, as a user would: the icon's
// menu, both viewers, Save As (cancelled, saved, overwritten) and Exit. Checks the saved file's
// bytes, saves a screenshot of the error-log viewer as viewer.png in the working directory, and
// prints "N passed, N failed". Exit status 0 only when nothing failed.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/stop_flags.h"
#include "common/wide_text.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "platform/win32_tray.h"
#include "support/win32/own_windows.h"
#include "windows_tray/start_tray.h"
#include "windows_tray/tray_menu.h"
#include "windows_tray/viewer.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr char kPassword[] = "Smoke-Pw#1";
constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU

int g_passed = 0;
int g_failed = 0;

bool check(bool ok, const std::string& what) {
  (ok ? g_passed : g_failed)++;
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  return ok;
}

// Polls until the value is there or the patience runs out.
template <class F>
auto wait_for(F probe, std::chrono::milliseconds patience = kPatience) -> decltype(probe()) {
  const auto end = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto value = probe();
    if (value || std::chrono::steady_clock::now() >= end) return value;
    std::this_thread::sleep_for(20ms);
  }
}

using testing::class_of;
using testing::own_windows;

// This process's visible windows of the class, as own_windows finds them.
std::vector<HWND> top_windows(const wchar_t* cls, std::optional<std::string> title = std::nullopt,
                              HWND owner = nullptr) {
  return own_windows(cls, std::move(title), owner, true);
}

HWND one_window(const wchar_t* cls, std::optional<std::string> title = std::nullopt, HWND owner = nullptr) {
  return wait_for([&] {
    auto found = top_windows(cls, title, owner);
    return found.empty() ? HWND{} : found.front();
  });
}

std::vector<HWND> children(HWND parent, const wchar_t* cls) {
  struct Query {
    const wchar_t* cls;
    std::vector<HWND> found;
  } query{cls, {}};
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto& q = *reinterpret_cast<Query*>(param);
        if (IsWindowVisible(hwnd) && _wcsicmp(class_of(hwnd).c_str(), q.cls) == 0) q.found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&query));
  return query.found;
}

void press(HWND window, WPARAM key) {
  PostMessageW(window, WM_KEYDOWN, key, 0);
  PostMessageW(window, WM_KEYUP, key, 0);
}

void click_button(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

struct MenuItem {
  std::string text;
  int command;
  bool greyed;
  bool separator;
};

struct OpenMenu {
  HWND window;
  HMENU menu;
  std::vector<MenuItem> items;
};

std::string describe(const std::vector<MenuItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item.separator ? "|----" : "|" + item.text + (item.greyed ? " (greyed)" : "");
  }
  return out;
}

// Right-clicks the icon and reads the popup menu that it shows.
std::optional<OpenMenu> open_menu(HWND tray) {
  PostMessageW(tray, platform::kWin32TrayCallbackMessage, platform::kWin32TrayIconId, WM_RBUTTONUP);
  HWND window = one_window(L"#32768");
  if (!window) return std::nullopt;
  auto menu = reinterpret_cast<HMENU>(SendMessageW(window, kGetMenuHandle, 0, 0));
  if (!menu) return std::nullopt;
  OpenMenu open{window, menu, {}};
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    open.items.push_back({from_wide(text), static_cast<int>(GetMenuItemID(menu, i)), (state & MF_GRAYED) != 0,
                          (state & MF_SEPARATOR) != 0});
  }
  return open;
}

// Moves the highlight to the command with the arrow key and chooses it with Enter.
bool choose(const OpenMenu& open, int command) {
  int position = -1;
  for (std::size_t i = 0; i < open.items.size(); ++i) {
    if (open.items[i].command == command && !open.items[i].separator) position = static_cast<int>(i);
  }
  if (position < 0) return false;
  for (std::size_t presses = 0; presses <= open.items.size(); ++presses) {
    if (GetMenuState(open.menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_HILITE) {
      press(open.window, VK_RETURN);
      return wait_for([&] { return !IsWindowVisible(open.window); }, 5s);
    }
    press(open.window, VK_DOWN);
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool menu_command(HWND tray, int command) {
  auto open = open_menu(tray);
  return open && choose(*open, command);
}

struct ViewerWindows {
  HWND viewer;
  HWND edit;  // null when the viewer did not open
};

// Opens the viewer from the menu and checks its window, text control and the tray's property.
ViewerWindows open_viewer(HWND tray, tray::ViewerKind kind) {
  const bool errors = kind == tray::ViewerKind::error_log;
  const std::string name = errors ? "the error-log viewer" : "the debug viewer";
  check(menu_command(tray, errors ? tray::kCommandShowErrorLog : tray::kCommandShowDebug),
        errors ? "Show error log is chosen" : "Show debug information is chosen");
  HWND viewer = one_window(platform::kWin32ViewerClass, std::string(tray::viewer_title(kind)));
  HWND edit = viewer ? FindWindowExW(viewer, nullptr, L"Edit", nullptr) : nullptr;
  if (!check(edit != nullptr, name + " opens with its text control")) return {viewer, nullptr};
  const std::wstring property = to_wide(tray::viewer_property(kind));
  check(GetPropW(tray, property.c_str()) == viewer, "the tray window's property names " + name);
  return {viewer, edit};
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG with stored (uncompressed) deflate blocks: enough for one screenshot.
class PngWriter {
 public:
  static bool write(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
      raw += '\0';  // no filter
      raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * width * 3,
                 static_cast<std::size_t>(width) * 3);
    }
    std::string zlib = "\x78\x01";
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
      const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
      zlib += static_cast<char>(at + n >= raw.size() ? 1 : 0);
      append_le16(zlib, static_cast<std::uint16_t>(n));
      append_le16(zlib, static_cast<std::uint16_t>(~n));
      zlib.append(raw, at, n);
      if (raw.empty()) break;
    }
    append_be32(zlib, adler32(raw));
    std::string header;
    append_be32(header, static_cast<std::uint32_t>(width));
    append_be32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", "");
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
  }

 private:
  static void append_le16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void append_be32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  }
  static std::uint32_t adler32(const std::string& data) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    return (b << 16) | a;
  }
  static std::uint32_t crc32(const std::string& data) {
    static const auto table = [] {
      std::array<std::uint32_t, 256> t{};
      for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
      }
      return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  }
  static void chunk(std::string& png, const char* type, const std::string& data) {
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    png += body;
    append_be32(png, crc32(body));
  }
};

// Copies the window as the screen shows it.
bool screenshot(HWND hwnd, const std::wstring& path) {
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != 0;
    SelectObject(memory, old);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    const auto* bgra = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      rgb[3 * i] = bgra[4 * i + 2];
      rgb[3 * i + 1] = bgra[4 * i + 1];
      rgb[3 * i + 2] = bgra[4 * i];
    }
    ok = ok && PngWriter::write(path, width, height, rgb);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool icon_present(HWND tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray;
  data.uID = platform::kWin32TrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Monitor - right-click for debug information, errors or exit");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

std::wstring working_directory() {
  std::wstring dir(MAX_PATH, L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

// Chooses "Save debug info..." and waits for the Save As dialog.
HWND open_save_dialog(HWND tray) {
  if (!menu_command(tray, tray::kCommandSaveDebug)) return nullptr;
  return one_window(L"#32770", "Save Monitor debug information", tray);
}

bool type_file_name(HWND dialog, const std::wstring& name) {
  auto edits = children(dialog, L"Edit");
  if (edits.empty()) return false;
  SendMessageW(edits.front(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
  return true;
}

// Saves through the dialog, answering the overwrite question when `overwrite` is set; returns the
// text of the message box that follows, then closes it.
std::optional<std::string> save_to(HWND tray, const std::wstring& path, bool overwrite) {
  HWND dialog = open_save_dialog(tray);
  if (!dialog || !type_file_name(dialog, path)) return std::nullopt;
  click_button(dialog, IDOK);
  if (overwrite) {
    HWND question = one_window(L"#32770", std::nullopt, dialog);
    if (!check(question != nullptr, "saving onto an existing file asks first")) return std::nullopt;
    click_button(question, IDYES);
  }
  HWND box = one_window(L"#32770", "Monitor", tray);
  if (!box) return std::nullopt;
  std::string text;
  for (HWND label : children(box, L"Static")) {
    std::string t = testing::window_text(label);
    if (t.size() > text.size()) text = t;
  }
  click_button(box, IDOK);
  wait_for([&] { return !IsWindow(box); }, 5s);
  return text;
}

void check_saved_file(const std::string& bytes) {
  check(bytes.starts_with("\xEF\xBB\xBF" "ZARN Monitor debug export\r\n"), "the saved file starts with the BOM and the header");
  check(bytes.ends_with("\r\n"), "the saved file ends with CR LF");
  bool bare_lf = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) bare_lf |= bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
  check(!bare_lf, "every line of the saved file ends with CR LF");
  const auto session = bytes.find("[DEBUG SESSION]");
  const auto scope = bytes.find("[TCP SCOPE]");
  const auto targets = bytes.find("[DATABASE TARGETS]");
  check(session != std::string::npos && session < scope && scope < targets && targets != std::string::npos,
        "the saved file holds the three session events in order");
  check(bytes.find("=== ERROR HISTORY (CURRENT APP SESSION) ===\r\n") != std::string::npos &&
            bytes.find("smoke error one") != std::string::npos,
        "the saved file holds the error history");
  check(bytes.find(kPassword) == std::string::npos && bytes.find("[REDACTED]") != std::string::npos,
        "the saved file shows the password redacted");
}

int run() {
  (void)env::set("MSSQL_PASSWORD", kPassword);
  record_error(std::string("smoke error one (password ") + kPassword + ")");

  Status started = tray::start_tray([] { return platform::make_win32_tray(tray::kTrayTip); });
  if (!check(started.ok(), "the tray starts" + (started ? std::string() : ": " + started.error().display()))) return 1;
  HWND tray = wait_for([] { return testing::own_window(platform::kWin32TrayClass, "Monitor"); });
  if (!check(tray != nullptr, "the tray window exists")) return 1;
  check(!IsWindowVisible(tray), "the tray window is hidden");
  check(icon_present(tray), "the notification icon is shown");

  PostMessageW(tray, platform::kWin32TrayCallbackMessage, platform::kWin32TrayIconId, WM_LBUTTONUP);
  PostMessageW(tray, platform::kWin32TrayCallbackMessage, platform::kWin32TrayIconId, WM_LBUTTONDBLCLK);
  check(!wait_for([] { return !top_windows(L"#32768").empty(); }, 500ms), "a left click or double click shows no menu");

  const std::string expected_closed =
      "|Monitor is running (greyed)|----|Show error log|Show debug information|Save debug info... (greyed)|Exit";
  if (auto menu = open_menu(tray); check(menu.has_value(), "a right click shows the menu")) {
    check(describe(menu->items) == expected_closed, "menu without a debug session: " + describe(menu->items));
    press(menu->window, VK_ESCAPE);
    check(wait_for([&] { return !IsWindowVisible(menu->window); }, 5s), "Escape closes the menu");
    check(!wait_for([] { return !top_windows(platform::kWin32ViewerClass).empty(); }, 500ms),
          "a dismissed menu runs no command");
  }

  // The error-log viewer.
  const std::string error_title = std::string(tray::viewer_title(tray::ViewerKind::error_log));
  const auto [error_viewer, error_edit] = open_viewer(tray, tray::ViewerKind::error_log);
  if (error_edit) {
    check(testing::window_text(error_edit).find("smoke error one") != std::string::npos, "the error-log viewer shows the log");
    record_error("smoke error two");
    check(wait_for([&] { return testing::window_text(error_edit).ends_with("ERROR: smoke error two"); }, 5s),
          "a new error appears in the open viewer within seconds");
    check(menu_command(tray, tray::kCommandShowErrorLog), "Show error log is chosen again");
    std::this_thread::sleep_for(200ms);
    check(top_windows(platform::kWin32ViewerClass, error_title).size() == 1, "the open viewer is raised, not opened twice");
  }

  // The debug viewer and its session.
  const auto [debug_viewer, debug_edit] = open_viewer(tray, tray::ViewerKind::debug);
  if (debug_edit) {
    check(debug_session_active() != 0, "the debug viewer opens a debug session");
    const std::string text = testing::window_text(debug_edit);
    check(text.find("[DEBUG SESSION]") < text.find("[TCP SCOPE]") &&
              text.find("[TCP SCOPE]") < text.find("[DATABASE TARGETS]"),
          "the debug viewer shows the session events in order");
  }
  if (auto menu = open_menu(tray); menu) {
    const MenuItem save = menu->items.size() > 4 ? menu->items[4] : MenuItem{};
    check(save.text == "Save debug info..." && !save.greyed, "Save debug info... is enabled during a session");
    press(menu->window, VK_ESCAPE);
    wait_for([&] { return !IsWindowVisible(menu->window); }, 5s);
  }

  // Save As: cancelled, saved, then saved again onto the same file.
  const std::wstring export_path = working_directory() + L"\\smoke-export.txt";
  DeleteFileW(export_path.c_str());
  if (HWND dialog = open_save_dialog(tray); check(dialog != nullptr, "Save As opens its dialog")) {
    auto edits = children(dialog, L"Edit");
    const std::string name = edits.empty() ? "" : testing::window_text(edits.front());
    check(name.starts_with("Monitor-debug-") && name.ends_with(".txt") && name.size() == 33,
          "the dialog proposes Monitor-debug-{stamp}.txt: " + name);
    click_button(dialog, IDCANCEL);
    check(wait_for([&] { return !IsWindow(dialog); }, 5s), "Cancel closes the dialog");
    check(!wait_for([&] { return !top_windows(L"#32770", "Monitor", tray).empty(); }, 500ms),
          "a cancelled Save shows no message");
    check(GetFileAttributesW(export_path.c_str()) == INVALID_FILE_ATTRIBUTES, "a cancelled Save writes nothing");
  }
  const std::string saved_message = "Debug information saved to:\r\n" + from_wide(export_path);
  auto first = save_to(tray, export_path, false);
  check(first == saved_message, "saving reports the path: " + first.value_or("(no message)"));
  check_saved_file(read_file(export_path));
  std::ofstream(std::filesystem::path(export_path), std::ios::binary) << "older";
  auto second = save_to(tray, export_path, true);
  check(second == saved_message, "overwriting reports the path again");
  check(read_file(export_path).starts_with("\xEF\xBB\xBF" "ZARN Monitor debug export"), "the file was overwritten");

  if (error_viewer) {
    SetForegroundWindow(error_viewer);
    SetWindowPos(error_viewer, HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE);
    std::this_thread::sleep_for(300ms);
    check(screenshot(error_viewer, working_directory() + L"\\viewer.png"), "a screenshot of the error-log viewer is saved");
  }

  // Closing the debug viewer ends the session.
  if (debug_viewer) {
    PostMessageW(debug_viewer, WM_CLOSE, 0, 0);
    check(wait_for([&] { return !IsWindow(debug_viewer); }, 5s), "the debug viewer closes");
    check(GetPropW(tray, L"Monitor.DebugWindow") == nullptr, "its property is removed");
    check(debug_session_active() == 0, "closing the debug viewer ends the session");
    if (auto menu = open_menu(tray); menu) {
      check(describe(menu->items) == expected_closed, "Save debug info... is greyed again");
      press(menu->window, VK_ESCAPE);
      wait_for([&] { return !IsWindowVisible(menu->window); }, 5s);
    }
  }

  // Exit.
  check(menu_command(tray, tray::kCommandExit), "Exit is chosen");
  check(wait_for([&] { return !IsWindow(tray); }, 5s), "Exit destroys the tray window");
  check(exit_requested.load(), "Exit sets exit_requested");
  check(!error_viewer || !IsWindow(error_viewer), "Exit closes the open viewer");
  check(!icon_present(tray), "Exit removes the icon");
  return 0;
}

}  // namespace
}  // namespace monitor

int main() {
  const int setup = monitor::run();
  std::printf("%d passed, %d failed\n", monitor::g_passed, monitor::g_failed);
  return setup == 0 && monitor::g_failed == 0 ? 0 : 1;
}
