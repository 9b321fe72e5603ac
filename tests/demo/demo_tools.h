// Small pieces shared by the demonstration's stand-in programs: their command lines, stopping on
// a signal, files written whole, the deployment profile they take their credentials from.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace monitor::demo {

// "--name value" pairs after the program name; a lone "--flag" holds "". Ends the program with a
// usage line on anything else.
class Arguments {
 public:
  Arguments(int argc, char** argv, const std::string& usage);
  // The value, or the end of the program when it is missing.
  std::string required(const std::string& name) const;
  std::string value_or(const std::string& name, const std::string& fallback) const;
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  const std::string& program() const { return program_; }

 private:
  std::string program_;
  std::map<std::string, std::string> values_;
  std::string usage_;
};

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (call before starting any) and taken
// here instead.
class StopSignals {
 public:
  StopSignals();
  // Waits at most `limit`; true once a stop signal came.
  bool wait(std::chrono::milliseconds limit);
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

std::string read_file(const std::filesystem::path& path);
// Writes through a temporary file and a rename, so readers see the old or the new text whole.
void write_file_atomically(const std::filesystem::path& path, const std::string& bytes);

// The profile at the path, or the end of the program with the profile's error.
DeploymentProfile load_profile_or_exit(const std::filesystem::path& path);

// Prints "{program}: {message}" on standard error and ends the program with status 1.
[[noreturn]] void fail(const std::string& program, const std::string& message);

}  // namespace monitor::demo
