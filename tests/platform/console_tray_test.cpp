#include "platform/console_tray.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace monitor::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<MenuEntry> kMenu = {
    {false, "Monitor is running", 1, true}, {true, "", 0, false},   {false, "Show error log", 3, false},
    {false, "Show debug information", 4, false}, {false, "Save debug info...", 5, true}, {false, "Exit", 2, false}};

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

TEST_F(ConsoleTrayTest, TypedChoicesPickEnabledEntriesOnly) {
  make(true);
  type("\n1\n2\n9\n5\n");
  ASSERT_TRUE(backend_->run_message_loop().ok());
  // The menu at start, Enter, the greyed status line, "Show error log", an unknown number, Exit.
  EXPECT_EQ(events_.commands, (std::vector<int>{0, 0, 0, 3, 0, 2}));
  EXPECT_TRUE(events_.tray_destroyed);
  const std::string out = output();
  EXPECT_NE(out.find("   1  Monitor is running   (not available)\n   ----\n   2  Show error log\n"
                     "   3  Show debug information\n   4  Save debug info...   (not available)\n   5  Exit\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"Monitor is running\" is not available right now."), std::string::npos);
  EXPECT_NE(out.find("There is no menu entry \"9\"."), std::string::npos);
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
      {"end of input cancels", "", std::nullopt, "Save Monitor debug information\n"},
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

TEST_F(ConsoleTrayTest, ViewerPrintsItsTextThenOnlyWhatItGains) {
  make(true);
  auto id = backend_->create_viewer("Errors");
  ASSERT_TRUE(id.ok());
  struct Step {
    std::string text;
    std::string printed;
  };
  const Step steps[] = {
      {"a\r\nb", "===== c1: Errors =====\na\nb\n"},
      {"a\r\nb\r\nc", "c\n"},
      {"b\r\nc\r\nd\r\n\r\ne", "d\n\ne\n"},
      {"b\r\nc\r\nd\r\n\r\ne", ""},
      {"fresh", "===== c1: Errors =====\nfresh\n"},
  };
  for (const auto& s : steps) {
    auto at = mark();
    ASSERT_TRUE(backend_->set_text(*id, s.text).ok());
    EXPECT_EQ(since(at), s.printed) << s.text;
    EXPECT_EQ(backend_->text_length(*id), s.text.size());
    EXPECT_EQ(backend_->selection(*id), (TextSelection{s.text.size(), s.text.size()})) << "the reader follows the end";
  }
}

TEST_F(ConsoleTrayTest, TypedCloseDestroysTheViewer) {
  make(true);
  auto id = backend_->create_viewer("Errors");
  ASSERT_TRUE(id.ok());
  type("c" + std::to_string(*id) + "\n5\n");
  ASSERT_TRUE(backend_->run_message_loop().ok());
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
