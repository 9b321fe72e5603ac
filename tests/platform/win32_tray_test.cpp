// The Win32 tray backend against the real window system (under wine with Xvfb in CI): its windows,
// the icon's callback, the viewer's text control, window properties, timers and destruction.
#include "platform/win32_tray.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/win32/own_windows.h"

namespace monitor::platform {
namespace {

class RecordingEvents final : public TrayEvents {
 public:
  std::vector<std::string> seen;
  std::function<void(WindowId)> on_timer;

  void on_menu_request() override { seen.push_back("menu"); }
  void on_viewer_timer(WindowId viewer) override {
    seen.push_back("timer");
    if (on_timer) on_timer(viewer);
  }
  void on_viewer_destroyed(WindowId viewer) override { seen.push_back("viewer gone " + std::to_string(viewer)); }
  void on_tray_destroyed() override { seen.push_back("tray gone"); }
  void on_stop_signal() override { seen.push_back("stop"); }
};

using testing::class_of;
using testing::window_text;

HWND hwnd_of(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

class Win32TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_win32_tray("Monitor - test tip");
    Status created = backend_->create_tray(events_);
    ASSERT_TRUE(created.ok()) << created.error().display();
    tray_ = testing::own_window(kWin32TrayClass, "Monitor");
    ASSERT_NE(tray_, nullptr);
  }

  void TearDown() override {
    backend_.reset();
    // A destroyed tray leaves its quit message behind; the next test starts with an empty queue.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  WindowId open_viewer(std::string_view title = "Viewer") {
    auto viewer = backend_->create_viewer(title);
    EXPECT_TRUE(viewer.ok()) << viewer.error().display();
    return viewer.ok() ? *viewer : 0;
  }

  static HWND edit_of(WindowId viewer) { return FindWindowExW(hwnd_of(viewer), nullptr, L"Edit", nullptr); }

  RecordingEvents events_;
  std::unique_ptr<TrayBackend> backend_;
  HWND tray_ = nullptr;
};

TEST_F(Win32TrayTest, TrayWindowIsHiddenAndItsIconIsShown) {
  EXPECT_FALSE(IsWindowVisible(tray_));
  EXPECT_EQ(GetClassLongPtrW(tray_, GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW), CS_HREDRAW | CS_VREDRAW);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_;
  data.uID = kWin32TrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"still there");
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "the icon exists";
  backend_->remove_icon();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "the icon is gone";
}

TEST_F(Win32TrayTest, OnlyRightClickAndContextMenuOnTheIconAskForTheMenu) {
  const struct {
    LPARAM lparam;
    bool menu;
  } cases[] = {
      {WM_RBUTTONUP, true},
      {WM_CONTEXTMENU, true},
      {static_cast<LPARAM>((std::uint64_t{1} << 32) | WM_RBUTTONUP), true},  // only the low 32 bits count
      {WM_LBUTTONUP, false},
      {WM_LBUTTONDBLCLK, false},
      {WM_RBUTTONDOWN, false},
      {WM_MOUSEMOVE, false},
  };
  for (const auto& c : cases) {
    events_.seen.clear();
    EXPECT_EQ(SendMessageW(tray_, kWin32TrayCallbackMessage, kWin32TrayIconId, c.lparam), 0);
    EXPECT_EQ(events_.seen, c.menu ? std::vector<std::string>{"menu"} : std::vector<std::string>{}) << c.lparam;
  }
}

TEST_F(Win32TrayTest, ViewerIsAnOwnedToolWindowFilledByAReadOnlyTextControl) {
  const WindowId viewer = open_viewer("Monitor - caf\xC3\xA9 viewer");
  HWND hwnd = hwnd_of(viewer);
  EXPECT_TRUE(backend_->is_window(viewer));
  EXPECT_EQ(class_of(hwnd), kWin32ViewerClass);
  EXPECT_EQ(window_text(hwnd), "Monitor - caf\xC3\xA9 viewer");
  EXPECT_EQ(GetWindow(hwnd, GW_OWNER), tray_);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_VISIBLE), static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.right - frame.left, kWin32ViewerWidth);
  EXPECT_EQ(frame.bottom - frame.top, kWin32ViewerHeight);

  HWND edit = edit_of(viewer);
  ASSERT_NE(edit, nullptr);
  const auto edit_style = static_cast<DWORD>(GetWindowLongPtrW(edit, GWL_STYLE));
  const DWORD wanted = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                       ES_AUTOHSCROLL | ES_READONLY;
  EXPECT_EQ(edit_style & wanted, wanted);
  EXPECT_TRUE(GetWindowLongPtrW(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(kWin32ViewerTextLimit));
  EXPECT_EQ(GetDlgCtrlID(edit), 0);
}

TEST_F(Win32TrayTest, TextControlKeepsAnEightPixelMarginAndNeverANegativeSize) {
  const WindowId viewer = open_viewer();
  HWND hwnd = hwnd_of(viewer);
  HWND edit = edit_of(viewer);
  const struct {
    int client_width, client_height, edit_width, edit_height;
  } cases[] = {{400, 300, 384, 284}, {16, 100, 0, 84}, {10, 10, 0, 0}};
  for (const auto& c : cases) {
    // The frame that gives this client area.
    RECT frame{0, 0, c.client_width, c.client_height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(hwnd, &client);
    if (client.right != c.client_width || client.bottom != c.client_height) continue;  // below the minimum frame
    RECT placed{};
    GetWindowRect(edit, &placed);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 8) << c.client_width;
    EXPECT_EQ(placed.top, 8) << c.client_width;
    EXPECT_EQ(placed.right - placed.left, c.edit_width) << c.client_width;
    EXPECT_EQ(placed.bottom - placed.top, c.edit_height) << c.client_height;
  }
}

TEST_F(Win32TrayTest, TextIsShownAsUtf16AndMeasuredInItsUnits) {
  const WindowId viewer = open_viewer();
  const std::string text = "caf\xC3\xA9\r\n\xF0\x9F\x8D\x95 order\r\nlast";
  ASSERT_TRUE(backend_->set_text(viewer, text).ok());
  EXPECT_EQ(window_text(edit_of(viewer)), text);
  EXPECT_EQ(backend_->text_length(viewer), 4u + 2u + 2u + 6u + 2u + 4u) << "the pizza is two UTF-16 units";
  backend_->set_selection(viewer, {2, 7});
  EXPECT_EQ(backend_->selection(viewer), (TextSelection{2, 7}));
}

TEST_F(Win32TrayTest, ScrollingMovesTheFirstVisibleLine) {
  const WindowId viewer = open_viewer();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(backend_->set_text(viewer, text).ok());
  EXPECT_EQ(backend_->first_visible_line(viewer), 0u);
  backend_->scroll_lines(viewer, 40);
  EXPECT_EQ(backend_->first_visible_line(viewer), 40u);
  backend_->scroll_lines(viewer, -15);
  EXPECT_EQ(backend_->first_visible_line(viewer), 25u);
  const auto end = backend_->text_length(viewer);
  backend_->set_selection(viewer, {end, end});
  backend_->scroll_caret(viewer);
  EXPECT_GT(backend_->first_visible_line(viewer), 250u) << "the caret at the end is in view";
}

TEST_F(Win32TrayTest, PropertyOnTheTrayWindowNamesTheViewerUntilCleared) {
  const WindowId first = open_viewer();
  const WindowId second = open_viewer();
  ASSERT_TRUE(backend_->set_tray_property("Monitor.ErrorWindow", first).ok());
  EXPECT_EQ(GetPropW(tray_, L"Monitor.ErrorWindow"), hwnd_of(first));
  backend_->clear_tray_property("Monitor.ErrorWindow", second);
  EXPECT_EQ(GetPropW(tray_, L"Monitor.ErrorWindow"), hwnd_of(first)) << "a property naming another window stays";
  backend_->clear_tray_property("Monitor.ErrorWindow", first);
  EXPECT_EQ(GetPropW(tray_, L"Monitor.ErrorWindow"), nullptr);
}

TEST_F(Win32TrayTest, ClosedViewerIsReportedAndForgotten) {
  const WindowId viewer = open_viewer();
  SendMessageW(hwnd_of(viewer), WM_CLOSE, 0, 0);
  EXPECT_EQ(events_.seen, std::vector<std::string>{"viewer gone " + std::to_string(viewer)});
  EXPECT_FALSE(backend_->is_window(viewer));
  EXPECT_FALSE(backend_->set_text(viewer, "x").ok());
  EXPECT_FALSE(backend_->start_timer(viewer, std::chrono::milliseconds(1000)).ok());
}

TEST_F(Win32TrayTest, TimerTicksThroughTheMessageLoopUntilTheTrayIsDestroyed) {
  const WindowId first = open_viewer();
  const WindowId second = open_viewer();
  ASSERT_TRUE(backend_->start_timer(first, std::chrono::milliseconds(20)).ok());
  int ticks = 0;
  events_.on_timer = [&](WindowId viewer) {
    EXPECT_EQ(viewer, first);
    if (++ticks == 3) backend_->destroy_tray();
  };
  // Should the timer never fire, the loop still ends after 10 seconds.
  static TrayBackend* backend = nullptr;
  backend = backend_.get();
  const UINT_PTR guard = SetTimer(nullptr, 0, 10'000, [](HWND, UINT, UINT_PTR, DWORD) { backend->destroy_tray(); });
  Status loop = backend_->run_message_loop();
  KillTimer(nullptr, guard);
  ASSERT_TRUE(loop.ok()) << loop.error().display();
  EXPECT_EQ(ticks, 3);
  // Owned viewers go before their owner; each is reported once.
  ASSERT_EQ(events_.seen.size(), 6u);
  EXPECT_EQ(std::count(events_.seen.begin(), events_.seen.end(), "viewer gone " + std::to_string(first)), 1);
  EXPECT_EQ(std::count(events_.seen.begin(), events_.seen.end(), "viewer gone " + std::to_string(second)), 1);
  EXPECT_EQ(events_.seen.back(), "tray gone");
  EXPECT_FALSE(IsWindow(tray_));
}

TEST_F(Win32TrayTest, SecondTrayOfTheProcessCannotRegisterItsClass) {
  RecordingEvents other_events;
  auto other = make_win32_tray("other");
  Status created = other->create_tray(other_events);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().display().rfind("RegisterClassW failed: ", 0), 0u) << created.error().display();
  EXPECT_NE(created.error().display().find("(os error 1410)"), std::string::npos) << "ERROR_CLASS_ALREADY_EXISTS";
}

TEST_F(Win32TrayTest, ReleasedTrayFreesItsClassesForTheNext) {
  backend_->destroy_tray();
  backend_.reset();
  RecordingEvents next_events;
  auto next = make_win32_tray("next");
  Status created = next->create_tray(next_events);
  EXPECT_TRUE(created.ok()) << created.error().display();
}

}  // namespace
}  // namespace monitor::platform
