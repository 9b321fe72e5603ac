#include "capture/interface_score.h"

#include <algorithm>

namespace monitor {

namespace {

bool is_usable_ipv4(const Ipv4Address& a) {
  const std::uint8_t first = a.octets[0];
  if (a.value() == 0 || a.value() == 0xFFFFFFFFu) return false;
  if (first == 127) return false;
  if (first >= 224 && first <= 239) return false;
  return true;
}

}  // namespace

std::vector<Ipv4Address> usable_ipv4_addresses(const CaptureDevice& device) {
  std::vector<Ipv4Address> out;
  for (const DeviceAddress& a : device.addresses) {
    if (a.family != DeviceAddress::Family::ipv4) continue;
    if (is_usable_ipv4(a.as_ipv4())) out.push_back(a.as_ipv4());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint8_t interface_score(const CaptureDevice& device, std::optional<Ipv4Address> preferred) {
  const std::vector<Ipv4Address> addresses = usable_ipv4_addresses(device);
  if ((device.flags & kDeviceLoopback) != 0) return 0;
  if ((device.flags & kDeviceConnectionStatusMask) == kDeviceDisconnected) return 0;
  if (addresses.empty()) return 0;
  std::uint8_t score = 1;
  if (device.flags & kDeviceUp) score += 2;
  if (device.flags & kDeviceRunning) score += 4;
  if (std::any_of(addresses.begin(), addresses.end(),
                  [](const Ipv4Address& a) { return !(a.octets[0] == 169 && a.octets[1] == 254); }))
    score += 8;
  if (preferred && std::find(addresses.begin(), addresses.end(), *preferred) != addresses.end())
    score += 16;
  return score;
}

}  // namespace monitor
