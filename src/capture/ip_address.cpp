#include "capture/ip_address.h"

#include <arpa/inet.h>

namespace monitor {

std::string to_string(const Ipv4Address& address) {
  std::string out;
  for (std::size_t i = 0; i < address.octets.size(); ++i) {
    if (i) out.push_back('.');
    out += std::to_string(address.octets[i]);
  }
  return out;
}

std::string format_address_list(std::span<const Ipv4Address> addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ", ";
    out += to_string(addresses[i]);
  }
  out.push_back(']');
  return out;
}

DeviceAddress DeviceAddress::ipv4(Ipv4Address a) {
  DeviceAddress d;
  d.family = Family::ipv4;
  for (std::size_t i = 0; i < 4; ++i) d.bytes[i] = a.octets[i];
  return d;
}

DeviceAddress DeviceAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
  DeviceAddress d;
  d.family = Family::ipv6;
  d.bytes = bytes;
  return d;
}

std::string to_string(const DeviceAddress& address) {
  if (address.family == DeviceAddress::Family::ipv4) return to_string(address.as_ipv4());
  char text[INET6_ADDRSTRLEN] = {};
  // glibc writes the RFC 5952 form: lower case, the longest run of two or more zero groups as ::.
  if (!inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text)) return "::";
  return text;
}

}  // namespace monitor
