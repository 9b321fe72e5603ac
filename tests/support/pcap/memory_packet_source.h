// PacketSources for tests and benchmarks: packets held in memory, and a wrapper that moves a
// FakeClock to each packet's capture time (so a pcap file replays with its own timing).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/packet_source.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/pcap_writer.h"

namespace monitor::testing {

// Replays frames in order; afterwards reports `after_end` (none = "no packet waiting" forever,
// ended = the end of a file, failed = a read error with error_text).
class MemoryPacketSource final : public PacketSource {
 public:
  explicit MemoryPacketSource(std::vector<TimedFrame> frames, ReadResult after_end = ReadResult::ended,
                              std::string error_text = "simulated read failure")
      : frames_(std::move(frames)), after_end_(after_end), error_text_(std::move(error_text)) {}

  ReadResult next(RawPacket& packet) override;
  std::string error_text() const override { return error_text_; }
  int link_type() const override { return 1; }
  Result<CaptureStats> stats() override;

  // Replays the frames again from the first (benchmarks).
  void rewind() { position_ = 0; }
  // Repeats the frames endlessly.
  void set_looping(bool looping) { looping_ = looping; }
  std::size_t reads() const { return reads_; }
  std::size_t stats_calls() const { return stats_calls_; }
  // The counters that stats() reports; none makes stats() fail with "libpcap error: ...".
  void set_stats(std::optional<CaptureStats> stats) { stats_ = stats; }

 private:
  std::vector<TimedFrame> frames_;
  ReadResult after_end_;
  std::string error_text_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
  std::size_t stats_calls_ = 0;
  bool looping_ = false;
  std::optional<CaptureStats> stats_ = CaptureStats{};
};

// Moves the clock forward to each packet's time stamp relative to the first packet; time never
// goes back.
class PacketTimedSource final : public PacketSource {
 public:
  PacketTimedSource(PacketSource& inner, FakeClock& clock) : inner_(inner), clock_(clock) {}

  ReadResult next(RawPacket& packet) override;
  std::string error_text() const override { return inner_.error_text(); }
  int link_type() const override { return inner_.link_type(); }
  Result<CaptureStats> stats() override { return inner_.stats(); }

 private:
  PacketSource& inner_;
  FakeClock& clock_;
  std::optional<std::int64_t> first_us_;
  std::int64_t advanced_us_ = 0;
};

}  // namespace monitor::testing
