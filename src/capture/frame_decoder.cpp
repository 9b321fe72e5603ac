#include "capture/frame_decoder.h"

#include <algorithm>

namespace monitor {

namespace {

constexpr std::size_t kEthernetHeader = 14;

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2);
}

Ipv4Address ipv4_at(std::span<const std::uint8_t> b, std::size_t at) {
  return Ipv4Address{{b[at], b[at + 1], b[at + 2], b[at + 3]}};
}

}  // namespace

std::optional<TcpSegment> decode_frame(std::span<const std::uint8_t> frame) {
  const std::size_t captured = frame.size();
  if (captured < kEthernetHeader + 20) return std::nullopt;
  if (be16(frame, 12) != 0x0800) return std::nullopt;
  const std::size_t ip_header = static_cast<std::size_t>(frame[14] & 0x0Fu) * 4;
  if (ip_header < 20) return std::nullopt;
  const std::size_t tcp_start = kEthernetHeader + ip_header;
  if (tcp_start > captured) return std::nullopt;
  if (frame[23] != 6) return std::nullopt;
  if (tcp_start + 14 > captured) return std::nullopt;  // TCP header up to its flags byte

  const std::size_t total_length = be16(frame, 16);
  const std::size_t end = total_length < ip_header
                              ? captured
                              : std::min(kEthernetHeader + total_length, captured);
  const std::size_t payload_start = tcp_start + static_cast<std::size_t>(frame[tcp_start + 12] >> 4) * 4;
  if (end < payload_start) return std::nullopt;

  TcpSegment segment;
  segment.source = ipv4_at(frame, 26);
  segment.destination = ipv4_at(frame, 30);
  segment.source_port = be16(frame, tcp_start);
  segment.destination_port = be16(frame, tcp_start + 2);
  segment.flags = frame[tcp_start + 13];
  // The flags byte is captured, so the two numbers before it are too.
  segment.seq = be32(frame, tcp_start + 4);
  segment.ack = be32(frame, tcp_start + 8);
  segment.payload = frame.subspan(payload_start, end - payload_start);
  return segment;
}

}  // namespace monitor
