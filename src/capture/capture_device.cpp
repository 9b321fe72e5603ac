#include "capture/capture_device.h"

#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cstring>

namespace monitor {

Result<std::vector<CaptureDevice>> list_capture_devices() {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return Error(errbuf);
  std::vector<CaptureDevice> devices;
  for (pcap_if_t* d = all; d; d = d->next) {
    CaptureDevice device;
    device.name = d->name ? d->name : "";
    if (d->description) device.description = d->description;
    device.flags = d->flags;
    for (pcap_addr_t* a = d->addresses; a; a = a->next) {
      if (!a->addr) continue;
      if (a->addr->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, a->addr, sizeof in);
        Ipv4Address v4;
        std::memcpy(v4.octets.data(), &in.sin_addr, 4);
        device.addresses.push_back(DeviceAddress::ipv4(v4));
      } else if (a->addr->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, a->addr, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        device.addresses.push_back(DeviceAddress::ipv6(bytes));
      }
    }
    devices.push_back(std::move(device));
  }
  pcap_freealldevs(all);
  return devices;
}

}  // namespace monitor
