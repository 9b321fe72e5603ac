#include "capture/live_capture.h"

#include <poll.h>
#include <pcap/pcap.h>

#include <thread>

#include "capture/capture_diagnostics.h"

namespace monitor {

namespace {

constexpr int kEthernetLinkType = 1;

}  // namespace

Result<PcapHandle> open_live_capture(const std::string& device, const LiveCaptureOptions& options) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_create(device.c_str(), errbuf));
  if (!handle) return Error(errbuf);
  pcap_t* p = handle.get();
  // Setting results are not examined: activation reports what did not take.
  pcap_set_promisc(p, options.promiscuous ? 1 : 0);
  pcap_set_immediate_mode(p, 1);
  pcap_set_snaplen(p, options.snap_length);
  pcap_set_buffer_size(p, options.kernel_buffer_bytes);
  pcap_set_timeout(p, options.read_timeout_ms);
  if (const int status = pcap_activate(p); status < 0) {
    std::string text = pcap_geterr(p);
    return Error(text.empty() ? std::string(pcap_statustostr(status)) : text);
  }
  if (const int link_type = pcap_datalink(p); link_type != kEthernetLinkType)
    return Error("unsupported link type " + link_type_text(link_type));
  if (pcap_setnonblock(p, 1, errbuf) != 0) return Error(errbuf);

  bpf_program program{};
  if (pcap_compile(p, &program, options.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) return Error(pcap_geterr(p));
  const int installed = pcap_setfilter(p, &program);
  pcap_freecode(&program);
  if (installed != 0) return Error(pcap_geterr(p));
  return handle;
}

void wait_for_packets(const PcapHandle& handle, std::chrono::milliseconds timeout) {
  const int fd = handle ? pcap_get_selectable_fd(handle.get()) : -1;
  if (fd < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd waiting{fd, POLLIN, 0};
  (void)::poll(&waiting, 1, static_cast<int>(timeout.count()));
}

}  // namespace monitor
