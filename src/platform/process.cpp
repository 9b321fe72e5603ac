#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_output_reader.h"

namespace monitor::platform {
namespace {

// Closes the descriptors it holds when it goes away.
struct Fds {
  int fd[4] = {-1, -1, -1, -1};  // stdout read, stdout write, stderr read, stderr write
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int release(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_), ended_(other.ended_) {
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (ended_) return ended_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Error::from_errno();
  if (r == 0) return std::optional<ExitStatus>{};
  ended_ = status_of(raw);
  return ended_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (ended_) return *ended_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Error::from_errno();
  ended_ = status_of(raw);
  return *ended_;
}

void ChildProcess::kill() {
  // Once reaped, the id may belong to someone else: only a child not yet waited for is signalled.
  if (pid_ > 0 && !ended_) ::kill(-pid_, SIGKILL);
}

Result<ChildProcess> spawn_process(const ProcessOptions& options) {
  SpawnSetup setup;
  Fds fds;
  auto& actions = setup.actions_;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    if (::pipe2(fds.fd, O_CLOEXEC) != 0 || ::pipe2(fds.fd + 2, O_CLOEXEC) != 0) return Error::from_errno();
    ::posix_spawn_file_actions_adddup2(&actions, fds.fd[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, fds.fd[3], 2);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Nothing else of this process (sockets, capture handles, files) reaches the child.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.working_directory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }

  // A session of its own, no blocked signals, and the default action for the signals this
  // program ignores or handles itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, s);
  ::posix_spawnattr_setsigmask(&setup.attr_, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = options.program.string();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> args = options.arguments;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = options.environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int rc = ::posix_spawn(&pid, program.c_str(), &actions, &setup.attr_, argv.data(), envp.data()); rc != 0) {
    return Error::from_os(rc);
  }
  return ChildProcess(pid, fds.release(0), fds.release(2));
}

bool ProcessOutputReader::pump(int wait_ms) {
  pollfd fds[2];
  std::string* texts[2];
  int* owners[2];
  nfds_t count = 0;
  for (auto [fd, text] : {std::pair{&child.out_fd_, &output.standard_output}, {&child.err_fd_, &output.standard_error}}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    texts[count] = text;
    owners[count++] = fd;
  }
  if (count == 0) {
    if (wait_ms > 0) ::poll(nullptr, 0, wait_ms);
    return false;
  }
  if (::poll(fds, count, wait_ms) <= 0) return false;
  bool progress = false;
  for (nfds_t i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[16384];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    progress = true;
    if (n <= 0) {
      ::close(*owners[i]);
      *owners[i] = -1;
      continue;
    }
    keep(*texts[i], buffer, static_cast<std::size_t>(n));
  }
  return progress;
}

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace monitor::platform
