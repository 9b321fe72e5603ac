#include "platform/console_tray.h"
#include "platform/console_viewer_text.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

namespace monitor::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<MenuEntry> kMenu = {
    {.text = "Monitor is running", .command = 1, .greyed = true, .status = true},
    {.separator = true},
    {.text = "Show error log", .command = 3},
    {.text = "Show debug information", .command = 4},
    {.text = "Save debug info...", .command = 5, .greyed = true, .hint = "open Show debug information first"},
    {.text = "Exit", .command = 2}};

// Answers every menu request with the typed choice; Exit and stop signals destroy the tray.
class ScriptedEvents final : public TrayEvents {
 public:
  TrayBackend* backend = nullptr;
  std::vector<int> commands;
  std::vector<WindowId> destroyed;
  bool tray_destroyed = false;
  int stop_signals = 0;

  void on_menu_request() override {
    int command = backend->track_menu(kMenu);
    commands.push_back(command);
    if (command == 2) backend->destroy_tray();
  }
  void on_viewer_timer(WindowId) override {}
  void on_viewer_destroyed(WindowId viewer) override { destroyed.push_back(viewer); }
  void on_tray_destroyed() override { tray_destroyed = true; }
  void on_stop_signal() override {
    ++stop_signals;
    backend->destroy_tray();
  }
};

class ConsoleTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(input_), 0);
    out_path_ = fs::temp_directory_path() / ("console-tray-" + std::to_string(::getpid()) + ".out");
    out_ = ::open(out_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out_, 0);
    dir_ = fs::temp_directory_path() / ("console-tray-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    backend_.reset();
    if (input_[1] >= 0) ::close(input_[1]);
    ::close(input_[0]);
    ::close(out_);
    fs::remove(out_path_);
    fs::remove_all(dir_);
  }

  void make(bool interactive, bool signals = false) {
    backend_ = make_console_tray({input_[0], out_, interactive, signals});
    events_.backend = backend_.get();
    ASSERT_TRUE(backend_->create_tray(events_).ok());
  }
  void type(const std::string& text, bool then_close = true) {
    ASSERT_EQ(::write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (then_close) {
      ::close(input_[1]);
      input_[1] = -1;
    }
  }
  std::string output() {
    std::ifstream in(out_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Output written from here on.
  std::size_t mark() { return output().size(); }
  std::string since(std::size_t at) { return output().substr(at); }

  int input_[2] = {-1, -1};
  int out_ = -1;
  fs::path out_path_, dir_;
  std::unique_ptr<TrayBackend> backend_;
  ScriptedEvents events_;
};

TEST_F(ConsoleTrayTest, TypedChoicesPickEnabledEntriesOnlyAndEachIsFollowedByAPrompt) {
  make(true);
  type("\n1\n3\n9\n4\n");
  ASSERT_TRUE(backend_->run_message_loop().ok());
  // The menu at start, Enter, "Show error log", the greyed Save, an unknown number, Exit.
  EXPECT_EQ(events_.commands, (std::vector<int>{0, 0, 3, 0, 0, 2}));
  EXPECT_TRUE(events_.tray_destroyed);
  const std::string out = output();
  const std::string menu =
      "\nMonitor menu - Monitor is running\n   1  Show error log\n   2  Show debug information\n"
      "   3  Save debug info...   (not available: open Show debug information first)\n   4  Exit\n"
      "Type a number or command and press Enter; Enter alone shows this menu.\n";
  EXPECT_TRUE(out.starts_with(menu + "monitor> " + menu + "monitor> monitor> ")) << out;
  EXPECT_NE(out.find("monitor> \"Save debug info...\" is not available: open Show debug information first.\n"
                     "monitor> There is no menu entry \"9\"; Enter alone shows the menu.\nmonitor> "),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Monitor is stopping.\n")) << out;
}

TEST_F(ConsoleTrayTest, EndOfInputIsSaidAndAClosedConsoleIsExit) {
  struct sigaction saved {}, dfl {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGHUP, &dfl, &saved), 0);  // as a terminal session leaves it
  make(true, true);
  std::thread loop([&] { EXPECT_TRUE(backend_->run_message_loop().ok()); });
  type("");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (output().find("Input has ended") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(output().find("\nInput has ended, so this menu takes no more choices. Monitor keeps running; Ctrl-C or "
                          "SIGTERM stops it.\n"),
            std::string::npos)
      << output();
  ::kill(::getpid(), SIGHUP);
  loop.join();
  EXPECT_EQ(events_.stop_signals, 1);
  backend_.reset();
  ::sigaction(SIGHUP, &saved, nullptr);
}

TEST_F(ConsoleTrayTest, AnIgnoredSighupStaysIgnored) {
  struct sigaction saved {}, ignore {}, now {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved), 0);  // started by nohup
  make(true, true);
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  backend_.reset();
  ::sigaction(SIGHUP, &saved, nullptr);
}

TEST_F(ConsoleTrayTest, SaveAsAsksForAPath) {
  { std::ofstream(dir_ / "exists.txt") << "x"; }
  const std::string d = dir_.string();
  struct Case {
    const char* name;
    std::string typed;
    std::optional<fs::path> path;
    std::string said;  // part of the output
  };
  const Case cases[] = {
      {"a dash cancels", "-\n", std::nullopt, "File name [Monitor-debug-1.txt] (a single - cancels): "},
      {"end of input cancels", "", std::nullopt, "Save Monitor debug information\nA file name without a folder is saved in " +
                                                 fs::current_path().string() + "\n"},
      {"Enter takes the default name, as a full path", "\n", fs::current_path() / "Monitor-debug-1.txt", ""},
      {"the default extension is added", d + "/report\n", dir_ / "report.txt", ""},
      {"a missing folder is asked again", d + "/nope/x.txt\n" + d + "/a.txt\n", dir_ / "a.txt",
       "The folder " + d + "/nope does not exist."},
      {"overwriting asks first: no", d + "/exists.txt\nn\n-\n", std::nullopt, d + "/exists.txt already exists. Replace it? [y/N] "},
      {"overwriting asks first: yes", d + "/exists.txt\ny\n", dir_ / "exists.txt", "Replace it?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    { std::ofstream(dir_ / "exists.txt") << "x"; }
    make(true);
    type(c.typed);
    auto at = mark();
    auto outcome = backend_->save_as({"Save Monitor debug information", "Monitor-debug-1.txt", {{"Text files (*.txt)", "*.txt"}}, "txt"});
    EXPECT_EQ(outcome.path, c.path);
    EXPECT_EQ(outcome.error_code, 0u);
    EXPECT_NE(since(at).find(c.said), std::string::npos) << since(at);
  }
}

TEST_F(ConsoleTrayTest, ViewerPrintsItsTextOnceThenEachChangeAsOneLine) {
  make(true);
  auto id = backend_->create_viewer("Errors");
  ASSERT_TRUE(id.ok());
  struct Step {
    std::string text;
    std::string printed;
  };
  const Step steps[] = {
      {"a\r\nb", "===== c1: Errors =====\na\nb\n===== end of c1 =====\n"},
      {"a\r\nb\r\nc", "[c1] 1 new line, last: c (v1 shows all)\nmonitor> "},
      {"b\r\nc\r\nd\r\n\r\ne", "\n[c1] 2 new lines, last: e (v1 shows all)\nmonitor> "},
      {"b\r\nc\r\nd\r\n\r\ne", ""},
      // A full debug history drops a line from the middle: still only the news, not the whole text.
      {"b\r\nd\r\n\r\ne\r\nf", "\n[c1] 1 new line, last: f (v1 shows all)\nmonitor> "},
  };
  for (const auto& s : steps) {
    auto at = mark();
    ASSERT_TRUE(backend_->set_text(*id, s.text).ok());
    EXPECT_EQ(since(at), s.printed) << s.text;
    EXPECT_EQ(backend_->text_length(*id), s.text.size());
    EXPECT_EQ(backend_->selection(*id), (TextSelection{s.text.size(), s.text.size()})) << "the reader follows the end";
  }
}

TEST(ViewerChange, CountsWhatIsNewAndShowsTheNewestLine) {
  struct Case {
    const char* name;
    std::string before, now;
    std::size_t new_lines;
    std::string newest;
  };
  const Case cases[] = {
      {"first text", "", "a\r\nb", 2, "b"},
      {"appended", "a\r\nb", "a\r\nb\r\nc", 1, "c"},
      {"oldest dropped", "a\r\nb\r\nc", "b\r\nc\r\nd\r\ne", 2, "e"},
      {"middle dropped", "a\r\nb\r\nc", "a\r\nc\r\nd", 1, "d"},
      {"blank-line separated entries", "e1", "e1\r\n\r\ne2\r\nmore", 2, "more"},
      {"replaced", "a\r\nb", "x", 1, "x"},
      {"long newest line", "", std::string(120, 'x'), 1, std::string(100, 'x') + "..."},
      {"time stamp and kind left out", "", "[2024-11-05 18:42:07 -05:00] DEBUG: [CAPTURE] x", 1, "[CAPTURE] x"},
      {"other brackets kept", "", "[CAPTURE] y", 1, "[CAPTURE] y"},
  };
  for (const auto& c : cases) {
    auto change = describe_viewer_change(c.before, c.now, 100);
    EXPECT_EQ(change.new_lines, c.new_lines) << c.name;
    EXPECT_EQ(change.newest, c.newest) << c.name;
  }
}

TEST_F(ConsoleTrayTest, TypedWindowCommandsShowAndClose) {
  make(true);
  auto id = backend_->create_viewer("Errors");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(backend_->set_text(*id, "a\r\nb").ok());
  type("v1\nc1\n4\n");
  auto at = mark();
  ASSERT_TRUE(backend_->run_message_loop().ok());
  EXPECT_NE(since(at).find("monitor> ===== c1: Errors =====\na\nb\n===== end of c1 =====\nmonitor> Closed window c1"),
            std::string::npos)
      << since(at);
  EXPECT_EQ(events_.destroyed, std::vector<WindowId>{*id});
  EXPECT_FALSE(backend_->is_window(*id));
}

TEST_F(ConsoleTrayTest, WithoutATerminalItIsSilentAndStopsOnSigterm) {
  make(false, true);
  std::thread loop([&] { EXPECT_TRUE(backend_->run_message_loop().ok()); });
  ::kill(::getpid(), SIGTERM);
  loop.join();
  EXPECT_EQ(events_.stop_signals, 1);
  EXPECT_TRUE(events_.tray_destroyed);
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace monitor::platform
