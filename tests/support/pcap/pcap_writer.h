// Writes real pcap files with libpcap (pcap_open_dead + pcap_dump), and reads packets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/pcap/frame_builder.h"

typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

namespace monitor::testing {

struct TimedFrame {
  Bytes bytes;               // as captured
  std::int64_t time_us = 0;  // capture time, microseconds since the epoch
  std::optional<std::uint32_t> wire_length;  // none: the captured length
};

class PcapWriter {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit PcapWriter(const std::string& path, int link_type = 1, int snap_length = 262144);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void write(const Bytes& frame, std::int64_t time_us, std::optional<std::uint32_t> wire_length = {});
  void write(const TimedFrame& frame) { write(frame.bytes, frame.time_us, frame.wire_length); }
  // Flushes and closes the file (also done by the destructor).
  void close();

 private:
  pcap_t* dead_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
};

// Writes a whole file at once.
void write_pcap_file(const std::string& path, const std::vector<TimedFrame>& frames, int link_type = 1);

// A fresh path in the test temporary directory, removed by the caller or at exit of the process.
std::string temp_pcap_path(std::string_view stem);

}  // namespace monitor::testing
