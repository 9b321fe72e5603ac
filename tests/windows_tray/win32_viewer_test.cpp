// The tray controller over the real Win32 backend: the viewers' text controls keep the reader's
// place, the tray window's properties name the open viewers, and the debug viewer owns the session.
#include <windows.h>

#include <gtest/gtest.h>

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "platform/win32_tray.h"
#include "support/win32/own_windows.h"
#include "windows_tray/tray_controller.h"

namespace monitor::tray {
namespace {

using testing::window_text;

platform::TextSelection edit_selection(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

std::size_t first_line(HWND edit) { return static_cast<std::size_t>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0)); }

class Win32ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_debug_session(false);
    Status created = backend_->create_tray(controller_);
    ASSERT_TRUE(created.ok()) << created.error().display();
    tray_ = testing::own_window(platform::kWin32TrayClass, "Monitor");
    ASSERT_NE(tray_, nullptr);
  }
  void TearDown() override {
    set_debug_session(false);
    backend_.reset();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  HWND viewer(const wchar_t* property) { return static_cast<HWND>(GetPropW(tray_, property)); }
  static HWND edit_of(HWND viewer) { return FindWindowExW(viewer, nullptr, L"Edit", nullptr); }
  static platform::WindowId id(HWND hwnd) {
    return static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(hwnd));
  }

  std::unique_ptr<platform::TrayBackend> backend_ = platform::make_win32_tray("test tip");
  TrayController controller_{*backend_};
  HWND tray_ = nullptr;
};

TEST_F(Win32ViewerTest, ErrorLogViewerFollowsTheEndOrKeepsTheReadersPlace) {
  for (int i = 0; i < 60; ++i) record_error("filler entry " + std::to_string(i) + "\nsecond line");
  controller_.open_viewer(ViewerKind::error_log);
  HWND hwnd = viewer(L"Monitor.ErrorWindow");
  ASSERT_NE(hwnd, nullptr) << "the property names the open viewer";
  HWND edit = edit_of(hwnd);
  EXPECT_EQ(window_text(edit), error_log_snapshot(kNeverShown)->text);

  // The caret at the end follows new text.
  std::size_t end = static_cast<std::size_t>(GetWindowTextLengthW(edit));
  SendMessageW(edit, EM_SETSEL, end, end);
  record_error("newest entry at the end");
  controller_.on_viewer_timer(id(hwnd));
  end = static_cast<std::size_t>(GetWindowTextLengthW(edit));
  EXPECT_TRUE(window_text(edit).ends_with("ERROR: newest entry at the end"));
  EXPECT_EQ(edit_selection(edit), (platform::TextSelection{end, end}));
  EXPECT_GT(first_line(edit), 100u) << "the end is in view";

  // A selection further up stays, and so do the lines in view.
  // (Setting a selection may scroll it into view, so the lines are scrolled afterwards.)
  SendMessageW(edit, EM_SETSEL, 30, 45);
  SendMessageW(edit, EM_LINESCROLL, 0, -100000);
  SendMessageW(edit, EM_LINESCROLL, 0, 7);
  ASSERT_EQ(first_line(edit), 7u);
  record_error("another entry");
  controller_.on_viewer_timer(id(hwnd));
  EXPECT_TRUE(window_text(edit).ends_with("ERROR: another entry"));
  EXPECT_EQ(edit_selection(edit), (platform::TextSelection{30, 45}));
  EXPECT_EQ(first_line(edit), 7u);
}

TEST_F(Win32ViewerTest, OpenViewerIsRestoredAndRaisedNotOpenedTwice) {
  controller_.open_viewer(ViewerKind::error_log);
  HWND hwnd = viewer(L"Monitor.ErrorWindow");
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(hwnd));
  controller_.open_viewer(ViewerKind::error_log);
  EXPECT_EQ(viewer(L"Monitor.ErrorWindow"), hwnd);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(testing::own_windows(platform::kWin32ViewerClass).size(), 1u) << "no second viewer";
}

TEST_F(Win32ViewerTest, DebugViewerOwnsTheSessionAndItsProperty) {
  controller_.open_viewer(ViewerKind::debug);
  HWND hwnd = viewer(L"Monitor.DebugWindow");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window_text(hwnd), "Monitor - TCP diagnostics and order captures (save from tray menu)");
  EXPECT_NE(debug_session_active(), 0u);
  const std::string text = window_text(edit_of(hwnd));
  EXPECT_LT(text.find("[DEBUG SESSION]"), text.find("[TCP SCOPE]"));
  EXPECT_LT(text.find("[TCP SCOPE]"), text.find("[DATABASE TARGETS]"));
  EXPECT_EQ(viewer(L"Monitor.ErrorWindow"), nullptr);

  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(viewer(L"Monitor.DebugWindow"), nullptr);
  EXPECT_EQ(debug_session_active(), 0u);
}

}  // namespace
}  // namespace monitor::tray
