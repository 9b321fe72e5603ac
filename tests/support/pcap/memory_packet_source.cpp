#include "support/pcap/memory_packet_source.h"

#include <chrono>

namespace monitor::testing {

ReadResult MemoryPacketSource::next(RawPacket& packet) {
  ++reads_;
  if (position_ == frames_.size() && looping_) position_ = 0;
  if (position_ == frames_.size()) return after_end_;
  const TimedFrame& f = frames_[position_++];
  packet.bytes = f.bytes;
  packet.wire_length = f.wire_length.value_or(static_cast<std::uint32_t>(f.bytes.size()));
  packet.timestamp_us = f.time_us;
  return ReadResult::packet;
}

Result<CaptureStats> MemoryPacketSource::stats() {
  ++stats_calls_;
  if (!stats_) return Error("libpcap error: statistics unavailable");
  return *stats_;
}

ReadResult PacketTimedSource::next(RawPacket& packet) {
  const ReadResult r = inner_.next(packet);
  if (r != ReadResult::packet) return r;
  if (!first_us_) first_us_ = packet.timestamp_us;
  const std::int64_t offset = packet.timestamp_us - *first_us_;
  if (offset > advanced_us_) {
    clock_.advance(std::chrono::microseconds(offset - advanced_us_));
    advanced_us_ = offset;
  }
  return r;
}

}  // namespace monitor::testing
