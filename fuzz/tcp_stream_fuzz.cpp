// TCP reassembly of one direction. The input is a list of operations, each a 1-byte kind, a 4-byte
// number and for segments a 2-byte length with that many payload bytes: a segment at a sequence
// number, an acknowledgement, or a flush. Nothing is delivered twice or made up (the output never
// holds more bytes than came in), what is held stays within the window, and segments that arrive
// once and in order come out byte for byte without a gap.
#include <chrono>

#include "capture/tcp_stream.h"
#include "fuzz_input.h"

namespace {

struct Collect final : monitor::StreamSink {
  std::string bytes;
  std::size_t gaps = 0;
  void stream_bytes(std::span<const std::uint8_t> b) override { bytes.append(reinterpret_cast<const char*>(b.data()), b.size()); }
  void stream_gap() override { ++gaps; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  TcpStreamReassembler stream;
  TcpStreamCounters counters;
  Collect sink;
  std::string sent;
  fuzz::InOrder order;
  Clock::Steady now{};
  std::size_t pos = 0;
  while (size - pos >= 5) {
    const std::uint8_t kind = data[pos] % 8;
    const std::uint32_t number = fuzz::be32(data + pos + 1);
    pos += 5;
    now += std::chrono::milliseconds(data[pos - 5]);
    if (kind == 6) {
      stream.acknowledged(number, sink, counters);
      order.in_order = false;  // an acknowledgement past the data gives up what is missing
      continue;
    }
    if (kind == 7) {
      stream.flush(sink, counters);
      continue;
    }
    if (size - pos < 2) break;
    std::size_t len = fuzz::be16(data + pos);
    pos += 2;
    len = std::min(len, size - pos);
    const std::span<const std::uint8_t> payload(data + pos, len);
    pos += len;
    if (len == 0) continue;
    order.segment(number, len);
    sent.append(reinterpret_cast<const char*>(payload.data()), len);
    stream.segment(number, payload, now, sink, counters);
    fuzz::require(stream.held_capacity() <= 2 * TcpStreamReassembler::kMaxHeldBytes + 65536,
                  "held segments stay within the window");
  }
  stream.flush(sink, counters);
  fuzz::require(sink.bytes.size() <= sent.size(), "nothing is delivered twice or made up");
  if (order.in_order) {
    fuzz::require(sink.bytes == sent, "segments in order come out byte for byte");
    fuzz::require(sink.gaps == 0, "segments in order leave no gap");
  }
  return 0;
}
