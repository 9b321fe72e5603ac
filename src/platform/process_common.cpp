// What the POSIX and Win32 child-process layers share: the exit status's text and the run of a
// captured child to its end.
#include <algorithm>

#include "platform/process.h"
#include "platform/process_output_reader.h"

namespace monitor::platform {

std::string ExitStatus::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "unknown exit status";
}

void ProcessOutputReader::keep(std::string& text, const char* bytes, std::size_t size) {
  const std::size_t room = kMaxCapturedOutput - std::min(kMaxCapturedOutput, text.size());
  text.append(bytes, std::min(room, size));
}

Result<ProcessOutput> run_process(ProcessOptions options, const std::function<bool()>& give_up) {
  options.capture_output = true;
  auto started = spawn_process(options);
  if (!started) return std::move(started).error();
  ChildProcess& child = *started;
  ProcessOutput output;
  ProcessOutputReader reader{child, output};
  for (;;) {
    reader.pump(100);
    auto ended = child.try_wait();
    if (!ended) return std::move(ended).error();
    if (*ended) {
      output.status = **ended;
      break;
    }
    if (!output.stopped && give_up && give_up()) {
      child.kill();
      output.stopped = true;
    }
  }
  // What the child wrote just before it ended; a descendant that keeps a pipe open is not waited for.
  for (int rounds = 0; rounds < 64 && reader.pump(0); ++rounds) {
  }
  return output;
}

}  // namespace monitor::platform
