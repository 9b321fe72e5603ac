#include "auto_update/update_checker.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "auto_update/text_file.h"
#include "auto_update/update_result.h"
#include "auto_update/update_settings.h"
#include "common/env.h"
#include "common/text.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "diagnostics/redact.h"
#include "platform/process.h"

namespace monitor::update {
namespace {

namespace fs = std::filesystem;

// Deletes the staging folder with everything in it, ignoring failures, unless kept.
class StageFolder {
 public:
  explicit StageFolder(fs::path path) : path_(std::move(path)) {}
  ~StageFolder() {
    if (keep_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

bool name_is_secret(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.find("password") != std::string::npos || lower == "url" || lower.ends_with("_url");
}

// A URL with user information: "scheme://user@host" or "scheme://user:password@host".
bool holds_credentials_url(std::string_view value) {
  for (std::size_t at = value.find("://"); at != std::string_view::npos; at = value.find("://", at + 3)) {
    const std::string_view rest = value.substr(at + 3);
    const std::size_t end = rest.find_first_of("/?#");
    if (rest.substr(0, end).find('@') != std::string_view::npos) return true;
  }
  return false;
}

// Writes one script into the staging folder and prepares its run with the given parameters.
Result<platform::ProcessOptions> prepare_script(const UpdaterSetup& setup, const fs::path& stage, std::string_view name,
                                                std::string_view text, const std::vector<std::string>& parameters) {
  const fs::path script = stage / name;
  if (Status written = write_text_file(script, text, O_EXCL); !written) return std::move(written).error();
  auto command = script_command(script);
  if (!command) return std::move(command).error();
  platform::ProcessOptions options;
  options.program = command->program;
  options.arguments = command->arguments;
  options.arguments.insert(options.arguments.end(), parameters.begin(), parameters.end());
  options.environment = script_environment(setup.feed_host);
  options.working_directory = setup.executable.parent_path();
  return options;
}

// The check script's failure as the thread logs it: the first 1200 characters of its standard
// error, or its exit status when it wrote nothing.
std::string check_failure_text(const platform::ProcessOutput& output) {
  const std::string text = decode_utf8_lossy(output.standard_error);
  std::string cut(cut_code_points(text, kCheckErrorCharacters).text);
  while (!cut.empty() && (cut.back() == '\n' || cut.back() == '\r' || cut.back() == ' ' || cut.back() == '\t')) {
    cut.pop_back();
  }
  if (cut.empty()) return "update check failed with " + output.status.describe();
  return cut;
}

// Runs the check script to its end. Its result, or the attempt's error.
Result<UpdateResult> run_check(const UpdaterSetup& setup, const fs::path& stage) {
  const std::string url = feed_url(setup.feed_host);
  auto options = prepare_script(setup, stage, setup.scripts.check_name, setup.scripts.check_text,
                                {"-FeedUrl", url, "-CurrentVersion", setup.version, "-StageDirectory", stage.string()});
  if (!options) return std::move(options).error();
  record_debug_event([&] { return debug_events::update_checking(url, setup.version); });
  const Clock::Steady hard_limit = setup.clock.steady_now() + kCheckHardLimit;
  auto output = platform::run_process(*options, [&] { return setup.clock.steady_now() >= hard_limit; });
  if (!output) return Error("could not run update check: " + output.error().display());
  if (output->stopped) {
    return Error("update check did not finish within " + std::to_string(kCheckHardLimit.count()) +
                 " minutes and was stopped");
  }
  if (!output->status.success()) return Error(check_failure_text(*output));
  auto result = parse_update_result(output->standard_output);
  if (!result) return Error("invalid update-check result: " + result.error().display());
  return result;
}

// Starts the apply script and waits for its readiness marker. True once it is ready.
Result<bool> start_helper(const UpdaterSetup& setup, const fs::path& stage, const std::string& version,
                          const std::string& sha256) {
  auto options = prepare_script(setup, stage, setup.scripts.apply_name, setup.scripts.apply_text,
                                {"-ParentId", std::to_string(platform::current_process_id()), "-TargetPath",
                                 setup.executable.string(), "-StageDirectory", stage.string(), "-ExpectedVersion",
                                 version, "-ExpectedHash", sha256});
  if (!options) return std::move(options).error();
  auto helper = platform::spawn_process(*options);
  if (!helper) return Error("could not start update helper: " + helper.error().display());

  const fs::path ready = stage / kReadyMarker;
  const Clock::Steady deadline = setup.clock.steady_now() + kHelperReadyLimit;
  for (;;) {
    std::error_code ec;
    if (fs::exists(ready, ec)) {
      record_debug_event([&] { return debug_events::update_downloaded(version); });
      setup.restart_flag.store(true);
      return true;  // the helper keeps running after this process ends
    }
    auto ended = helper->try_wait();
    if (!ended) return Error("could not observe update helper: " + ended.error().display());
    if (*ended) return Error("update helper exited before replacement: " + (*ended)->describe());
    if (setup.clock.steady_now() >= deadline) {
      helper->kill();
      (void)helper->wait();
      return Error("update helper did not become ready; existing executable was retained");
    }
    setup.clock.sleep_for(kHelperPoll);
  }
}

Result<bool> attempt(const UpdaterSetup& setup, const std::atomic<bool>& stop_flag, const fs::path& stage) {
  auto result = run_check(setup, stage);
  if (!result) return std::move(result).error();
  if (!result->available || stop_flag.load() || setup.exit_flag.load()) {
    record_debug_event([] { return std::string(debug_events::kUpdateNoneScheduled); });
    return false;
  }
  if (!result->version) return Error("update version is missing");
  if (!result->sha256) return Error("update checksum is missing");
  // Both reach the helper's command line: only whole, plain texts go there.
  if (!is_update_version(*result->version)) return Error("update version is invalid");
  if (!is_sha256_hex(*result->sha256)) return Error("update checksum is invalid");
  return start_helper(setup, stage, *result->version, *result->sha256);
}

}  // namespace

std::vector<std::string> script_environment(std::string_view feed_host) {
  const auto secret_forms = current_secret_forms();
  const std::vector<std::string>& secrets = *secret_forms;
  std::vector<std::string> kept;
  for (std::string& entry : env::snapshot()) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string_view name(entry.data(), eq);
    const std::string_view value = std::string_view(entry).substr(eq + 1);
    if (name == kHealthFileVariable || name == kHealthTokenVariable || name == kFeedHostSetting) continue;
    if (name_is_secret(name) || holds_credentials_url(value)) continue;
    if (std::any_of(secrets.begin(), secrets.end(),
                    [&](const std::string& s) { return !s.empty() && value.find(s) != std::string_view::npos; })) {
      continue;
    }
    kept.push_back(std::move(entry));
  }
  kept.push_back(std::string(kFeedHostSetting) + "=" + std::string(feed_host));
  return kept;
}

Result<bool> run_update(const UpdaterSetup& setup, const std::atomic<bool>& stop_flag) {
  const fs::path app_dir = setup.executable.parent_path();
  if (app_dir.empty()) return Error("no application directory");
  std::error_code ec;
  const fs::path updates = app_dir / kUpdatesFolder;
  fs::create_directories(updates, ec);
  if (ec) return Error::from_os(ec.value());

  const auto since_epoch = setup.clock.utc_now().time_since_epoch();
  if (since_epoch.count() < 0) return Error("the system clock is set before 1970");
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const fs::path stage_path = updates / (std::string(kStagePrefix) + std::to_string(platform::current_process_id()) +
                                         "-" + std::to_string(nanoseconds));
  if (!fs::create_directory(stage_path, ec)) return Error::from_os(ec ? ec.value() : EEXIST);
  StageFolder stage(stage_path);

  auto restart = attempt(setup, stop_flag, stage.path());
  if (restart && *restart) stage.keep();
  return restart;
}

void update_check_thread(const UpdaterSetup& setup, const std::shared_ptr<std::atomic<bool>>& stop_flag,
                         bool after_update) {
  Clock& clock = setup.clock;
  Clock::Steady due = clock.steady_now() + (after_update ? kFirstCheckDelayAfterUpdate : kFirstCheckDelay);
  for (;;) {
    Clock::Steady now;
    for (;;) {
      if (stop_flag->load() || setup.exit_flag.load()) return;
      now = clock.steady_now();
      if (now >= due) break;
      clock.sleep_for(std::min<Clock::Duration>(due - now, kWaitSlice));
    }
    due = now + kCheckInterval;
    auto restart = run_update(setup, *stop_flag);
    if (!restart) {
      record_error("[UPDATE] " + restart.error().display() + "; monitoring continues and updates will retry in one hour");
    } else if (*restart) {
      return;
    }
  }
}

}  // namespace monitor::update
