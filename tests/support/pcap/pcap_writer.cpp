#include "support/pcap/pcap_writer.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace monitor::testing {

PcapWriter::PcapWriter(const std::string& path, int link_type, int snap_length) {
  dead_ = pcap_open_dead(link_type, snap_length);
  if (!dead_) throw std::runtime_error("pcap_open_dead failed");
  dumper_ = pcap_dump_open(dead_, path.c_str());
  if (!dumper_) {
    std::string why = pcap_geterr(dead_);
    pcap_close(dead_);
    throw std::runtime_error("pcap_dump_open failed: " + why);
  }
}

PcapWriter::~PcapWriter() { close(); }

void PcapWriter::write(const Bytes& frame, std::int64_t time_us, std::optional<std::uint32_t> wire_length) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(time_us / 1'000'000);
  header.ts.tv_usec = static_cast<suseconds_t>(time_us % 1'000'000);
  header.caplen = static_cast<bpf_u_int32>(frame.size());
  header.len = wire_length.value_or(static_cast<std::uint32_t>(frame.size()));
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
}

void PcapWriter::close() {
  if (dumper_) pcap_dump_close(std::exchange(dumper_, nullptr));
  if (dead_) pcap_close(std::exchange(dead_, nullptr));
}

void write_pcap_file(const std::string& path, const std::vector<TimedFrame>& frames, int link_type) {
  PcapWriter writer(path, link_type);
  for (const TimedFrame& f : frames) writer.write(f);
}

std::string temp_pcap_path(std::string_view stem) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  std::filesystem::path base = dir && *dir ? dir : "/tmp";
  return (base / (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pcap"))
      .string();
}

}  // namespace monitor::testing
