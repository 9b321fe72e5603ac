#include "update_test_kit.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace monitor::testing::update {

TempDir::TempDir(const std::string& tag)
    : path_(fs::temp_directory_path() / ("monitor-" + tag + "-" + std::to_string(::getpid()))) {
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  // A /proc file of a process that ends while it is read fails the read (ESRCH), which the
  // stream reports by throwing: such a file reads as empty.
  try {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(path, perms);
}

std::string sha256_hex(const std::string& bytes, bool upper_case) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0xF];
  }
  return hex;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

std::optional<int> parent_of(const fs::path& proc_entry) {
  const std::string stat = read_file(proc_entry / "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  // After the command name: the state, then the parent's id.
  std::size_t pos = stat.find(' ', close + 2);
  if (pos == std::string::npos) return std::nullopt;
  return std::atoi(stat.c_str() + pos + 1);
}

std::vector<int> children() {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(entry.path()) == ::getpid()) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

std::string command_line_of(int pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

std::vector<int> children_with(const std::string& text) {
  std::vector<int> found;
  for (int pid : children()) {
    if (command_line_of(pid).find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

void end_children() {
  for (int round = 0; round < 20; ++round) {
    const std::vector<int> pids = children();
    if (pids.empty()) return;
    for (int pid : pids) ::kill(pid, SIGKILL);
    for (int pid : pids) ::waitpid(pid, nullptr, 0);
  }
}

std::string feed_network_missing() {
  if (::geteuid() != 0) return "needs root for network namespaces";
  for (const char* tool : {"ip", "curl", "jq", "sha256sum"}) {
    if (!netns::have_command(tool)) return std::string("needs ") + tool;
  }
  return "";
}

FeedNetwork::FeedNetwork(const std::string& tag) : dir_("feed-" + tag) {
  net_ = std::make_unique<netns::NamespacePair>(tag, "10.233");
  if (!net_->ok()) {
    problem_ = "could not set up the network namespaces";
    return;
  }
  auto pki = https::make_test_pki(dir_.path(), kFeedHost);
  if (!pki) {
    problem_ = pki.error().display();
    return;
  }
  pki_ = *pki;
  // `ip netns exec` mounts the files of /etc/netns/<namespace> over those of /etc.
  etc_dir_ = fs::path("/etc/netns") / net_->client_ns();
  fs::create_directories(etc_dir_);
  write_file(etc_dir_ / "hosts", "127.0.0.1 localhost\n" + net_->server_ip() + " " + kFeedHost + "\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::optional<Result<std::unique_ptr<https::HttpsServer>>> started;
  std::thread([&] {
    if (netns::enter_namespace(net_->server_ns())) {
      started.emplace(https::HttpsServer::start(pki_, net_->server_ip(), 443));
    } else {
      started.emplace(Error("could not enter the server namespace"));
    }
  }).join();
  if (!*started) {
    problem_ = started->error().display();
    return;
  }
  server_ = std::move(**started);
}

FeedNetwork::~FeedNetwork() {
  server_.reset();
  if (!etc_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(etc_dir_, ignored);
  }
}

std::string FeedNetwork::url(const std::string& path) { return std::string("https://") + kFeedHost + path; }

platform::ProcessOptions FeedNetwork::in_client(const std::string& program, const std::vector<std::string>& arguments,
                                                std::vector<std::string> extra_environment) const {
  platform::ProcessOptions options;
  options.program = "/usr/bin/env";
  options.arguments = {"ip", "netns", "exec", net_->client_ns(), program};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                         std::string("MONITOR_UPDATE_FEED_HOST=") + kFeedHost,
                         "CURL_CA_BUNDLE=" + pki_.ca_certificate.string()};
  options.environment.insert(options.environment.end(), extra_environment.begin(), extra_environment.end());
  return options;
}

}  // namespace monitor::testing::update
