#include "platform/console_tray.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <utility>
#include <vector>
#include <system_error>

#include "common/os_error.h"
#include "platform/console_viewer_text.h"

namespace monitor::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The write end of the live tray's wake pipe, for the signal handler.
std::atomic<int> g_signal_fd{-1};

extern "C" void on_stop_signal_received(int) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char byte = 'S';
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::size_t> parse_number(std::string_view s) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A choice that names a viewer window: "c2" closes window 2, "v2" shows its whole text.
std::optional<std::pair<char, WindowId>> window_command(std::string_view line) {
  if (line.size() < 2 || (line[0] != 'c' && line[0] != 'v')) return std::nullopt;
  auto id = parse_number(line.substr(1));
  if (!id) return std::nullopt;
  return std::pair<char, WindowId>{line[0], *id};
}

constexpr std::string_view kPrompt = "monitor> ";
// How much of a viewer's newest line a change note shows.
constexpr std::size_t kNewestShown = 36;

class ConsoleTray final : public TrayBackend {
 public:
  explicit ConsoleTray(ConsoleTrayOptions options) : options_(options) {
    interactive_ = options_.interactive.value_or(::isatty(options_.input_fd) == 1 &&
                                                 ::isatty(options_.output_fd) == 1);
  }

  ~ConsoleTray() override {
    release_signals();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  Status create_tray(TrayEvents& events) override {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      return Error("pipe2 failed: " + os_error_text(errno));
    }
    if (options_.handle_signals) {
      if (Status installed = install_signals(); !installed) return installed;
    }
    events_ = &events;
    tray_alive_ = true;
    return ok_status();
  }

  Status run_message_loop() override {
    if (interactive_) {
      events_->on_menu_request();
      prompt();
    }
    while (!quit_) {
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {options_.input_fd, POLLIN, 0}};
      nfds_t count = reading_input() ? 2 : 1;
      int r = ::poll(fds, count, poll_timeout_ms());
      if (r < 0) {
        if (errno == EINTR) continue;
        int code = errno;
        destroy_tray();
        return Error("poll failed: " + os_error_text(code));
      }
      if (fds[0].revents & POLLIN) {
        if (drain_wake_pipe()) events_->on_stop_signal();
      }
      if (!quit_ && count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        read_input();
        std::string line;
        while (!quit_ && take_line(line)) handle_line(line);
      }
      if (!quit_) fire_due_timers();
    }
    return ok_status();
  }

  void remove_icon() override {}

  void destroy_tray() override {
    if (!tray_alive_) return;
    std::vector<WindowId> ids;
    for (const auto& [id, viewer] : viewers_) ids.push_back(id);
    for (WindowId id : ids) destroy_viewer(id);
    tray_alive_ = false;
    quit_ = true;
    say("Monitor is stopping.\n");
    events_->on_tray_destroyed();
  }

  // A typed number chooses that entry; Enter alone (no choice) shows the menu.
  int track_menu(const std::vector<MenuEntry>& entries) override {
    if (!interactive_) return 0;
    std::string choice = std::exchange(pending_choice_, std::string());
    if (choice.empty()) {
      print_menu(entries);
      return 0;
    }
    if (auto n = parse_number(choice)) {
      std::size_t number = 0;
      for (const auto& entry : entries) {
        if (!is_numbered(entry) || ++number != *n) continue;
        if (!entry.greyed) return entry.command;
        say("\"" + entry.text + "\" is not available" + (entry.hint.empty() ? " now" : ": " + entry.hint) + ".\n");
        return 0;
      }
    }
    say("There is no menu entry \"" + choice + "\"; Enter alone shows the menu.\n");
    return 0;
  }

  void message_box(std::string_view text, BoxIcon icon) override {
    say(std::string(icon == BoxIcon::error ? "[Monitor - error] " : "[Monitor] ") + to_terminal_lines(text) + "\n");
  }

  SaveAsOutcome save_as(const SaveAsDialog& dialog) override {
    if (!interactive_) return {};
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    say(dialog.title + "\n");
    if (!ec) say("A file name without a folder is saved in " + here.string() + "\n");
    for (;;) {
      say("File name [" + dialog.default_name + "] (a single - cancels): ");
      auto answer = read_line_blocking();
      if (!answer || *answer == "-") {
        say("Nothing saved.\n");
        return {};
      }
      std::filesystem::path path(answer->empty() ? dialog.default_name : *answer);
      if (!path.has_extension() && !dialog.default_extension.empty()) path += "." + dialog.default_extension;
      // Like the Save As dialog, hand back the full path, so that messages name the file exactly.
      if (auto full = std::filesystem::absolute(path, ec); !ec) path = full.lexically_normal();
      auto parent = path.parent_path();
      if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        say("The folder " + parent.string() + " does not exist.\n");
        continue;
      }
      if (std::filesystem::is_directory(path, ec)) {
        say(path.string() + " is a folder.\n");
        continue;
      }
      if (std::filesystem::exists(path, ec)) {
        say(path.string() + " already exists. Replace it? [y/N] ");
        auto yes = read_line_blocking();
        if (!yes) {
          say("Nothing saved.\n");
          return {};
        }
        if (*yes != "y" && *yes != "Y" && *yes != "yes") continue;
      }
      return SaveAsOutcome{path, 0};
    }
  }

  Result<WindowId> create_viewer(std::string_view title) override {
    WindowId id = ++last_id_;
    viewers_[id].title = std::string(title);
    const std::string n = std::to_string(id);
    say("Opened window c" + n + ": " + std::string(title) + " (v" + n + " shows its whole text, c" + n +
        " closes it)\n");
    return id;
  }

  bool is_window(WindowId viewer) override { return viewers_.count(viewer) != 0; }

  void restore_and_raise(WindowId viewer) override {
    auto it = viewers_.find(viewer);
    if (it == viewers_.end()) return;
    print_whole(viewer, it->second);
  }

  void bring_to_front(WindowId) override {}

  void destroy_viewer(WindowId viewer) override {
    auto it = viewers_.find(viewer);
    if (it == viewers_.end()) return;
    say("Closed window c" + std::to_string(viewer) + ": " + it->second.title + "\n");
    viewers_.erase(it);
    events_->on_viewer_destroyed(viewer);
  }

  Status start_timer(WindowId viewer, std::chrono::milliseconds period) override {
    auto it = viewers_.find(viewer);
    if (it == viewers_.end()) return Error("SetTimer failed: no such window");
    it->second.period = std::max(period, std::chrono::milliseconds(1));
    it->second.next_tick = SteadyClock::now() + it->second.period;
    return ok_status();
  }

  void stop_timer(WindowId viewer) override {
    if (auto it = viewers_.find(viewer); it != viewers_.end()) it->second.period = {};
  }

  // The reader of a console viewer always follows the end of its text.
  TextSelection selection(WindowId viewer) override {
    auto n = text_length(viewer);
    return {n, n};
  }
  std::size_t text_length(WindowId viewer) override {
    auto it = viewers_.find(viewer);
    return it == viewers_.end() ? 0 : it->second.text.size();
  }
  std::size_t first_visible_line(WindowId) override { return 0; }

  // The first text is shown whole; a change only as one line, so that the menu stays in view.
  Status set_text(WindowId viewer, std::string_view text) override {
    auto it = viewers_.find(viewer);
    if (it == viewers_.end()) return Error("no such window");
    Viewer& v = it->second;
    std::string before = std::exchange(v.text, std::string(text));
    if (!v.shown) {
      print_whole(viewer, v);
    } else if (before != text) {
      const ViewerChange change = describe_viewer_change(before, text, kNewestShown);
      const std::string n = std::to_string(viewer);
      std::string what = change.new_lines == 0   ? std::string("text changed")
                         : change.new_lines == 1 ? std::string("1 new line")
                                                 : std::to_string(change.new_lines) + " new lines";
      note("[c" + n + "] " + what + ", last: " + change.newest + " (v" + n + " shows all)\n");
    }
    return ok_status();
  }

  void set_selection(WindowId, TextSelection) override {}
  void scroll_caret(WindowId) override {}
  void scroll_lines(WindowId, std::ptrdiff_t) override {}

 private:
  struct Viewer {
    std::string title;
    std::string text;
    bool shown = false;
    std::chrono::milliseconds period{0};  // 0: no timer
    SteadyClock::time_point next_tick{};
  };

  static bool is_numbered(const MenuEntry& entry) { return !entry.separator && !entry.status; }

  bool reading_input() const { return interactive_ && !input_closed_; }

  void say(std::string_view text) {
    if (!interactive_) return;
    prompt_shown_ = false;
    while (!text.empty()) {
      auto n = ::write(options_.output_fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Asks for the next choice, while input can still be read.
  void prompt() {
    if (quit_ || !reading_input()) return;
    say(kPrompt);
    prompt_shown_ = true;
  }

  // Something that happened on its own (not in answer to a typed line): it starts on a line of its
  // own and the prompt follows it again.
  void note(std::string_view text) {
    if (handling_line_) {
      say(text);
      return;
    }
    if (prompt_shown_) say("\n");
    say(text);
    prompt();
  }

  void print_whole(WindowId id, Viewer& v) {
    v.shown = true;
    say("===== c" + std::to_string(id) + ": " + v.title + " =====\n" + to_terminal_lines(v.text) + "\n" +
        "===== end of c" + std::to_string(id) + " =====\n");
  }

  void print_menu(const std::vector<MenuEntry>& entries) {
    std::string heading = "Monitor menu";
    std::string body;
    std::size_t number = 0;
    for (const auto& entry : entries) {
      if (entry.status) {
        heading += " - " + entry.text;
      } else if (entry.separator) {
        if (number > 0) body += "   ----\n";
      } else {
        body += "   " + std::to_string(++number) + "  " + entry.text;
        if (entry.greyed) body += entry.hint.empty() ? "   (not available)" : "   (not available: " + entry.hint + ")";
        body += "\n";
      }
    }
    for (const auto& [id, viewer] : viewers_) {
      const std::string n = std::to_string(id);
      body += "   v" + n + " Show the whole text of " + viewer.title + "\n";
      body += "   c" + n + " Close " + viewer.title + "\n";
    }
    say("\n" + heading + "\n" + body + "Type a number or command and press Enter; Enter alone shows this menu.\n");
  }

  int poll_timeout_ms() const {
    std::optional<SteadyClock::time_point> next;
    for (const auto& [id, v] : viewers_) {
      if (v.period.count() == 0) continue;
      if (!next || v.next_tick < *next) next = v.next_tick;
    }
    if (!next) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
  }

  void fire_due_timers() {
    auto now = SteadyClock::now();
    std::vector<WindowId> due;
    for (auto& [id, v] : viewers_) {
      if (v.period.count() == 0 || v.next_tick > now) continue;
      v.next_tick += v.period;
      if (v.next_tick <= now) v.next_tick = now + v.period;
      due.push_back(id);
    }
    for (WindowId id : due) {
      if (quit_) return;
      if (viewers_.count(id)) events_->on_viewer_timer(id);
    }
  }

  // True when a stop signal arrived.
  bool drain_wake_pipe() {
    bool stop = false;
    char buf[64];
    for (;;) {
      auto n = ::read(wake_[0], buf, sizeof buf);
      if (n <= 0) break;
      if (std::find(buf, buf + n, 'S') != buf + n) stop = true;
    }
    return stop;
  }

  void read_input() {
    char buf[4096];
    auto n = ::read(options_.input_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      input_closed_ = true;
      say("\nInput has ended, so this menu takes no more choices. Monitor keeps running; Ctrl-C or SIGTERM stops "
          "it.\n");
      return;
    }
    prompt_shown_ = false;  // the terminal echoed what was typed, line end included
    input_.append(buf, static_cast<std::size_t>(n));
  }

  bool take_line(std::string& line) {
    auto end = input_.find('\n');
    if (end == std::string::npos) return false;
    line = std::string(trim(std::string_view(input_).substr(0, end)));
    input_.erase(0, end + 1);
    return true;
  }

  // The next typed line; none at the end of input or when a stop signal is waiting (it stays in
  // the wake pipe for the message loop).
  std::optional<std::string> read_line_blocking() {
    std::string line;
    for (;;) {
      if (take_line(line)) return line;
      if (!reading_input()) return std::nullopt;
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {options_.input_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (fds[0].revents & POLLIN) return std::nullopt;
      read_input();
    }
  }

  void handle_line(const std::string& line) {
    handling_line_ = true;
    auto window = window_command(line);
    auto it = window ? viewers_.find(window->second) : viewers_.end();
    if (it != viewers_.end() && window->first == 'c') {
      destroy_viewer(it->first);
    } else if (it != viewers_.end()) {
      print_whole(it->first, it->second);
    } else {
      pending_choice_ = line;
      events_->on_menu_request();
      pending_choice_.clear();
    }
    handling_line_ = false;
    prompt();
  }

  Status install_signals() {
    g_signal_fd.store(wake_[1]);
    struct sigaction action {};
    action.sa_handler = on_stop_signal_received;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed console (SIGHUP) is Exit too, unless the process was started to ignore it (nohup).
    struct sigaction inherited_hup {};
    const bool hup = ::sigaction(SIGHUP, nullptr, &inherited_hup) == 0 && inherited_hup.sa_handler != SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      if (signal == SIGHUP && !hup) continue;
      struct sigaction old {};
      if (::sigaction(signal, &action, &old) != 0) {
        int code = errno;
        release_signals();
        return Error("sigaction failed: " + os_error_text(code));
      }
      installed_.emplace_back(signal, old);
    }
    return ok_status();
  }

  void release_signals() {
    for (const auto& [signal, old] : installed_) ::sigaction(signal, &old, nullptr);
    installed_.clear();
    int expected = wake_[1];
    if (expected >= 0) g_signal_fd.compare_exchange_strong(expected, -1);
  }

  ConsoleTrayOptions options_;
  bool interactive_ = false;
  int wake_[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> installed_;  // our signals and their handlers before
  TrayEvents* events_ = nullptr;
  bool tray_alive_ = false;
  bool quit_ = false;
  bool input_closed_ = false;
  bool handling_line_ = false;
  bool prompt_shown_ = false;  // the prompt is the last thing on the terminal
  std::string input_;
  std::string pending_choice_;
  std::map<WindowId, Viewer> viewers_;
  WindowId last_id_ = 0;
};

}  // namespace

std::unique_ptr<TrayBackend> make_console_tray(ConsoleTrayOptions options) {
  return std::make_unique<ConsoleTray>(options);
}

}  // namespace monitor::platform
