// The capture road as a test or a benchmark sets it up: two network namespaces, a private
// MariaDB with the two order databases and a SQL Server stand-in in the server namespace, and the
// monitor program capturing on the server's veth with a deployment profile that points at them.
// Needs root, iproute2 and a MariaDB server; everything is torn down with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "db/mysql_connection.h"
#include "support/netns/namespace_pair.h"
#include "support/tds/tds_stand_in.h"

namespace monitor::testing::road {

using Rows = std::vector<std::vector<std::string>>;

std::string read_text(const std::filesystem::path& path);

// Polls (never longer than the limit, every `every`) until the condition holds.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Runs the callable on a thread of its own inside the namespace (sockets it makes stay there).
template <class F>
auto inside(const std::string& ns, F f) -> decltype(f()) {
  std::optional<decltype(f())> result;
  std::thread([&] {
    if (netns::enter_namespace(ns)) {
      result.emplace(f());
    } else {
      result.emplace(Error("could not enter the network namespace " + ns));
    }
  }).join();
  return std::move(*result);
}

// Rows of a query as texts ("NULL" for NULL); empty when it fails (a table not made yet).
Rows rows_of(MysqlConnection& conn, const std::string& sql);

// A temporary folder, removed with everything in it.
struct TempDir {
  explicit TempDir(const std::string& stem);
  ~TempDir();
  std::filesystem::path path;
};

// A private MariaDB started by the project's script inside a namespace, on port 3306 of the
// loopback and of one more address; stopped, with its data removed, when the object goes away.
class NamespaceMariadb {
 public:
  NamespaceMariadb(const netns::NamespacePair& net, const std::filesystem::path& state);
  ~NamespaceMariadb();
  bool started() const { return started_ && env_.count("MONITOR_TEST_MYSQL_URL"); }
  const std::string& output() const { return output_; }
  std::string get(const std::string& name) const;

 private:
  std::filesystem::path state_;
  std::string output_;
  bool started_ = false;
  std::map<std::string, std::string> env_;
};

// The monitor program running in a namespace, its standard error in a file; killed when the
// object goes away while it still runs.
class MonitorInNamespace {
 public:
  MonitorInNamespace(const std::string& binary, const std::string& ns, const std::filesystem::path& dir);
  ~MonitorInNamespace();
  bool running();
  // The program itself runs, has taken over SIGTERM and holds a packet socket with its capture
  // filter installed (capture is live: what arrives from now on is kept for it).
  bool capturing(const netns::NamespacePair& net);
  // Sends SIGTERM and waits (bounded) for the end; the exit status, or -1 when it did not end.
  int terminate();
  std::string stderr_text() const { return read_text(stderr_path_); }
  int pid() const { return pid_; }

 private:
  std::filesystem::path stderr_path_;
  int pid_ = -1;
  int exit_status_ = -1;
};

// Why the road cannot be set up on this machine (no root, a missing tool); none when it can.
std::optional<std::string> missing_requirements();

// The whole road. `tag` and `first_octets` name the namespaces (see NamespacePair).
class CaptureRoad {
 public:
  static Result<std::unique_ptr<CaptureRoad>> start(const std::string& tag, const std::string& first_octets,
                                                    const std::string& monitor_binary);
  ~CaptureRoad();

  // Sends the batches in one session of FreeTDS's tsql from the client namespace; its exit status.
  int send_batches(const std::vector<std::string>& batches, int timeout_seconds = 20);
  Rows rows(const std::string& sql) { return rows_of(*db_, sql); }

  netns::NamespacePair& net() { return *net_; }
  tds::TdsStandIn& stand_in() { return *stand_in_; }
  MonitorInNamespace& monitor() { return *monitor_; }
  MysqlConnection& db() { return *db_; }
  const std::filesystem::path& dir() const { return dir_->path; }
  // The store day when the program started.
  const std::string& day_at_start() const { return day_at_start_; }

 private:
  CaptureRoad() = default;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<netns::NamespacePair> net_;
  std::unique_ptr<NamespaceMariadb> mariadb_;
  std::unique_ptr<MysqlConnection> db_;
  std::unique_ptr<tds::TdsStandIn> stand_in_;
  std::unique_ptr<MonitorInNamespace> monitor_;
  std::string day_at_start_;
};

}  // namespace monitor::testing::road
