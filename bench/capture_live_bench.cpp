// The monitor program capturing live in network namespaces, with a private MariaDB and a SQL
// Server stand-in (the capture road of the end-to-end test): its idle cost, how soon a kept-open
// connection's order is in the database, a burst of 2 MiB batches from a real TDS client, and
// what 1,000 idle connections that each sent 2 MiB of ordinary SQL leave it holding.
// The program is MONITOR_BENCH_BINARY when set (to measure another build), else this build's.
// Needs root; each figure is one run, reported as counters.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "support/netns/namespace_pair.h"
#include "support/road/capture_road.h"
#include "support/tds/tds_packets.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::road::CaptureRoad;
using testing::road::eventually;
namespace tds = testing::tds;

testing::road::CaptureRoad* road_or_skip(benchmark::State& state) {
  static std::unique_ptr<CaptureRoad> road;
  static std::string failure;
  if (!road && failure.empty()) {
    if (auto missing = testing::road::missing_requirements()) {
      failure = *missing;
    } else {
      const std::string binary = env::get("MONITOR_BENCH_BINARY").value_or(MONITOR_BINARY);
      auto started = CaptureRoad::start("lbn", "10.234", binary);
      if (started.ok())
        road = std::move(*started);
      else
        failure = started.error().display();
    }
  }
  if (!road) state.SkipWithError(failure.c_str());
  return road.get();
}

// A carry-out order as the POS writes it, after `padding` characters of other SQL.
std::string order_batch(int number, std::size_t padding = 0) {
  const std::string n = std::to_string(number);
  return "SELECT N'" + std::string(padding, 'x') + "'; EXEC dbo.PutOrderXml @xml = N'<order><summary ordernumber=\"" +
         n + "\" displayordernumber=\"" + std::to_string(number % 1000) +
         "\" ordertypecode=\"1\" firstname=\"Zoë\" subtotal=\"7.00\" itemcount=\"1\"/><item orderdetailid=\"" + n +
         "1\" menudefinitionid=\"501\" menuname=\"Pad Thai\" quantity=\"1\" price=\"7.00\" total=\"7.00\"></item>"
         "</order>'";
}

// Port 1433 of the server's veth address.
class ServerAddress {
 public:
  explicit ServerAddress(CaptureRoad& road) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(1433);
    ::inet_pton(AF_INET, road.net().server_ip().c_str(), &address_.sin_addr);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }

 private:
  sockaddr_in address_{};
};
ServerAddress server_address(CaptureRoad& road) { return ServerAddress(road); }

bool saved(CaptureRoad& road, int number) {
  return road.rows("SELECT 1 FROM zarn_orders.orders WHERE order_number = " + std::to_string(number)) ==
         testing::road::Rows{{"1"}};
}

// Nanoseconds of CPU time, and context switches, of one task of the process (its main thread
// when tid == pid) or of all of them.
struct TaskUse {
  double cpu_ns = 0;
  double switches = 0;
};
TaskUse task_use(int pid, std::optional<int> tid) {
  TaskUse use;
  std::vector<std::string> tasks;
  if (tid) {
    tasks.push_back(std::to_string(*tid));
  } else {
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
      tasks.push_back(e.path().filename().string());
  }
  for (const std::string& t : tasks) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + t;
    std::ifstream sched(dir + "/schedstat");
    double ns = 0;
    sched >> ns;
    use.cpu_ns += ns;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        use.switches += std::stod(line.substr(line.find(':') + 1));
  }
  return use;
}

double status_kib(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stod(line.substr(field.size() + 1));
  return 0;
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void BM_LiveIdle(benchmark::State& state) {
  CaptureRoad* road = road_or_skip(state);
  if (!road) return;
  const int pid = road->monitor().pid();
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);  // settled
    const TaskUse main0 = task_use(pid, pid), all0 = task_use(pid, std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const TaskUse main1 = task_use(pid, pid), all1 = task_use(pid, std::nullopt);
    state.counters["capture_thread_cpu_%"] = (main1.cpu_ns - main0.cpu_ns) / 1e9 / seconds * 100;
    state.counters["capture_thread_wakeups/s"] = (main1.switches - main0.switches) / seconds;
    state.counters["process_cpu_%"] = (all1.cpu_ns - all0.cpu_ns) / 1e9 / seconds * 100;
  }
}
BENCHMARK(BM_LiveIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A client that keeps its connection open: pre-login, login, then one order batch at a time.
class KeptOpenClient {
 public:
  explicit KeptOpenClient(CaptureRoad& road) {
    const Status connected = testing::road::inside(road.net().client_ns(), [&]() -> Status {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0 || ::connect(fd_, server_address(road).get(), sizeof(sockaddr_in)) != 0) return Error::from_errno();
      return ok_status();
    });
    if (!connected) return;
    std::string login(36, '\0');
    login[4] = 0x04, login[7] = 0x74;  // TDS 7.4
    ok_ = exchange(0x12, std::string(40, '\0')) && exchange(0x10, login);
  }
  ~KeptOpenClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool batch(std::string_view text) { return exchange(0x01, tds::sql_batch_data(text)); }

 private:
  bool exchange(std::uint8_t type, std::string_view data) {
    tds::Message reply;
    return tds::write_message(fd_, type, data) && tds::read_message(fd_, reply, stop_);
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
};

void BM_LiveKeptOpenLatency(benchmark::State& state) {
  CaptureRoad* road = road_or_skip(state);
  if (!road) return;
  for (auto _ : state) {
    KeptOpenClient client(*road);
    if (!client.ok()) {
      state.SkipWithError("the client could not log in");
      return;
    }
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
      const int number = 200000 + i;
      const auto sent = std::chrono::steady_clock::now();
      if (!client.batch(order_batch(number))) break;
      if (!eventually([&] { return saved(*road, number); }, 5s, 2ms)) continue;
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      std::this_thread::sleep_for(100ms);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["saved_of_20"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.empty() ? -1 : latencies.back();
  }
}
BENCHMARK(BM_LiveKeptOpenLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LiveBurstOfBatches(benchmark::State& state) {
  CaptureRoad* road = road_or_skip(state);
  if (!road) return;
  constexpr int kBatches = 30;
  // About 2 MiB each on the wire: 1,040,000 characters of UTF-16LE.
  std::vector<std::string> batches;
  for (int i = 0; i < kBatches; ++i) batches.push_back(order_batch(300000 + i, 1'040'000 - order_batch(0).size()));
  const std::string drops = "dropped packets in driver/interface lifetime counters";
  const std::size_t drops_before = occurrences(road->monitor().stderr_text(), drops);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = road->send_batches(batches, 120);
    const double sent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int count = 0;
    eventually(
        [&] {
          count = 0;
          for (int i = 0; i < kBatches; ++i) count += saved(*road, 300000 + i) ? 1 : 0;
          return count == kBatches;
        },
        20s, 200ms);
    state.counters["client_exit_status"] = rc;
    state.counters["seconds_to_send"] = sent;
    state.counters["saved_of_30"] = count;
    state.counters["drop_reports"] = static_cast<double>(occurrences(road->monitor().stderr_text(), drops) - drops_before);
  }
}
BENCHMARK(BM_LiveBurstOfBatches)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Accepts connections and reads and drops all they send, on a thread of its own.
class SinkServer {
 public:
  SinkServer(const std::string& ns, const std::string& address) {
    const Status listening = testing::road::inside(ns, [&]() -> Status {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const int one = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(1433);
      ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 1024) != 0)
        return Error::from_errno();
      return ok_status();
    });
    ok = listening.ok();
    thread_ = std::thread([this] { serve(); });
  }
  bool ok = false;
  ~SinkServer() {
    stop_ = true;
    thread_.join();
    for (const pollfd& p : fds_) ::close(p.fd);
  }

 private:
  void serve() {
    fds_.push_back({listener_, POLLIN, 0});
    std::vector<char> sink(1 << 20);
    while (!stop_) {
      if (::poll(fds_.data(), fds_.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(fds_[i].revents & POLLIN)) continue;
        if (i == 0) {
          for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            fds_.push_back({fd, POLLIN, 0});
        } else {
          while (::recv(fds_[i].fd, sink.data(), sink.size(), 0) > 0) {
          }
        }
      }
    }
  }
  int listener_ = -1;
  std::vector<pollfd> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_LiveIdleConnectionsAfterOrdinarySql(benchmark::State& state) {
  CaptureRoad* road = road_or_skip(state);
  if (!road) return;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  constexpr int kConnections = 1000;
  const int pid = road->monitor().pid();
  road->stand_in().stop();
  for (auto _ : state) {
    SinkServer sink(road->net().server_ns(), road->net().server_ip());
    const std::string batch = tds::sql_batch("INSERT INTO dbo.Journal (Text) VALUES (N'" + std::string(1'040'000, 'j') + "')");
    const double rss0 = status_kib(pid, "VmRSS:");
    if (!sink.ok) {
      state.SkipWithError("the sink server could not listen");
      return;
    }
    std::vector<int> clients;
    const Status sent = testing::road::inside(road->net().client_ns(), [&]() -> Status {
      for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, server_address(*road).get(), sizeof(sockaddr_in)) != 0) return Error::from_errno();
        for (std::string_view rest = batch; !rest.empty();) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        clients.push_back(fd);
      }
      return ok_status();
    });
    if (!sent) state.SkipWithError(sent.error().display().c_str());
    std::this_thread::sleep_for(3s);  // the last packets read; the connections stay open and idle
    state.counters["connections"] = static_cast<double>(clients.size());
    state.counters["rss_MiB"] = status_kib(pid, "VmRSS:") / 1024;
    state.counters["rss_growth_MiB"] = (status_kib(pid, "VmRSS:") - rss0) / 1024;
    state.counters["peak_rss_MiB"] = status_kib(pid, "VmHWM:") / 1024;
    for (int fd : clients) ::close(fd);
  }
}
BENCHMARK(BM_LiveIdleConnectionsAfterOrdinarySql)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
