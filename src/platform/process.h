// Child processes: started without a shell from a program path, an argument list and a whole
// environment of the caller's choosing, standard input on the null device, in a session of their
// own (so a terminal's signals never reach them and a stop reaches everything they started).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace monitor::platform {

struct ProcessOptions {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // after the program's own name
  std::vector<std::string> environment;  // "NAME=VALUE" entries: the child's whole environment
  std::filesystem::path working_directory;  // empty: the caller's
  bool capture_output = false;           // standard output and error to pipes, else the null device
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // its exit code, when it exited
  std::optional<int> signal;  // the signal that ended it, otherwise
  bool success() const { return code && *code == 0; }
  // "exit status: 1" or "signal: 9".
  std::string describe() const;
};

// A started child. Dropping the object neither stops nor waits for the child, which may outlive
// this process.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // None while the child runs; how it ended once it has (the child is then reaped).
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended.
  Result<ExitStatus> wait();
  // Ends the child and everything in its session at once (SIGKILL to its process group; on
  // Windows the job object that holds it and what it started).
  void kill();

 private:
  friend Result<ChildProcess> spawn_process(const ProcessOptions& options);
  friend struct ProcessOutputReader;
#ifdef _WIN32
  // The process, the job that holds it and what it starts, and the pipe ends of a child started
  // with capture_output (else null); Win32 handles.
  ChildProcess(int pid, void* process, void* job, void* out, void* err)
      : pid_(pid), process_(process), job_(job), out_(out), err_(err) {}
  int pid_;
  void* process_;
  void* job_;
  void* out_;
  void* err_;
#else
  ChildProcess(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  int pid_;
  int out_fd_;  // pipe ends of a child started with capture_output, else -1
  int err_fd_;
#endif
  std::optional<ExitStatus> ended_;
};

// The operating system's error when the child cannot be started.
Result<ChildProcess> spawn_process(const ProcessOptions& options);

struct ProcessOutput {
  ExitStatus status;
  std::string standard_output;  // at most kMaxCapturedOutput bytes of each; the rest is dropped
  std::string standard_error;
  bool stopped = false;         // give_up asked for the child to be ended
};

inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024;

// Starts the child with its output captured and waits for it to end, reading both pipes as it
// runs. give_up is asked about every 100 ms; when it answers true the child's session is killed.
Result<ProcessOutput> run_process(ProcessOptions options, const std::function<bool()>& give_up);

// This process's id.
int current_process_id();

}  // namespace monitor::platform
