// Reassembly of one direction of a TCP connection by sequence number: bytes seen before are
// trimmed, segments that arrive early wait in a small bounded window, and where bytes are missing
// for good the receiver is told so, so that the bytes on the two sides of a hole are never
// joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/clock.h"

namespace monitor {

// Where the reassembled bytes go, in stream order.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void stream_bytes(std::span<const std::uint8_t> bytes) = 0;
  // Bytes are missing here: what follows does not continue what came before.
  virtual void stream_gap() = 0;
};

struct TcpStreamCounters {
  std::uint64_t retransmitted_bytes = 0;    // seen before and dropped
  std::uint64_t out_of_order_segments = 0;  // held until the bytes before them came
  std::uint64_t holes = 0;                  // places where missing bytes were given up
};

class TcpStreamReassembler {
 public:
  // The window of early segments: more than this many, or bytes, and the hole is given up.
  static constexpr std::size_t kMaxHeldSegments = 64;
  static constexpr std::size_t kMaxHeldBytes = 1024 * 1024;
  // A segment this far before or after the expected position belongs to another stream (a
  // reused port whose opening was not seen): the stream starts again there.
  static constexpr std::uint32_t kResyncDistance = 16 * 1024 * 1024;

  // One segment's payload; `seq` is the sequence number of its first byte.
  void segment(std::uint32_t seq, std::span<const std::uint8_t> payload, Clock::Steady now,
               StreamSink& sink, TcpStreamCounters& counters);
  // The peer has acknowledged every byte before `ack`. Bytes it has that the capture still
  // waits for were missed by the capture and will not come again: the hole is given up.
  void acknowledged(std::uint32_t ack, StreamSink& sink, TcpStreamCounters& counters);
  // Gives up every hole: the held segments go on in order, each after a gap.
  void flush(StreamSink& sink, TcpStreamCounters& counters);

  // When the oldest wait for missing bytes began; none when nothing is held.
  std::optional<Clock::Steady> waiting_since() const;
  // The memory the held segments take.
  std::size_t held_capacity() const;

 private:
  struct Held {
    std::uint32_t seq;
    std::vector<std::uint8_t> bytes;
  };
  void deliver(std::uint32_t seq, std::span<const std::uint8_t> bytes, StreamSink& sink,
               TcpStreamCounters& counters);
  void drain(StreamSink& sink, TcpStreamCounters& counters);
  void skip_to(std::uint32_t seq, StreamSink& sink, TcpStreamCounters& counters);
  void give_up_acknowledged(StreamSink& sink, TcpStreamCounters& counters);

  bool started_ = false;
  std::uint32_t next_ = 0;  // the sequence number of the next byte in order
  std::vector<Held> held_;  // ascending by position after next_
  std::size_t held_bytes_ = 0;
  std::optional<std::uint32_t> peer_ack_;  // the highest acknowledgement of the peer
  Clock::Steady waiting_since_{};
};

}  // namespace monitor
