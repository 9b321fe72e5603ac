#include "capture/pcap_handle.h"

#include <pcap/pcap.h>

namespace monitor {

void PcapHandle::reset() {
  if (handle_) pcap_close(std::exchange(handle_, nullptr));
}

Result<PcapHandle> open_pcap_file(const std::string& path) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
  if (!p) return Error(errbuf);
  return PcapHandle(p);
}

}  // namespace monitor
