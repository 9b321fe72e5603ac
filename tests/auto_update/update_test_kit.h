// Shared pieces of the self-update tests: temporary folders, the processes the tests leave
// behind, and the update feed network (two namespaces, an HTTPS server with a test CA on port
// 443 of the server end, the feed host mapped to it in the client namespace's hosts file).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/https/https_server.h"
#include "support/https/test_pki.h"
#include "support/netns/namespace_pair.h"

namespace monitor::testing::update {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline constexpr fs::perms kExecutablePerms = fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                    fs::perms::owner_write);

// The SHA-256 of the bytes in hexadecimal.
std::string sha256_hex(const std::string& bytes, bool upper_case = false);

// Polls every 20 ms, never longer than the limit, until the condition holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Makes this process the reaper of the processes its children leave behind (the update helper
// outlives the program that started it, and the helper's programs outlive the helper).
void become_subreaper();
// Kills every child of this process, by its id, and reaps it, until none is left.
void end_children();
// The ids of this process's children whose command line contains the text.
std::vector<int> children_with(const std::string& text);
// The command line of a process, its arguments joined by spaces.
std::string command_line_of(int pid);

inline constexpr const char* kFeedHost = "updates.monitor.test";

class FeedNetwork {
 public:
  // tag: at most four letters, names the namespaces.
  explicit FeedNetwork(const std::string& tag);
  ~FeedNetwork();
  FeedNetwork(const FeedNetwork&) = delete;
  FeedNetwork& operator=(const FeedNetwork&) = delete;

  // Empty when everything is up; otherwise what failed.
  const std::string& problem() const { return problem_; }
  https::HttpsServer& server() { return *server_; }
  const netns::NamespacePair& net() const { return *net_; }
  const fs::path& ca_file() const { return pki_.ca_certificate; }
  // "https://updates.monitor.test" followed by the path.
  static std::string url(const std::string& path);

  // A run of the program inside the client namespace, with an environment that trusts the test
  // CA and names the feed host.
  platform::ProcessOptions in_client(const std::string& program, const std::vector<std::string>& arguments,
                                     std::vector<std::string> extra_environment = {}) const;

 private:
  TempDir dir_;
  std::unique_ptr<netns::NamespacePair> net_;
  https::TestPki pki_;
  std::unique_ptr<https::HttpsServer> server_;
  fs::path etc_dir_;
  std::string problem_;
};

// What a test needs before it can build a feed network: root, ip, curl and jq. Empty when all
// are there, else the reason to skip.
std::string feed_network_missing();

}  // namespace monitor::testing::update
