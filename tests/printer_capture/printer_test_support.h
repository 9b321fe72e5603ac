// Shared pieces of the printer capture tests: a temporary archive root, packets to the printer,
// and reading back what the archive wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "capture/frame_decoder.h"
#include "diagnostics/error_log.h"
#include "common/store_time.h"
#include "printer_capture/printer_capture_worker.h"
#include "printer_capture/printer_flows.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/frame_builder.h"

namespace monitor::testing {

// A fresh folder, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(std::string_view stem) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a file without their line feeds.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index lines of every day folder of the archive, without their line feeds.
inline std::vector<std::string> archived_index_lines(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& day : std::filesystem::directory_iterator(root, ec))
    for (std::string& line : read_lines(day.path() / "index.jsonl")) lines.push_back(std::move(line));
  return lines;
}

// A TCP connection to ip:port from the calling thread's network namespace; -1 when it fails.
inline int connect_to(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fake clock that lets the test act after each sleep (the only way time passes in the workers'
// loops), given the time passed since the start.
class SteppedClock final : public Clock {
 public:
  explicit SteppedClock(Utc utc_start = Utc{std::chrono::seconds{1'700'000'000}}) : inner_(utc_start) {}
  Utc utc_now() override { return inner_.utc_now(); }
  Steady steady_now() override { return inner_.steady_now(); }
  void sleep_for(Duration d) override {
    inner_.sleep_for(d);
    if (after_sleep) after_sleep(elapsed());
  }
  Duration elapsed() { return inner_.steady_now() - start_; }
  FakeClock& fake() { return inner_; }
  std::function<void(Duration)> after_sleep;

 private:
  FakeClock inner_;
  Steady start_ = inner_.steady_now();
};

// 2025-03-14T18:15:02.061420Z, a Friday afternoon in New York.
inline UtcTime sample_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / 3 / 14} + hours{18} + minutes{15} + seconds{2} + microseconds{61420};
}

inline const Ipv4Address kPos = ipv4("10.1.2.3");
inline const Ipv4Address kPrinter = ipv4("10.1.2.200");
inline constexpr std::array<std::uint8_t, 6> kPrinterMac = {0x00, 0x1b, 0x3c, 0x4d, 0x5e, 0x6f};

// Packets of one connection from the POS to the printer; bytes handed on must outlive the call
// that takes the packet.
class PrinterConnection {
 public:
  explicit PrinterConnection(std::uint16_t source_port = 51544, std::uint32_t first_sequence = 1000)
      : source_port_(source_port), next_sequence_(first_sequence) {}

  PrinterPacket syn() { return packet({}, next_sequence_, kTcpSyn); }
  // The next payload in order; `sequence` overrides where it starts.
  PrinterPacket data(std::string_view bytes, std::optional<std::uint32_t> sequence = {}, std::uint8_t flags = 0x18) {
    const std::uint32_t at = sequence.value_or(next_sequence_);
    if (!sequence) next_sequence_ += static_cast<std::uint32_t>(bytes.size());
    return packet(bytes, at, flags);
  }
  PrinterPacket fin() { return packet({}, next_sequence_, kTcpFin | kTcpAck); }
  PrinterPacket rst() { return packet({}, next_sequence_, kTcpRst); }
  std::uint32_t next_sequence() const { return next_sequence_; }

  UtcTime time = sample_time();

 private:
  PrinterPacket packet(std::string_view bytes, std::uint32_t sequence, std::uint8_t flags) {
    PrinterPacket p;
    p.payload = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    p.packet_index = ++index_;
    p.captured_at = time;
    p.source_ip = kPos;
    p.destination_ip = kPrinter;
    p.sequence = sequence;
    p.source_port = source_port_;
    p.destination_port = kPrinterPort;
    p.destination_mac = kPrinterMac;
    p.tcp_flags = flags;
    return p;
  }

  std::uint16_t source_port_;
  std::uint32_t next_sequence_;
  static inline std::uint64_t index_ = 0;
};

// The error log's new entries since the object was made.
class LogWatch {
 public:
  LogWatch() : before_(text()) {}
  std::string added() const { return text().substr(before_.size()); }
  std::size_t count(const std::string& message) const {
    const std::string log = added();
    std::size_t n = 0;
    for (auto at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) ++n;
    return n;
  }

 private:
  static std::string text() {
    std::string t = error_log_snapshot(std::numeric_limits<std::uint64_t>::max())->text;
    return t == kEmptyErrorLogText ? std::string() : t;
  }
  std::string before_;
};

// Delegates to the machine and notes when an adapter is open (the filter then catches all).
class WatchedHost final : public PrinterCaptureHost {
 public:
  Result<std::vector<CaptureDevice>> list_devices() override { return live_printer_capture_host().list_devices(); }
  Result<std::unique_ptr<PrinterCaptureAdapter>> open(const CaptureDevice& d, const std::string& filter) override {
    auto opened = live_printer_capture_host().open(d, filter);
    if (opened) {
      std::lock_guard lock(mu_);
      device_ = d.name;
    }
    return opened;
  }
  Result<Ipv4Address> route_to_printer(Ipv4Address printer) override {
    return live_printer_capture_host().route_to_printer(printer);
  }
  std::string device() {
    std::lock_guard lock(mu_);
    return device_;
  }

 private:
  std::mutex mu_;
  std::string device_;
};

inline PrinterFlowKey key_of(const PrinterPacket& p) {
  return {p.source_ip, p.destination_ip, p.source_port, p.destination_port};
}

}  // namespace monitor::testing
