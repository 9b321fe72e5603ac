// Strict decoding of one captured Ethernet frame that carries a whole, unfragmented IPv4 datagram
// with a TCP segment. For readers that rebuild a stream from sequence numbers: a datagram cut by
// the snapshot length, a fragment or a short header is refused rather than read as a shorter
// segment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/frame_decoder.h"

namespace monitor {

struct Ipv4TcpFrame {
  // The segment as decode_frame reads it: addresses, ports, flags, sequence and acknowledgement
  // numbers and the payload (up to the end of the IPv4 datagram, so Ethernet fill is never
  // payload). The payload points into the frame.
  TcpSegment segment;
  std::uint32_t sequence = 0;  // the header's sequence number (segment.seq)
  std::array<std::uint8_t, 6> destination_mac{};
};

// Accepts untagged Ethernet II with EtherType IPv4, IP version 4 with a header of at least 20
// bytes, protocol TCP, neither More-Fragments nor a fragment offset, a total length that the
// captured bytes hold whole and that covers the IP header and a TCP header of at least 20 bytes,
// and a TCP data offset of at least 5 that the segment holds. Options are skipped; checksums are
// not verified.
std::optional<Ipv4TcpFrame> decode_ipv4_tcp_frame(std::span<const std::uint8_t> frame);

}  // namespace monitor
