// Builds Ethernet frames for capture tests: IPv4/TCP with real checksums, plus the variants a
// decoder must refuse (VLAN tag, IPv6, UDP). TcpConversation keeps the sequence numbers of one
// connection so that a test can write a whole exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ip_address.h"

namespace monitor::testing {

using Bytes = std::vector<std::uint8_t>;

struct TcpFrameSpec {
  Ipv4Address source;
  Ipv4Address destination;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint8_t flags = 0x18;  // PSH|ACK
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::string payload;
  std::size_t ip_option_words = 0;   // extra 32-bit words of IPv4 options (IHL 5 + this)
  std::size_t tcp_option_words = 0;  // extra 32-bit words of TCP options
};

Ipv4Address ipv4(std::string_view dotted);

// Ethernet II + IPv4 + TCP.
Bytes tcp_frame(const TcpFrameSpec& spec);
// The same with an 802.1Q tag after the MAC addresses.
Bytes vlan_tagged(const Bytes& untagged_frame, std::uint16_t vlan_id = 7);
// Ethernet II + IPv6 + TCP.
Bytes ipv6_tcp_frame(std::uint16_t source_port, std::uint16_t destination_port, std::string_view payload);
// Ethernet II + IPv4 + UDP.
Bytes udp_frame(Ipv4Address source, Ipv4Address destination, std::uint16_t source_port,
                std::uint16_t destination_port, std::string_view payload);
// Appends zero fill up to the Ethernet minimum of 60 bytes (without FCS).
Bytes padded_to_minimum(Bytes frame);

// One TCP connection with its sequence numbers. Each packet acknowledges everything the other
// side has sent so far.
class TcpConversation {
 public:
  TcpConversation(Ipv4Address client, std::uint16_t client_port, Ipv4Address server, std::uint16_t server_port,
                  std::uint32_t client_isn = 1000, std::uint32_t server_isn = 50000);

  Bytes client_syn();
  Bytes server_syn_ack();
  Bytes client_data(std::string_view payload, std::uint8_t extra_flags = 0);
  Bytes server_data(std::string_view payload, std::uint8_t extra_flags = 0);
  Bytes client_fin();
  Bytes server_fin();
  Bytes client_rst();
  Bytes server_rst();
  // The payload split into segments of at most `size` bytes, sent one after the other.
  std::vector<Bytes> client_segments(std::string_view payload, std::size_t size);
  std::vector<Bytes> server_segments(std::string_view payload, std::size_t size);
  // A client segment at a given sequence number (a retransmission, an overlap); the
  // conversation's own position does not move.
  Bytes client_data_at(std::uint32_t seq, std::string_view payload);
  std::uint32_t client_seq() const { return client_seq_; }

 private:
  Bytes from_client(std::uint8_t flags, std::string_view payload);
  Bytes from_server(std::uint8_t flags, std::string_view payload);

  Ipv4Address client_, server_;
  std::uint16_t client_port_, server_port_;
  std::uint32_t client_seq_, server_seq_;
};

}  // namespace monitor::testing
