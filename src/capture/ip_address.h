// IP addresses as the capture code sees them: IPv4 as four octets in wire order, and the device
// address records of the capture library (IPv4 or IPv6).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monitor {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  static constexpr Ipv4Address from_value(std::uint32_t value) {
    return Ipv4Address{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
  }
  // The numeric value, first octet most significant.
  constexpr std::uint32_t value() const {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
  }
  friend constexpr auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
  // As one word (the per-packet comparisons of the capture loop).
  friend constexpr bool operator==(const Ipv4Address& a, const Ipv4Address& b) { return a.value() == b.value(); }
};

// Dotted decimal, e.g. "192.0.2.5".
std::string to_string(const Ipv4Address& address);
// "[a, b, c]" in the given order.
std::string format_address_list(std::span<const Ipv4Address> addresses);

// One address of a capture device record.
struct DeviceAddress {
  enum class Family { ipv4, ipv6 };
  Family family = Family::ipv4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static DeviceAddress ipv4(Ipv4Address a);
  static DeviceAddress ipv6(const std::array<std::uint8_t, 16>& bytes);
  Ipv4Address as_ipv4() const { return Ipv4Address{{bytes[0], bytes[1], bytes[2], bytes[3]}}; }
  friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

// IPv4 in dotted decimal, IPv6 in the compressed form of RFC 5952.
std::string to_string(const DeviceAddress& address);

}  // namespace monitor
