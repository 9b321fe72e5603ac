// A stand-in for the monitor program in the apply script's tests. Installed as <folder>/monitor:
// it records each start as <folder>/started-<pid> (its flag, or "none"), and when started as the
// new version ("--monitor-update-restarted") behaves as <folder>/new-behavior says:
//   confirm  writes the health marker through the program's own confirm_update_health, with the
//            version in <folder>/new-version, then runs on;
//   wrong    writes a health marker with the wrong token, then exits after a second;
//   exit     (or no file) exits at once with status 3.
// Any other start runs until it is killed.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "auto_update/auto_update.h"
#include "common/env.h"

namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void run_on() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string flag = argc > 1 ? argv[1] : "none";
  const bool has_health = monitor::env::is_set("MONITOR_UPDATE_HEALTH_FILE");
  std::ofstream(folder / ("started-" + std::to_string(::getpid()))) << flag << (has_health ? " health" : "");
  if (flag != "--monitor-update-restarted") run_on();

  const std::string behavior = read(folder / "new-behavior");
  if (behavior == "confirm") {
    monitor::confirm_update_health(read(folder / "new-version"));
    run_on();
  }
  if (behavior == "wrong") {
    if (auto marker = monitor::env::get("MONITOR_UPDATE_HEALTH_FILE")) {
      std::ofstream(*marker) << read(folder / "new-version") << "|00000000000000000000000000000000";
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 3;
}
