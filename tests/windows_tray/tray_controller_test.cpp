#include "windows_tray/tray_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/env.h"
#include "common/os_error.h"
#include "support/env/scoped_override.h"
#include "common/stop_flags.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "windows_tray/debug_save.h"
#include "windows_tray/fake_tray_backend.h"
#include "windows_tray/tray_menu.h"

namespace monitor::tray {
namespace {

using platform::BoxIcon;
using testing::FakeTrayBackend;

std::uint64_t error_generation() { return error_log_snapshot(kNeverShown)->generation; }
std::string error_log_text() { return error_log_snapshot(kNeverShown)->text; }
std::string debug_text() {
  auto s = debug_history_snapshot(kNeverShown);
  return s ? s->text : "";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_debug_session(false);
    exit_requested.store(false);
    ASSERT_TRUE(backend.create_tray(controller).ok());
    dir = std::filesystem::temp_directory_path() /
          ("tray-test-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    set_debug_session(false);
    exit_requested.store(false);
    std::filesystem::remove_all(dir);
  }

  FakeTrayBackend backend;
  TrayController controller{backend};
  std::filesystem::path dir;
};

TEST_F(TrayControllerTest, MenuGreysStatusAlwaysAndSaveWithoutSession) {
  struct Case {
    bool session;
    bool save_greyed;
  };
  for (auto c : {Case{false, true}, Case{true, false}}) {
    set_debug_session(c.session);
    backend.menu_choice = kCommandNone;
    controller.on_menu_request();
    const auto& menu = backend.last_menu;
    ASSERT_EQ(menu.size(), 6u);
    using Entry = std::tuple<bool, std::string, int, bool, bool, std::string>;
    std::vector<Entry> got;
    for (const auto& e : menu) got.emplace_back(e.separator, e.text, e.command, e.greyed, e.status, e.hint);
    const std::string save_hint = c.save_greyed ? "open Show debug information first" : "";
    const std::vector<Entry> want = {{false, "Monitor is running", 1, true, true, ""},
                                     {true, "", 0, false, false, ""},
                                     {false, "Show error log", 3, false, false, ""},
                                     {false, "Show debug information", 4, false, false, ""},
                                     {false, "Save debug info...", 5, c.save_greyed, false, save_hint},
                                     {false, "Exit", 2, false, false, ""}};
    EXPECT_EQ(got, want) << "session " << c.session;
  }
}

TEST_F(TrayControllerTest, DismissedMenuAndStatusEntryDoNothing) {
  for (int command : {kCommandNone, kCommandStatus}) {
    backend.menu_choice = command;
    controller.on_menu_request();
  }
  EXPECT_EQ(backend.journal, (std::vector<std::string>{"create_tray", "track_menu", "track_menu"}));
  EXPECT_TRUE(backend.boxes.empty());
  EXPECT_FALSE(exit_requested.load());
}

TEST_F(TrayControllerTest, SaveWithoutSessionExplainsAndOpensNoDialog) {
  const auto before = error_generation();
  controller.run_command(kCommandSaveDebug);
  ASSERT_EQ(backend.boxes.size(), 1u);
  EXPECT_EQ(backend.boxes[0].first,
            "Open Show debug information before saving. Closing that window clears its debug history.");
  EXPECT_EQ(backend.boxes[0].second, BoxIcon::information);
  EXPECT_TRUE(backend.dialogs.empty());
  EXPECT_EQ(error_generation(), before);
}

TEST_F(TrayControllerTest, SaveDialogOutcomes) {
#ifdef _WIN32
  const std::string kNoSuchFolder = os_error_text(3);  // ERROR_PATH_NOT_FOUND
#else
  const std::string kNoSuchFolder = "No such file or directory (os error 2)";
#endif
  struct Case {
    const char* name;
    std::optional<std::string> file;  // inside dir
    std::uint32_t code;
    std::optional<std::string> box;   // "{path}" stands for the chosen path
    BoxIcon icon;
    bool recorded;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, 0, std::nullopt, BoxIcon::information, false},
      {"dialog error", std::nullopt, 0x3002, "Could not open the debug Save As dialog (Windows dialog error 0x00003002)",
       BoxIcon::error, true},
      {"dialog error, all digits", std::nullopt, 0xFFFFFFFF,
       "Could not open the debug Save As dialog (Windows dialog error 0xFFFFFFFF)", BoxIcon::error, true},
      {"saved", "out.txt", 0, "Debug information saved to:\r\n{path}", BoxIcon::information, false},
      {"folder missing", "missing/out.txt", 0, "Could not save debug information to {path}: " + kNoSuchFolder,
       BoxIcon::error, true},
  };
  controller.open_viewer(ViewerKind::debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.boxes.clear();
    backend.dialogs.clear();
    const auto path = c.file ? dir / *c.file : std::filesystem::path();
    backend.save_outcome = {c.file ? std::optional(path) : std::nullopt, c.code};
    const auto before = error_generation();
    controller.run_command(kCommandSaveDebug);

    ASSERT_EQ(backend.dialogs.size(), 1u);
    const auto& d = backend.dialogs[0];
    EXPECT_EQ(d.title, "Save Monitor debug information");
    EXPECT_EQ(d.default_extension, "txt");
    EXPECT_EQ(d.filters, (std::vector<std::pair<std::string, std::string>>{{"Text files (*.txt)", "*.txt"},
                                                                          {"All files (*.*)", "*.*"}}));
    EXPECT_TRUE(d.default_name.starts_with("Monitor-debug-") && d.default_name.ends_with(".txt") &&
                d.default_name.size() == std::string("Monitor-debug-20240101-000000.txt").size())
        << d.default_name;

    if (!c.box) {
      EXPECT_TRUE(backend.boxes.empty());
    } else {
      std::string want = *c.box;
      if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path_text(path));
      ASSERT_EQ(backend.boxes.size(), 1u);
      EXPECT_EQ(backend.boxes[0].first, want);
      EXPECT_EQ(backend.boxes[0].second, c.icon);
      if (c.recorded) {
        EXPECT_TRUE(error_log_text().ends_with("ERROR: " + want));
      }
    }
    EXPECT_EQ(error_generation(), before + (c.recorded ? 1 : 0));
  }
}

TEST_F(TrayControllerTest, SavedFileIsTheExportAfterAByteOrderMark) {
  controller.open_viewer(ViewerKind::debug);
  const auto path = dir / "export.txt";
  { std::ofstream(path) << "an older, longer file that must be truncated entirely......................"; }
  backend.save_outcome = {path, 0};
  controller.run_command(kCommandSaveDebug);
  const std::string bytes = read_file(path);
  ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF" "ZARN Monitor debug export\r\n")) << bytes.substr(0, 40);
  EXPECT_NE(bytes.find("[DEBUG SESSION] TCP diagnostics enabled."), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("\r\n"));
  EXPECT_EQ(bytes.find("older"), std::string::npos);
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 3), std::string::npos);
}

TEST_F(TrayControllerTest, ExitSetsTheFlagRemovesTheIconThenDestroysViewersAndTray) {
  controller.open_viewer(ViewerKind::error_log);
  controller.open_viewer(ViewerKind::debug);
  ASSERT_NE(debug_session_active(), 0u);
  backend.journal.clear();
  backend.menu_choice = kCommandExit;
  controller.on_menu_request();
  EXPECT_EQ(backend.journal, (std::vector<std::string>{"track_menu", "remove_icon exit_requested=1", "destroy_viewer 1",
                                                       "destroy_viewer 2", "destroy_tray"}));
  EXPECT_TRUE(exit_requested.load());
  EXPECT_EQ(debug_session_active(), 0u);
  EXPECT_EQ(controller.registry().get(ViewerKind::error_log), 0u);
  EXPECT_EQ(controller.registry().get(ViewerKind::debug), 0u);
}

TEST_F(TrayControllerTest, StopSignalIsExit) {
  controller.on_stop_signal();
  EXPECT_TRUE(exit_requested.load());
  EXPECT_EQ(backend.journal.back(), "destroy_tray");
}

TEST_F(TrayControllerTest, OneViewerPerKindAndAnOpenOneIsRaised) {
  controller.open_viewer(ViewerKind::error_log);
  controller.open_viewer(ViewerKind::debug);
  const auto session = debug_session_active();
  backend.journal.clear();
  controller.open_viewer(ViewerKind::error_log);
  controller.open_viewer(ViewerKind::debug);
  EXPECT_EQ(backend.journal, (std::vector<std::string>{"restore_and_raise 1", "restore_and_raise 2"}));
  EXPECT_EQ(debug_session_active(), session) << "raising must not start a new session";
}

TEST_F(TrayControllerTest, DebugViewerOwnsTheSession) {
  controller.open_viewer(ViewerKind::debug);
  ASSERT_NE(debug_session_active(), 0u);
  const std::string text = backend.viewers[1].text;
  const auto a = text.find("[DEBUG SESSION] TCP diagnostics enabled.");
  const auto b = text.find("[TCP SCOPE] Capture is limited");
  const auto c = text.find("[DATABASE TARGETS] TCP-captured orders: ");
  EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << text;
  EXPECT_EQ(controller.registry().get(ViewerKind::debug), 1u);

  backend.user_closes(1);
  EXPECT_EQ(debug_session_active(), 0u);
  EXPECT_EQ(controller.registry().get(ViewerKind::debug), 0u);

  record_debug_event([] { return "[CAPTURE] outside any session"; });
  controller.open_viewer(ViewerKind::debug);
  EXPECT_EQ(controller.registry().get(ViewerKind::debug), 2u);
  EXPECT_TRUE(debug_text().find("[DEBUG SESSION]") < debug_text().find("[TCP SCOPE]"));
  EXPECT_EQ(debug_text().find("outside any session"), std::string::npos);
}

TEST_F(TrayControllerTest, DatabaseTargetsEventReadsTheEnvironmentWithoutCredentials) {
  struct Case {
    std::optional<std::string> url, host, database;
    std::string want;
  };
  const Case cases[] = {
      {"mysql://app:s3cr%40t@10.0.0.7:3306/delivery_monitor", "pos-sql", "POSDB",
       "[DATABASE TARGETS] TCP-captured orders: 10.0.0.7:3306/delivery_monitor; web-order SQL source: pos-sql/POSDB"},
      {std::nullopt, std::nullopt, "POSDB",
       "[DATABASE TARGETS] TCP-captured orders: invalid MySQL connection configuration; web-order SQL source: /POSDB"},
  };
  for (const auto& c : cases) {
    env::ScopedOverride url("PCAP_MYSQL_URL", c.url), host("MSSQL_HOST", c.host), db("MSSQL_DATABASE", c.database);
    controller.open_viewer(ViewerKind::debug);
    EXPECT_NE(debug_text().find(c.want), std::string::npos) << debug_text();
    EXPECT_EQ(debug_text().find("s3cr"), std::string::npos);
    backend.user_closes(controller.registry().get(ViewerKind::debug));
  }
}

TEST_F(TrayControllerTest, ViewerThatCannotOpenIsReportedAndLeavesNoSession) {
  struct Case {
    std::optional<std::string> create_error, timer_error;
  };
  for (const auto& c : {Case{"Access is denied. (os error 5)", std::nullopt}, Case{std::nullopt, "Not enough quota. (os error 1816)"}}) {
    backend.create_viewer_error = c.create_error;
    backend.timer_error = c.timer_error;
    backend.boxes.clear();
    controller.open_viewer(ViewerKind::debug);
    const std::string want = "Could not open the diagnostic window: " + (c.create_error ? *c.create_error : *c.timer_error);
    ASSERT_EQ(backend.boxes.size(), 1u);
    EXPECT_EQ(backend.boxes[0].first, want);
    EXPECT_EQ(backend.boxes[0].second, BoxIcon::error);
    EXPECT_TRUE(error_log_text().ends_with("ERROR: " + want));
    EXPECT_EQ(debug_session_active(), 0u);
    EXPECT_EQ(controller.registry().get(ViewerKind::debug), 0u);
    EXPECT_TRUE(backend.viewers.empty());
  }
}

TEST_F(TrayControllerTest, TrayPropertiesNameTheOpenViewersUntilTheyClose) {
  controller.open_viewer(ViewerKind::error_log);
  controller.open_viewer(ViewerKind::debug);
  EXPECT_EQ(backend.properties,
            (std::map<std::string, platform::WindowId>{{"Monitor.ErrorWindow", 1}, {"Monitor.DebugWindow", 2}}));
  backend.user_closes(1);
  EXPECT_EQ(backend.properties, (std::map<std::string, platform::WindowId>{{"Monitor.DebugWindow", 2}}));
  backend.destroy_tray();
  EXPECT_TRUE(backend.properties.empty());
}

TEST_F(TrayControllerTest, ViewerThatCannotBeNamedIsRecordedAndDestroyed) {
  backend.property_error = "Not enough memory resources are available to process this command. (os error 8)";
  const auto before = error_generation();
  controller.open_viewer(ViewerKind::debug);
  EXPECT_TRUE(backend.viewers.empty());
  EXPECT_TRUE(backend.boxes.empty()) << "recorded only, no message box";
  EXPECT_EQ(error_generation(), before + 1);
  EXPECT_TRUE(error_log_text().ends_with("ERROR: Could not register diagnostic window: " + *backend.property_error));
  EXPECT_EQ(debug_session_active(), 0u);
  EXPECT_EQ(controller.registry().get(ViewerKind::debug), 0u);
}

TEST_F(TrayControllerTest, RefreshRewritesOnlyOnChangeAndRetriesAFailedRewrite) {
  controller.open_viewer(ViewerKind::error_log);
  auto set_texts = [&] { return std::count(backend.journal.begin(), backend.journal.end(), "set_text 1"); };
  ASSERT_EQ(set_texts(), 1);
  controller.on_viewer_timer(1);
  EXPECT_EQ(set_texts(), 1) << "unchanged log: no rewrite";

  record_error("viewer refresh test entry");
  backend.fail_set_text = true;
  controller.on_viewer_timer(1);
  EXPECT_EQ(set_texts(), 2);
  backend.fail_set_text = false;
  controller.on_viewer_timer(1);
  EXPECT_EQ(set_texts(), 3) << "a failed rewrite is tried again at the next tick";
  EXPECT_TRUE(backend.viewers[1].text.ends_with("ERROR: viewer refresh test entry"));
  controller.on_viewer_timer(1);
  EXPECT_EQ(set_texts(), 3);
}

TEST_F(TrayControllerTest, DebugViewerWithoutSessionIsLeftAlone) {
  controller.open_viewer(ViewerKind::debug);
  const std::string shown = backend.viewers[1].text;
  set_debug_session(false);  // e.g. the session ended elsewhere
  controller.on_viewer_timer(1);
  EXPECT_EQ(backend.viewers[1].text, shown);
}

}  // namespace
}  // namespace monitor::tray
