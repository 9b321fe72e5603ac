#include "demo/demo_tools.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "settings/deployment_profile.h"

namespace monitor::demo {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Arguments::Arguments(int argc, char** argv, const std::string& usage)
    : program_(std::filesystem::path(argv[0]).filename().string()), usage_(usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--") || arg.size() == 2) fail(program_, "usage: " + usage_);
    if (i + 1 < argc && !std::string(argv[i + 1]).starts_with("--")) {
      values_[arg.substr(2)] = argv[++i];
    } else {
      values_[arg.substr(2)] = "";
    }
  }
}

std::string Arguments::required(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) fail(program_, "--" + name + " is missing; usage: " + usage_);
  return it->second;
}

std::string Arguments::value_or(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

StopSignals::StopSignals() {
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignals::wait(std::chrono::milliseconds limit) {
  if (stopped_) return true;
  const sigset_t set = stop_set();
  timespec timeout{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  if (::sigtimedwait(&set, nullptr, &timeout) > 0) stopped_ = true;
  return stopped_;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, path, ignored);
}

DeploymentProfile load_profile_or_exit(const std::filesystem::path& path) {
  auto profile = load_deployment_profile(path);
  if (!profile) fail("demo", profile.error().display());
  if (!*profile) fail("demo", "no deployment profile at " + path.string());
  return **profile;
}

void fail(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  std::exit(1);
}

}  // namespace monitor::demo
