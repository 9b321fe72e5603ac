#include "capture/tcp_stream.h"

#include <algorithm>

namespace monitor {

namespace {

// a - b in sequence space: negative when a comes before b.
std::int64_t distance(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

}  // namespace

void TcpStreamReassembler::segment(std::uint32_t seq, std::span<const std::uint8_t> payload, Clock::Steady now,
                                   StreamSink& sink, TcpStreamCounters& counters) {
  if (payload.empty()) return;
  if (!started_) {
    started_ = true;
    next_ = seq;
  }
  const std::int64_t d = distance(seq, next_);
  if (d > std::int64_t{kResyncDistance} || d < -std::int64_t{kResyncDistance}) {
    held_.clear();
    held_bytes_ = 0;
    peer_ack_.reset();
    ++counters.holes;
    sink.stream_gap();
    next_ = seq;
  }
  if (distance(seq, next_) <= 0) {
    deliver(seq, payload, sink, counters);
    drain(sink, counters);
    return;
  }
  ++counters.out_of_order_segments;
  if (held_.empty()) waiting_since_ = now;
  const std::int64_t at = distance(seq, next_);
  auto place = std::upper_bound(held_.begin(), held_.end(), at,
                                [&](std::int64_t v, const Held& h) { return v < distance(h.seq, next_); });
  held_.insert(place, Held{seq, std::vector<std::uint8_t>(payload.begin(), payload.end())});
  held_bytes_ += payload.size();
  while (held_.size() > kMaxHeldSegments || held_bytes_ > kMaxHeldBytes) skip_to(held_.front().seq, sink, counters);
  give_up_acknowledged(sink, counters);
}

void TcpStreamReassembler::acknowledged(std::uint32_t ack, StreamSink& sink, TcpStreamCounters& counters) {
  if (!started_) return;
  if (!peer_ack_ || distance(ack, *peer_ack_) > 0) peer_ack_ = ack;
  give_up_acknowledged(sink, counters);
}

void TcpStreamReassembler::give_up_acknowledged(StreamSink& sink, TcpStreamCounters& counters) {
  if (!peer_ack_) return;
  const std::uint32_t ack = *peer_ack_;
  // Only a hole that something held waits behind is given up: bytes acknowledged past the last
  // byte seen may still be on their way to the capture.
  while (!held_.empty() && distance(ack, next_) > 0) {
    const std::uint32_t front = held_.front().seq;
    skip_to(distance(ack, front) >= 0 ? front : ack, sink, counters);
  }
}

void TcpStreamReassembler::flush(StreamSink& sink, TcpStreamCounters& counters) {
  while (!held_.empty()) skip_to(held_.front().seq, sink, counters);
}

std::optional<Clock::Steady> TcpStreamReassembler::waiting_since() const {
  if (held_.empty()) return std::nullopt;
  return waiting_since_;
}

std::size_t TcpStreamReassembler::held_capacity() const {
  std::size_t n = held_.capacity() * sizeof(Held);
  for (const Held& h : held_) n += h.bytes.capacity();
  return n;
}

void TcpStreamReassembler::deliver(std::uint32_t seq, std::span<const std::uint8_t> bytes, StreamSink& sink,
                                   TcpStreamCounters& counters) {
  const std::int64_t before = -distance(seq, next_);  // bytes of the segment already passed on
  if (before >= static_cast<std::int64_t>(bytes.size())) {
    counters.retransmitted_bytes += bytes.size();
    return;
  }
  if (before > 0) {
    counters.retransmitted_bytes += static_cast<std::uint64_t>(before);
    bytes = bytes.subspan(static_cast<std::size_t>(before));
  }
  next_ += static_cast<std::uint32_t>(bytes.size());
  sink.stream_bytes(bytes);
}

void TcpStreamReassembler::drain(StreamSink& sink, TcpStreamCounters& counters) {
  while (!held_.empty() && distance(held_.front().seq, next_) <= 0) {
    Held front = std::move(held_.front());
    held_.erase(held_.begin());
    held_bytes_ -= front.bytes.size();
    deliver(front.seq, front.bytes, sink, counters);
  }
  if (held_.empty()) held_.shrink_to_fit();
}

void TcpStreamReassembler::skip_to(std::uint32_t seq, StreamSink& sink, TcpStreamCounters& counters) {
  ++counters.holes;
  sink.stream_gap();
  next_ = seq;
  drain(sink, counters);
}

}  // namespace monitor
