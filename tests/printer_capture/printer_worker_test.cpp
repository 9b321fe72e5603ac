// The printer capture worker's loop over stand-ins of the machine: device choice, the packet loop,
// the idle flush, the 5-second checks, the retries and the stop.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "printer_capture/printer_capture_worker.h"
#include "printer_test_support.h"
#include "support/pcap/memory_packet_source.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::LogWatch;
using testing::SteppedClock;
using testing::TimedFrame;

const Ipv4Address kLocal = testing::ipv4("10.1.2.3");

CaptureDevice device(std::string name, std::vector<std::string> addresses, std::uint32_t flags = kDeviceUp | kDeviceRunning) {
  CaptureDevice d;
  d.name = std::move(name);
  d.flags = flags;
  for (const auto& a : addresses) d.addresses.push_back(DeviceAddress::ipv4(testing::ipv4(a)));
  return d;
}

class FakeAdapter final : public PrinterCaptureAdapter {
 public:
  FakeAdapter(std::vector<TimedFrame> frames, ReadResult after_end, Clock& clock)
      : source(std::move(frames), after_end), clock_(clock) {}
  PacketSource& packets() override { return source; }
  void wait_for_packets(std::chrono::milliseconds timeout) override { clock_.sleep_for(timeout); }
  testing::MemoryPacketSource source;

 private:
  Clock& clock_;
};

class FakeHost final : public PrinterCaptureHost {
 public:
  explicit FakeHost(Clock& clock) : clock_(clock) {}
  Result<std::vector<CaptureDevice>> list_devices() override {
    if (list_error) return Error(*list_error);
    return devices;
  }
  Result<std::unique_ptr<PrinterCaptureAdapter>> open(const CaptureDevice& d, const std::string& filter) override {
    opened.push_back(d.name);
    filters.push_back(filter);
    if (auto it = open_errors.find(d.name); it != open_errors.end()) return Error(it->second);
    auto adapter = std::make_unique<FakeAdapter>(frames, after_end, clock_);
    adapter->source.set_stats(stats);
    return std::unique_ptr<PrinterCaptureAdapter>(std::move(adapter));
  }
  Result<Ipv4Address> route_to_printer(Ipv4Address) override {
    if (!route) return Error("Network is unreachable (os error 101)");
    return *route;
  }

  std::vector<CaptureDevice> devices;
  std::optional<std::string> list_error;
  std::map<std::string, std::string> open_errors;
  std::optional<Ipv4Address> route = kLocal;
  std::vector<TimedFrame> frames;  // what every opened adapter replays
  ReadResult after_end = ReadResult::none;
  std::optional<CaptureStats> stats = CaptureStats{};
  std::vector<std::string> opened, filters;

 private:
  Clock& clock_;
};

class PrinterWorker : public ::testing::Test {
 protected:
  SteppedClock clock;
  FakeHost host{clock};
  testing::TempFolder root{"printer-worker"};
  std::atomic<bool> stop{false}, exit_flag{false};
  OwnPrintConnections own;

  // What the test does after each sleep of the worker (given the fake time passed).
  std::function<void(Clock::Duration)> hook;

  // Runs the worker until the stop flag is set at or after `limit` of fake time.
  void run_for(Clock::Duration limit) {
    stop = false;
    clock.after_sleep = [this, limit](Clock::Duration elapsed) {
      if (hook) hook(elapsed);
      if (elapsed >= limit) stop = true;
    };
    run_printer_capture(testing::kPrinter, root.path(), host, PrinterCaptureControl{clock, stop, &exit_flag}, own);
  }
  std::vector<std::string> index_lines() { return testing::read_lines(root.path() / "2025-03-14" / "index.jsonl"); }

  // A frame captured this long after the sample time.
  static TimedFrame timed(Bytes frame, Clock::Duration after_sample) {
    const auto t = testing::sample_time() + std::chrono::duration_cast<std::chrono::microseconds>(after_sample);
    return TimedFrame{std::move(frame), t.time_since_epoch().count(), std::nullopt};
  }
};

TEST_F(PrinterWorker, WithoutAnyDeviceItRetriesEveryFiveSeconds) {
  LogWatch log;
  host.route.reset();
  run_for(12s);
  const std::string stopped =
      "[PRINTER] Capture stopped: no connected IPv4 Ethernet adapter could capture printer traffic; check Npcap and "
      "the printer network connection; retrying in 5 seconds";
  EXPECT_EQ(log.count(stopped), 3u) << log.added();  // at 0, 5 and 10 s
  EXPECT_EQ(log.count("[PRINTER] Route lookup failed: Network is unreachable (os error 101); trying connected IPv4 "
                      "adapters"),
            3u);
  EXPECT_LT(log.added().find("Route lookup failed"), log.added().find("Capture stopped"));

  LogWatch listing;
  host.list_error = "no permission";
  run_for(clock.elapsed() + 1s);
  EXPECT_EQ(listing.count("[PRINTER] Capture stopped: could not list Npcap adapters: no permission; retrying in 5 seconds"), 1u);
}

TEST_F(PrinterWorker, TriesUsableDevicesBestFirstAndSkipsTheOthersSilently) {
  LogWatch log;
  host.devices = {device("lo", {"127.0.0.1"}, kDeviceLoopback | kDeviceUp | kDeviceRunning),
                  device("unplugged", {"10.9.9.9"}, kDeviceUp | kDeviceRunning | kDeviceDisconnected),
                  device("no-address", {}),
                  device("link-local", {"169.254.7.7"}),
                  device("lan", {"10.1.2.3"}),
                  device("other-lan", {"192.168.0.5"})};
  host.open_errors = {{"lan", "You don't have permission to capture on that device"}};
  run_for(1s);
  // lan holds the route's address; other-lan is routable; link-local is still tried.
  EXPECT_EQ(host.opened, (std::vector<std::string>{"lan", "other-lan"}));
  EXPECT_EQ(host.filters.front(), "tcp and dst host 10.1.2.200 and dst port 9100");
  EXPECT_EQ(log.count("[PRINTER] Adapter lan could not start capture: You don't have permission to capture on that "
                      "device"),
            1u);

  host.opened.clear();
  host.open_errors = {{"lan", "no"}, {"other-lan", "no"}};
  run_for(clock.elapsed() + 1s);
  EXPECT_EQ(host.opened, (std::vector<std::string>{"lan", "other-lan", "link-local"}));
}

TEST_F(PrinterWorker, HandsPrinterFramesOnAndArchivesOpenFlowsWhenTheReadFails) {
  LogWatch log;
  host.devices = {device("lan", {"10.1.2.3"})};
  testing::TcpConversation job(kLocal, 51544, testing::kPrinter, 9100), acks(kLocal, 51545, testing::kPrinter, 9100);
  testing::TcpConversation elsewhere(kLocal, 51546, testing::ipv4("10.1.2.201"), 9100);
  host.frames = {timed(job.client_syn(), 0s),
                 timed(acks.client_data(""), 1ms),  // a pure acknowledgement: no flow
                 timed(testing::vlan_tagged(job.client_data("lost")), 2ms),
                 timed(testing::ipv6_tcp_frame(51547, 9100, "lost"), 3ms),
                 timed(elsewhere.client_data("not for our printer"), 4ms),
                 timed(job.client_data("\x1b@Hello\n"), 5ms),
                 timed(job.client_data("World\n"), 6ms)};
  host.after_end = ReadResult::failed;
  run_for(1s);
  EXPECT_EQ(log.count("[PRINTER] A truncated, fragmented, or unsupported TCP frame was skipped; captured print data "
                      "may be incomplete"),
            1u);
  EXPECT_EQ(log.count("[PRINTER] Capture stopped: packet read on lan failed: simulated read failure; retrying in 5 "
                      "seconds"),
            1u);
  const auto lines = index_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto entry = parse_captured_print_job(lines[0]);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(testing::read_file(root.path() / entry->raw_file), "\x1b@Hello\nWorld\n");
  EXPECT_EQ(entry->payload_packets, 2u);
  EXPECT_EQ(entry->captured_at_utc, "2025-03-14T18:15:02.066420+00:00");  // its first payload
  EXPECT_EQ(entry->missing_sequence_bytes, 0u);
}

TEST_F(PrinterWorker, FlushesAnIdleFlowWhileCapturing) {
  host.devices = {device("lan", {"10.1.2.3"})};
  testing::TcpConversation job(kLocal, 51544, testing::kPrinter, 9100);
  host.frames = {timed(job.client_data("kept open"), 0s)};
  std::optional<std::size_t> lines_at_1900ms, lines_at_2200ms;
  hook = [&](Clock::Duration elapsed) {
    if (!lines_at_1900ms && elapsed >= 1900ms) lines_at_1900ms = index_lines().size();
    if (!lines_at_2200ms && elapsed >= 2200ms) lines_at_2200ms = index_lines().size();
  };
  run_for(3s);
  EXPECT_EQ(lines_at_1900ms, 0u);
  EXPECT_EQ(lines_at_2200ms, 1u);
}

TEST_F(PrinterWorker, EndsTheAttemptWhenTheAdapterGoesOrTheRouteMoves) {
  LogWatch log;
  host.devices = {device("lan", {"10.1.2.3"}), device("wifi", {"10.1.3.4"})};
  bool wifi_gone = false;
  hook = [&](Clock::Duration elapsed) {
    if (elapsed >= 3s && elapsed < 4s) host.route = testing::ipv4("10.1.3.4");  // the route moves to wifi
    if (elapsed >= 15s && !wifi_gone) {
      host.devices.pop_back();
      wifi_gone = true;
    }
  };
  run_for(22s);
  EXPECT_EQ(log.count("[PRINTER] Capture stopped: the route to the printer changed; selecting its current adapter; "
                      "retrying in 5 seconds"),
            1u)
      << log.added();
  EXPECT_EQ(log.count("[PRINTER] Capture stopped: adapter wifi is no longer connected; selecting another adapter; "
                      "retrying in 5 seconds"),
            1u);
  // lan first; after the route moved, wifi; after wifi went, lan again.
  EXPECT_EQ(host.opened, (std::vector<std::string>{"lan", "wifi", "lan"}));
}

TEST_F(PrinterWorker, AStopDuringTheWaitEndsWithinOneSlice) {
  std::optional<Clock::Duration> stopped_at;
  clock.after_sleep = [&](Clock::Duration elapsed) {
    if (!stopped_at && elapsed >= 1234ms) {
      stopped_at = elapsed;
      exit_flag = true;  // Exit in the tray
    }
  };
  run_printer_capture(testing::kPrinter, root.path(), host, PrinterCaptureControl{clock, stop, &exit_flag}, own);
  ASSERT_TRUE(stopped_at.has_value());
  EXPECT_LE(clock.elapsed() - *stopped_at, 100ms);
}

TEST_F(PrinterWorker, ReportsDropCountersOnlyWhileADebugSessionIsOpen) {
  host.devices = {device("lan", {"10.1.2.3"})};
  host.stats = CaptureStats{100, 3, 1};
  const std::string drops = "[PRINTER] Capture reports 3 driver drops and 1 interface drops; print data may be incomplete";
  LogWatch quiet;
  run_for(2s);
  EXPECT_EQ(quiet.count(drops), 0u);

  set_debug_session(true);
  LogWatch open;
  run_for(clock.elapsed() + 3s);
  EXPECT_EQ(open.count(drops), 1u);  // once, not every second

  host.stats.reset();
  LogWatch failing;
  run_for(clock.elapsed() + 3s);
  EXPECT_EQ(failing.count("[PRINTER] Could not read capture statistics: libpcap error: statistics unavailable"), 1u);
  set_debug_session(false);
}

}  // namespace
}  // namespace monitor
