// Where the capture loop gets its packets: a live libpcap handle, a pcap file, or (in tests and
// benchmarks) packets held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

typedef struct pcap pcap_t;

namespace monitor {

struct RawPacket {
  std::span<const std::uint8_t> bytes;  // the captured bytes; valid until the next read
  std::uint32_t wire_length = 0;        // length on the wire (may exceed bytes.size())
  std::int64_t timestamp_us = 0;        // capture time stamp, microseconds since the epoch
};

enum class ReadResult {
  packet,   // a packet was read
  none,     // nothing waiting (non-blocking)
  failed,   // read error; error_text() tells why
  ended,    // no more packets will come (end of a pcap file)
};

struct CaptureStats {
  std::uint32_t received = 0;
  std::uint32_t dropped = 0;
  std::uint32_t interface_dropped = 0;
};

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Reads the next packet without blocking.
  virtual ReadResult next(RawPacket& packet) = 0;
  // The text of the latest read failure.
  virtual std::string error_text() const = 0;
  // The link-layer type (1 = Ethernet).
  virtual int link_type() const = 0;
  // The driver's lifetime counters; the capture library's error text when they cannot be read.
  virtual Result<CaptureStats> stats() = 0;
  // Waits at most `timeout` for a packet to read (or a failure to report). Sources without
  // anything to wait on return at once.
  virtual void wait(std::chrono::milliseconds /*timeout*/) {}
};

// A PacketSource over a libpcap handle (live or offline) that the caller keeps open.
class PcapPacketSource final : public PacketSource {
 public:
  explicit PcapPacketSource(pcap_t* handle) : handle_(handle) {}
  ReadResult next(RawPacket& packet) override;
  std::string error_text() const override;
  int link_type() const override;
  Result<CaptureStats> stats() override;
  // Waits on the handle's selectable descriptor.
  void wait(std::chrono::milliseconds timeout) override;

 private:
  pcap_t* handle_;
};

}  // namespace monitor
