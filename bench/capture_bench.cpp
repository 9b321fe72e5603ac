// The capture loop's frame path: decode, flow lookup and append, with a scanner that only drops
// what it is given. From memory (the loop's own cost) and from a pcap file, where the reader is
// compared with tcpdump copying the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/capture_loop.h"
#include "capture/pcap_handle.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/frame_builder.h"
#include "support/pcap/memory_packet_source.h"
#include "support/pcap/pcap_writer.h"

namespace monitor {
namespace {

using testing::TcpConversation;
using testing::TimedFrame;

const Ipv4Address kServer{{10, 231, 0, 1}};
const Ipv4Address kClient{{10, 231, 0, 2}};

class NullScanner final : public PayloadScanner {
 public:
  PayloadScan scan(std::string& buffer, PayloadEncoding, bool) override {
    buffer.clear();
    return {};
  }
  std::size_t pending_orders() const override { return 0; }
  AttributeCensus attribute_census(std::string_view) const override { return {}; }
  ByteBudget& budget() override { return budget_; }

 private:
  ByteBudget budget_;
};

// `connections` connections sending payloads of the given size in turn, mostly client to server.
std::vector<TimedFrame> traffic(std::size_t packets, std::size_t payload, int connections = 64) {
  std::vector<TcpConversation> flows;
  for (int i = 0; i < connections; ++i) flows.emplace_back(kClient, static_cast<std::uint16_t>(40000 + i), kServer, 1433);
  const std::string data(payload, 'x');
  std::vector<TimedFrame> frames;
  frames.reserve(packets);
  for (std::size_t i = 0; i < packets; ++i) {
    TcpConversation& f = flows[i % flows.size()];
    frames.push_back({i % 8 == 7 ? f.server_data(data) : f.client_data(data),
                      1'700'000'000'000'000 + static_cast<std::int64_t>(i), {}});
  }
  return frames;
}

CaptureTarget target() { return CaptureTarget{"bench0", {DeviceAddress::ipv4(kServer)}, {kServer}, "bench"}; }

void run_to_end(PacketSource& source) {
  NullScanner scanner;
  std::atomic<bool> exit{false}, restart{false};
  CaptureLoopControl control{system_clock(), {exit, restart}};
  Status s = run_capture_loop(source, target(), scanner, control);
  benchmark::DoNotOptimize(s);
}

// Replays the frames endlessly, one microsecond apart on a fake clock (so the sweeps come every
// 500,000 packets, as at a million packets a second), and ends after `limit` packets.
class SteadySource final : public PacketSource {
 public:
  SteadySource(std::vector<TimedFrame> frames, testing::FakeClock& clock, std::size_t limit)
      : memory_(std::move(frames), ReadResult::ended), clock_(clock), limit_(limit) {
    memory_.set_looping(true);
  }
  ReadResult next(RawPacket& packet) override {
    if (read_++ == limit_) return ReadResult::ended;
    clock_.advance(std::chrono::microseconds(1));
    return memory_.next(packet);
  }
  std::string error_text() const override { return {}; }
  int link_type() const override { return 1; }
  Result<CaptureStats> stats() override { return CaptureStats{}; }

 private:
  testing::MemoryPacketSource memory_;
  testing::FakeClock& clock_;
  std::size_t limit_;
  std::size_t read_ = 0;
};

// The loop's own cost per packet: one long run (flows and buffers in their steady state) per
// benchmark iteration.
void BM_FramePathFromMemory(benchmark::State& state) {
  const std::size_t payload = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kPackets = 1'000'000;
  const std::vector<TimedFrame> frames = traffic(100'000, payload, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    testing::FakeClock clock;
    SteadySource source(frames, clock, kPackets);
    NullScanner scanner;
    std::atomic<bool> exit{false}, restart{false};
    CaptureLoopControl control{clock, {exit, restart}};
    Status s = run_capture_loop(source, target(), scanner, control);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPackets));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackets * payload));
}
// Arguments: payload bytes, connections. Few connections reach their 2 MiB limit between sweeps
// (memory stays bounded, old bytes are trimmed); 1024 connections buffer half a second of traffic.
BENCHMARK(BM_FramePathFromMemory)
    ->ArgsProduct({{100, 1000, 1400, 8000}, {16, 1024}})
    ->Unit(benchmark::kMillisecond);

struct PcapFile {
  std::string path = testing::temp_pcap_path("capture-bench");
  PcapFile() { testing::write_pcap_file(path, traffic(200'000, 1400)); }
  ~PcapFile() { std::remove(path.c_str()); }
};

PcapFile& bench_file() {
  static PcapFile file;
  return file;
}

void BM_MonitorReadsPcapFile(benchmark::State& state) {
  bench_file();
  for (auto _ : state) {
    Result<PcapHandle> handle = open_pcap_file(bench_file().path);
    if (!handle.ok()) {
      state.SkipWithError(handle.error().display().c_str());
      return;
    }
    PcapPacketSource source(handle->get());
    run_to_end(source);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 200'000));
}
BENCHMARK(BM_MonitorReadsPcapFile)->Unit(benchmark::kMillisecond);

void BM_TcpdumpCopiesPcapFile(benchmark::State& state) {
  if (std::system("command -v tcpdump >/dev/null 2>&1") != 0) {
    state.SkipWithError("tcpdump not installed");
    return;
  }
  bench_file();
  const std::string command = "tcpdump -r " + bench_file().path + " -w /dev/null 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tcpdump failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 200'000));
}
BENCHMARK(BM_TcpdumpCopiesPcapFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
