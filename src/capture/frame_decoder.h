// Decodes one captured Ethernet frame down to its TCP payload. Only untagged Ethernet II with
// IPv4 and TCP is supported; everything else is "unsupported" (no value). The sequence and
// acknowledgement numbers are read when the TCP header is captured that far (0 otherwise).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "capture/ip_address.h"

namespace monitor {

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct TcpSegment {
  Ipv4Address source;
  Ipv4Address destination;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint8_t flags = 0;
  std::uint32_t seq = 0;  // sequence number of the first payload byte
  std::uint32_t ack = 0;  // acknowledgement number (meaningful with kTcpAck)
  // The payload: from the end of the TCP header to the end of the IPv4 datagram, cut to the
  // captured bytes; Ethernet fill after the datagram is not payload. Points into the frame.
  std::span<const std::uint8_t> payload;
};

std::optional<TcpSegment> decode_frame(std::span<const std::uint8_t> frame);

}  // namespace monitor
