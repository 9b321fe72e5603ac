// The capture loop's frame path over realistic TDS traffic: frame decoding, flow lookup,
// reassembly by sequence number and TDS de-framing, with a scanner that only drops what it is
// given. From memory (the loop's own cost) and from a pcap file, where the reader is compared
// with tcpdump copying the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "capture/capture_loop.h"
#include "capture/pcap_handle.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/frame_builder.h"
#include "support/pcap/memory_packet_source.h"
#include "support/pcap/pcap_writer.h"
#include "support/tds/tds_packets.h"

namespace monitor {
namespace {

using testing::TcpConversation;
using testing::TimedFrame;

const Ipv4Address kServer{{10, 231, 0, 1}};
const Ipv4Address kClient{{10, 231, 0, 2}};
constexpr std::size_t kSegment = 1448;  // an Ethernet MSS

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

// `connections` POS connections taking turns: each turn a client sends an SQL batch (mostly a
// short query, now and then an order batch of some kilobytes) as TDS packets of 4096 bytes,
// and the server answers with a result of a few packets; everything in segments of one MSS.
std::vector<TimedFrame> tds_traffic(std::size_t frames_wanted, int connections) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> query_chars(100, 1500), order_chars(4000, 30000), reply_bytes(60, 12000),
      kind(0, 9);
  std::vector<TcpConversation> flows;
  for (int i = 0; i < connections; ++i) flows.emplace_back(kClient, static_cast<std::uint16_t>(40000 + i), kServer, 1433);
  std::vector<TimedFrame> frames;
  frames.reserve(frames_wanted + 64);
  std::int64_t at = 1'700'000'000'000'000;
  for (std::size_t turn = 0; frames.size() < frames_wanted; ++turn) {
    TcpConversation& f = flows[turn % flows.size()];
    const int chars = kind(rng) == 0 ? order_chars(rng) : query_chars(rng);
    const std::string batch = testing::tds::sql_batch("SELECT * FROM dbo.OrderSummary WHERE x = '" +
                                                      std::string(static_cast<std::size_t>(chars), 'q') + "'");
    for (testing::Bytes& s : f.client_segments(batch, kSegment)) frames.push_back({std::move(s), at++, {}});
    const std::string reply = testing::tds::encode_packets(0x04, std::string(static_cast<std::size_t>(reply_bytes(rng)), 'r'));
    for (testing::Bytes& s : f.server_segments(reply, kSegment)) frames.push_back({std::move(s), at++, {}});
  }
  return frames;
}

CaptureTarget target() { return CaptureTarget{"bench0", {DeviceAddress::ipv4(kServer)}, {kServer}, "bench"}; }

// The frames one microsecond apart on a fake clock, so the sweeps come every 500,000 packets as
// at a million packets a second.
class SteadySource final : public PacketSource {
 public:
  SteadySource(const std::vector<TimedFrame>& frames, testing::FakeClock& clock) : frames_(frames), clock_(clock) {}
  ReadResult next(RawPacket& packet) override {
    if (position_ == frames_.size()) return ReadResult::ended;
    clock_.advance(std::chrono::microseconds(1));
    const TimedFrame& f = frames_[position_++];
    packet.bytes = f.bytes;
    packet.wire_length = static_cast<std::uint32_t>(f.bytes.size());
    return ReadResult::packet;
  }
  std::string error_text() const override { return {}; }
  int link_type() const override { return 1; }
  Result<CaptureStats> stats() override { return CaptureStats{}; }

 private:
  const std::vector<TimedFrame>& frames_;
  testing::FakeClock& clock_;
  std::size_t position_ = 0;
};

std::size_t payload_bytes(const std::vector<TimedFrame>& frames) {
  std::size_t n = 0;
  for (const TimedFrame& f : frames) n += f.bytes.size() - 54;  // Ethernet, IPv4 and TCP headers
  return n;
}

// The loop's own cost per packet over 400,000 frames of the connections' traffic.
void BM_FramePathFromMemory(benchmark::State& state) {
  const std::vector<TimedFrame> frames = tds_traffic(400'000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    testing::FakeClock clock;
    SteadySource source(frames, clock);
    NullScanner scanner;
    std::atomic<bool> exit{false}, restart{false};
    Status s = run_capture_loop(source, target(), scanner, {clock, {exit, restart}});
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_bytes(frames)));
}
BENCHMARK(BM_FramePathFromMemory)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

struct PcapFile {
  std::string path = testing::temp_pcap_path("capture-bench");
  std::size_t frames = 0;
  PcapFile() {
    const std::vector<TimedFrame> traffic = tds_traffic(300'000, 1024);
    frames = traffic.size();
    testing::write_pcap_file(path, traffic);
  }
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
    NullScanner scanner;
    std::atomic<bool> exit{false}, restart{false};
    Status s = run_capture_loop(source, target(), scanner, {system_clock(), {exit, restart}});
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench_file().frames));
}
BENCHMARK(BM_MonitorReadsPcapFile)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench_file().frames));
}
BENCHMARK(BM_TcpdumpCopiesPcapFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
