#include "capture/tcp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

using namespace std::chrono_literals;

// What came out of the reassembler: the bytes in order, "|" for each gap.
class TextSink final : public StreamSink {
 public:
  void stream_bytes(std::span<const std::uint8_t> bytes) override { text.append(bytes.begin(), bytes.end()); }
  void stream_gap() override { text += '|'; }
  std::string text;
};

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Step {
  enum Kind { data, ack, flush } kind;
  std::uint32_t seq;  // of the data's first byte, or the acknowledgement
  std::string payload;
};

struct Outcome {
  std::string text;
  TcpStreamCounters counters;
};

Outcome run(std::uint32_t base, const std::vector<Step>& steps) {
  TcpStreamReassembler tcp;
  TextSink sink;
  Outcome out;
  const Clock::Steady now{1h};
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::data:
        tcp.segment(base + s.seq, bytes(s.payload), now, sink, out.counters);
        break;
      case Step::ack:
        tcp.acknowledged(base + s.seq, sink, out.counters);
        break;
      case Step::flush:
        tcp.flush(sink, out.counters);
        break;
    }
  }
  out.text = sink.text;
  return out;
}

TEST(TcpStreamReassembler, OrderRetransmissionOverlapHolesAndAcknowledgements) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;
    std::uint64_t retransmitted, out_of_order, holes;
  };
  using S = Step;
  const Case cases[] = {
      {"in order", {{S::data, 0, "abc"}, {S::data, 3, "def"}}, "abcdef", 0, 0, 0},
      {"a retransmission is dropped", {{S::data, 0, "abc"}, {S::data, 0, "abc"}, {S::data, 3, "def"}}, "abcdef", 3, 0, 0},
      {"an overlap is trimmed", {{S::data, 0, "abcd"}, {S::data, 2, "cdef"}}, "abcdef", 2, 0, 0},
      {"reordered segments wait for the bytes before them",
       {{S::data, 0, "ab"}, {S::data, 4, "ef"}, {S::data, 2, "cd"}}, "abcdef", 0, 1, 0},
      {"an early segment that overlaps the one that fills the hole",
       {{S::data, 0, "ab"}, {S::data, 3, "def"}, {S::data, 2, "cde"}}, "abcdef", 2, 1, 0},
      {"the peer acknowledged what the capture missed: the hole is given up",
       {{S::data, 0, "ab"}, {S::data, 4, "ef"}, {S::ack, 6, ""}, {S::data, 6, "g"}}, "ab|efg", 0, 1, 1},
      {"an acknowledgement inside the hole gives up only that part",
       {{S::data, 0, "ab"}, {S::data, 6, "gh"}, {S::ack, 4, ""}, {S::data, 4, "ef"}}, "ab|efgh", 0, 1, 1},
      {"an acknowledgement before the hole changes nothing",
       {{S::data, 0, "ab"}, {S::data, 4, "ef"}, {S::ack, 2, ""}, {S::data, 2, "cd"}}, "abcdef", 0, 1, 0},
      {"an acknowledgement with nothing held waits", {{S::data, 0, "ab"}, {S::ack, 4, ""}, {S::data, 2, "cd"}},
       "abcd", 0, 0, 0},
      {"a flush gives up every hole", {{S::data, 0, "a"}, {S::data, 2, "c"}, {S::data, 4, "e"}, {S::flush, 0, ""}},
       "a|c|e", 0, 2, 2},
      {"a jump far ahead is another stream", {{S::data, 0, "old"}, {S::data, 64u << 20, "new"}}, "old|new", 0, 0, 1},
      {"a jump far back is another stream", {{S::data, 64u << 20, "old"}, {S::data, 0, "new"}}, "old|new", 0, 0, 1},
  };
  for (const Case& c : cases) {
    for (std::uint32_t base : {std::uint32_t{1000}, std::uint32_t{0xFFFFFFFC}}) {  // and across the wrap
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(base));
      const Outcome out = run(base, c.steps);
      EXPECT_EQ(out.text, c.text);
      EXPECT_EQ(out.counters.retransmitted_bytes, c.retransmitted);
      EXPECT_EQ(out.counters.out_of_order_segments, c.out_of_order);
      EXPECT_EQ(out.counters.holes, c.holes);
    }
  }
}

TEST(TcpStreamReassembler, TheWindowOfEarlySegmentsIsBounded) {
  struct Case {
    const char* name;
    std::size_t segments, size;
  };
  for (const Case& c : {Case{"by segments", TcpStreamReassembler::kMaxHeldSegments + 1, 10},
                        Case{"by bytes", 3, TcpStreamReassembler::kMaxHeldBytes / 2}}) {
    SCOPED_TRACE(c.name);
    TcpStreamReassembler tcp;
    TextSink sink;
    TcpStreamCounters counters;
    const Clock::Steady now{1h};
    tcp.segment(0, bytes("a"), now, sink, counters);
    const std::string payload(c.size, 'x');
    // Each segment leaves a one-byte hole before it.
    for (std::size_t i = 0; i < c.segments; ++i)
      tcp.segment(static_cast<std::uint32_t>(2 + i * (c.size + 1)), bytes(payload), now + std::chrono::seconds(i), sink,
                  counters);
    EXPECT_EQ(counters.holes, 1u);  // the first hole was given up to make room
    EXPECT_EQ(sink.text, "a|" + payload);
    EXPECT_LE(tcp.held_capacity(), TcpStreamReassembler::kMaxHeldBytes + 4096);
    ASSERT_TRUE(tcp.waiting_since());
    tcp.flush(sink, counters);
    EXPECT_FALSE(tcp.waiting_since());
    EXPECT_EQ(counters.holes, c.segments);
  }
}

}  // namespace
}  // namespace monitor
