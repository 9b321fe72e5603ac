// The printer capture's costs: frames through decoding and reassembly, and archiving a 16 MiB job
// (SHA-256, preview, raw file and index line).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "capture/ipv4_tcp_frame.h"
#include "printer_capture/print_archive.h"
#include "printer_capture/printer_flows.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

const Ipv4Address kPos{{10, 236, 0, 2}};
const Ipv4Address kPrinter{{10, 236, 0, 1}};

fs::path bench_folder(const char* stem) {
  fs::path p = fs::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Full-size frames of 16 connections in turn; each frame is decoded, handed to the flow table,
// and every connection is rebuilt after 64 frames (about 90 KB each).
void BM_FramesThroughReassembly(benchmark::State& state) {
  const std::size_t payload = static_cast<std::size_t>(state.range(0));
  constexpr int kConnections = 16, kFramesPerJob = 64;
  std::vector<testing::TcpConversation> connections;
  for (int i = 0; i < kConnections; ++i)
    connections.emplace_back(kPos, static_cast<std::uint16_t>(50000 + i), kPrinter, kPrinterPort);
  const std::string data(payload, 'r');
  std::vector<testing::Bytes> frames;
  for (int i = 0; i < kConnections * kFramesPerJob; ++i) frames.push_back(connections[i % kConnections].client_data(data));

  testing::FakeClock clock;
  const fs::path root = bench_folder("printer-bench-flows");
  PrinterCaptureState capture(root, clock);
  std::uint64_t index = 0, bytes = 0;
  for (auto _ : state) {
    for (const testing::Bytes& f : frames) {
      const auto frame = decode_ipv4_tcp_frame(f);
      const TcpSegment& tcp = frame->segment;
      PrinterPacket p{tcp.payload, ++index, UtcTime{}, tcp.source, tcp.destination, frame->sequence, tcp.source_port,
                      tcp.destination_port, frame->destination_mac, tcp.flags};
      benchmark::DoNotOptimize(on_printer_packet(capture, p));
    }
    for (const PrinterFlowKey& key : all_printer_flows(capture)) {
      auto job = reassemble_printer_flow(capture, key);
      bytes += job->data.size();
      benchmark::DoNotOptimize(job);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  fs::remove_all(root);
}
BENCHMARK(BM_FramesThroughReassembly)->Arg(1448)->Arg(200)->Unit(benchmark::kMillisecond);

// GS v 0 raster commands of the given width and row count.
std::string raster(std::uint32_t row_bytes, std::uint32_t rows, char fill) {
  std::string out;
  while (rows > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(rows, 60000);
    out += "\x1dv0\x00"s + static_cast<char>(row_bytes & 0xFF) + static_cast<char>(row_bytes >> 8) +
           static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8);
    out += std::string(std::size_t{row_bytes} * n, fill);
    rows -= n;
  }
  return out;
}

// A 16 MiB job archived whole: arg 0, receipt text with a 576-dot logo; arg 1, raster images of
// 576 dots filling the preview up to its 64 Mi pixel bound, the rest text.
void BM_Archive16MiBJob(benchmark::State& state) {
  std::string job = state.range(0) == 0 ? raster(72, 200, '\x5a') : raster(72, 116'500, '\x5a');
  std::string line = "Pad Thai ............................ 7.00\n";
  while (job.size() + line.size() <= kPrinterFlowCap) job += line;
  job.resize(kPrinterFlowCap, ' ');

  const fs::path root = bench_folder("printer-bench-archive");
  ReassembledPrintFlow flow;
  flow.data = job;
  flow.payload_packets = job.size() / 1448;
  flow.source_ip = kPos;
  flow.destination_ip = kPrinter;
  flow.first_payload_at = UtcTime{std::chrono::seconds{1'741'976'102}};
  std::uint64_t preview_pixels = 0;
  for (auto _ : state) {
    ++flow.source_port;  // a new name each time
    auto archived = archive_print_job(root, flow);
    if (!archived) state.SkipWithError(archived.error().display().c_str());
    preview_pixels = archived ? archived->job.preview_width * archived->job.preview_height : 0;
  }
  state.counters["preview_pixels"] = static_cast<double>(preview_pixels);
  fs::remove_all(root);
}
BENCHMARK(BM_Archive16MiBJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
