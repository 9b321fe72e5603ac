#include "capture/packet_source.h"

#include <pcap/pcap.h>
#include <poll.h>

namespace monitor {

ReadResult PcapPacketSource::next(RawPacket& packet) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  switch (pcap_next_ex(handle_, &header, &data)) {
    case 1:
      packet.bytes = {data, header->caplen};
      packet.wire_length = header->len;
      packet.timestamp_us =
          std::int64_t{header->ts.tv_sec} * 1'000'000 + std::int64_t{header->ts.tv_usec};
      return ReadResult::packet;
    case 0:
      return ReadResult::none;
    case PCAP_ERROR_BREAK:
      return ReadResult::ended;
    default:
      return ReadResult::failed;
  }
}

std::string PcapPacketSource::error_text() const { return pcap_geterr(handle_); }

int PcapPacketSource::link_type() const { return pcap_datalink(handle_); }

Result<CaptureStats> PcapPacketSource::stats() {
  pcap_stat s{};
  if (pcap_stats(handle_, &s) != 0) return Error("libpcap error: " + std::string(pcap_geterr(handle_)));
  return CaptureStats{s.ps_recv, s.ps_drop, s.ps_ifdrop};
}

void PcapPacketSource::wait(std::chrono::milliseconds timeout) {
  const int fd = pcap_get_selectable_fd(handle_);
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  // Readiness, an error or an interruption all end the wait; the next read tells which.
  ::poll(&p, 1, static_cast<int>(timeout.count()));
}

}  // namespace monitor
