// The update checker: the body of the thread "monitor-auto-update" and one update attempt. An
// attempt writes the check script into a fresh staging folder, runs it, and when it staged a
// verified newer executable starts the apply script and waits for it to be ready; the program
// then shuts down and the helper replaces the executable.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auto_update/update_scripts.h"
#include "common/clock.h"
#include "common/result.h"

namespace monitor::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kFirstCheckDelayAfterUpdate{3600};
inline constexpr std::chrono::seconds kCheckInterval{3600};
inline constexpr std::chrono::milliseconds kWaitSlice{250};
// The check script ends itself after five minutes and fifteen more seconds at most; past this
// it is stopped.
inline constexpr std::chrono::minutes kCheckHardLimit{8};
inline constexpr std::chrono::seconds kHelperReadyLimit{20};
inline constexpr std::chrono::milliseconds kHelperPoll{100};
inline constexpr std::size_t kCheckErrorCharacters = 1200;

// Everything one update thread works with.
struct UpdaterSetup {
  std::filesystem::path executable;  // the running executable
  std::string version;               // this build's version, "0.1.1"
  std::string feed_host;
  UpdateScripts scripts;
  Clock& clock;
  const std::atomic<bool>& exit_flag;  // exit_requested
  std::atomic<bool>& restart_flag;     // update_restart_requested
};

// One attempt. True: the helper is ready, restart_flag is set, and the staging folder stays for
// the helper. False: nothing to do now. An error: the attempt failed. Either way but true, the
// staging folder is deleted.
Result<bool> run_update(const UpdaterSetup& setup, const std::atomic<bool>& stop_flag);

// The thread's loop: the first check 30 seconds after the start (an hour after a start that
// follows an update), then one an hour, each due an hour after the previous one began. Ends
// when stop_flag or exit_flag is seen while waiting, or after an attempt that returned true.
void update_check_thread(const UpdaterSetup& setup, const std::shared_ptr<std::atomic<bool>>& stop_flag,
                         bool after_update);

// The environment the scripts get: this process's, without the health variables, without any
// variable whose name holds PASSWORD or ends in _URL, and without any whose value holds a
// password setting or a URL with user information; with the feed host setting.
std::vector<std::string> script_environment(std::string_view feed_host);

}  // namespace monitor::update
