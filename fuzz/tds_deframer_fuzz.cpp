// TDS de-framing of one direction: the input is fed in pieces (a zero byte after a piece marks a
// gap), and the messages handed on are well formed: data only inside a message, an end or a loss
// only after a beginning, never more data than came in, and the bytes held stay bounded.
#include "capture/tds_deframer.h"
#include "fuzz_input.h"

namespace {

struct Check final : monitor::TdsMessageSink {
  bool open = false;
  std::size_t data_bytes = 0;
  void tds_message_begin(std::uint8_t) override {
    monitor::fuzz::require(!open, "a message begins only after the one before ended");
    open = true;
  }
  void tds_message_data(std::span<const std::uint8_t> data) override {
    monitor::fuzz::require(open, "data come only inside a message");
    data_bytes += data.size();
  }
  void tds_message_end() override {
    monitor::fuzz::require(open, "a message ends only after it began");
    open = false;
  }
  void tds_message_lost() override {
    monitor::fuzz::require(open, "only a message in progress is lost");
    open = false;
  }
  void tds_tls_record(std::uint8_t, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  if (size == 0) return 0;
  TdsDeframer deframer;
  TdsStreamCounters counters;
  Check sink;
  // The first byte chooses the piece length; every piece followed by a 0xFE byte is cut off by a gap.
  const std::size_t piece = std::size_t{data[0]} * 37 + 1;
  for (std::size_t pos = 1; pos < size;) {
    const std::size_t n = std::min(piece, size - pos);
    deframer.feed({data + pos, n}, sink, counters);
    pos += n;
    if (pos < size && data[pos] == 0xFE) {
      deframer.gap(sink, counters);
      ++pos;
    }
    fuzz::require(deframer.held_capacity() <= 4 * TdsDeframer::kMaxPacket, "the de-framer holds a bounded search");
  }
  fuzz::require(sink.data_bytes <= size, "never more data than came in");
  return 0;
}
