#include "support/pcap/frame_builder.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace monitor::testing {

namespace {

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPshAck = 0x18, kAck = 0x10;

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}

std::uint32_t sum16(const std::uint8_t* data, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (n % 2) sum += std::uint32_t{data[n - 1]} << 8;
  return sum;
}
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

Bytes ethernet_header(std::uint16_t ether_type) {
  Bytes b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0};
  put16(b, 12, ether_type);
  return b;
}

// IPv4 header (with options) + L4 bytes, checksums filled. l4 must have its checksum field zero.
Bytes ipv4_datagram(Ipv4Address src, Ipv4Address dst, std::uint8_t protocol, Bytes l4, std::size_t option_words,
                    std::size_t checksum_at) {
  const std::size_t ihl = 5 + option_words;
  Bytes ip(ihl * 4, 0);
  ip[0] = static_cast<std::uint8_t>(0x40 | ihl);
  put16(ip, 2, static_cast<std::uint16_t>(ip.size() + l4.size()));
  put16(ip, 4, 0x1234);
  put16(ip, 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = protocol;
  for (std::size_t i = 0; i < 4; ++i) {
    ip[12 + i] = src.octets[i];
    ip[16 + i] = dst.octets[i];
  }
  for (std::size_t i = 20; i < ip.size(); ++i) ip[i] = 0x01;  // NOP options
  put16(ip, 10, fold(sum16(ip.data(), ip.size())));

  std::uint32_t pseudo = sum16(ip.data() + 12, 8);
  pseudo += protocol;
  pseudo += static_cast<std::uint32_t>(l4.size());
  put16(l4, checksum_at, fold(sum16(l4.data(), l4.size(), pseudo)));
  ip.insert(ip.end(), l4.begin(), l4.end());
  return ip;
}

}  // namespace

Ipv4Address ipv4(std::string_view dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) throw std::invalid_argument("bad IPv4");
  Ipv4Address out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(&a);
  for (std::size_t i = 0; i < 4; ++i) out.octets[i] = p[i];
  return out;
}

Bytes tcp_frame(const TcpFrameSpec& spec) {
  const std::size_t header = 20 + spec.tcp_option_words * 4;
  Bytes tcp(header, 0);
  put16(tcp, 0, spec.source_port);
  put16(tcp, 2, spec.destination_port);
  put32(tcp, 4, spec.seq);
  put32(tcp, 8, spec.ack);
  tcp[12] = static_cast<std::uint8_t>((header / 4) << 4);
  tcp[13] = spec.flags;
  put16(tcp, 14, 65535);
  for (std::size_t i = 20; i < header; ++i) tcp[i] = 0x01;
  tcp.insert(tcp.end(), spec.payload.begin(), spec.payload.end());
  Bytes frame = ethernet_header(0x0800);
  Bytes ip = ipv4_datagram(spec.source, spec.destination, 6, std::move(tcp), spec.ip_option_words, 16);
  frame.insert(frame.end(), ip.begin(), ip.end());
  return frame;
}

Bytes vlan_tagged(const Bytes& untagged, std::uint16_t vlan_id) {
  Bytes out(untagged.begin(), untagged.begin() + 12);
  out.push_back(0x81);
  out.push_back(0x00);
  out.push_back(static_cast<std::uint8_t>(vlan_id >> 8));
  out.push_back(static_cast<std::uint8_t>(vlan_id));
  out.insert(out.end(), untagged.begin() + 12, untagged.end());
  return out;
}

Bytes ipv6_tcp_frame(std::uint16_t source_port, std::uint16_t destination_port, std::string_view payload) {
  Bytes frame = ethernet_header(0x86DD);
  Bytes ip6(40, 0);
  ip6[0] = 0x60;
  put16(ip6, 4, static_cast<std::uint16_t>(20 + payload.size()));
  ip6[6] = 6;
  ip6[7] = 64;
  ip6[23] = 1;  // ::1 -> ::2
  ip6[39] = 2;
  Bytes tcp(20, 0);
  put16(tcp, 0, source_port);
  put16(tcp, 2, destination_port);
  tcp[12] = 0x50;
  tcp[13] = kPshAck;
  tcp.insert(tcp.end(), payload.begin(), payload.end());
  frame.insert(frame.end(), ip6.begin(), ip6.end());
  frame.insert(frame.end(), tcp.begin(), tcp.end());
  return frame;
}

Bytes udp_frame(Ipv4Address source, Ipv4Address destination, std::uint16_t source_port,
                std::uint16_t destination_port, std::string_view payload) {
  Bytes udp(8, 0);
  put16(udp, 0, source_port);
  put16(udp, 2, destination_port);
  put16(udp, 4, static_cast<std::uint16_t>(8 + payload.size()));
  udp.insert(udp.end(), payload.begin(), payload.end());
  Bytes frame = ethernet_header(0x0800);
  Bytes ip = ipv4_datagram(source, destination, 17, std::move(udp), 0, 6);
  frame.insert(frame.end(), ip.begin(), ip.end());
  return frame;
}

Bytes padded_to_minimum(Bytes frame) {
  if (frame.size() < 60) frame.resize(60, 0);
  return frame;
}

TcpConversation::TcpConversation(Ipv4Address client, std::uint16_t client_port, Ipv4Address server,
                                 std::uint16_t server_port, std::uint32_t client_isn, std::uint32_t server_isn)
    : client_(client),
      server_(server),
      client_port_(client_port),
      server_port_(server_port),
      client_seq_(client_isn),
      server_seq_(server_isn) {}

Bytes TcpConversation::from_client(std::uint8_t flags, std::string_view payload) {
  TcpFrameSpec s{client_, server_, client_port_, server_port_, flags, client_seq_, server_seq_, std::string(payload)};
  client_seq_ += static_cast<std::uint32_t>(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
  return tcp_frame(s);
}

Bytes TcpConversation::from_server(std::uint8_t flags, std::string_view payload) {
  TcpFrameSpec s{server_, client_, server_port_, client_port_, flags, server_seq_, client_seq_, std::string(payload)};
  server_seq_ += static_cast<std::uint32_t>(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
  return tcp_frame(s);
}

Bytes TcpConversation::client_syn() { return from_client(kSyn, {}); }
Bytes TcpConversation::server_syn_ack() { return from_server(kSyn | kAck, {}); }
Bytes TcpConversation::client_data(std::string_view p, std::uint8_t extra) { return from_client(kPshAck | extra, p); }
Bytes TcpConversation::server_data(std::string_view p, std::uint8_t extra) { return from_server(kPshAck | extra, p); }
Bytes TcpConversation::client_fin() { return from_client(kFin | kAck, {}); }
Bytes TcpConversation::server_fin() { return from_server(kFin | kAck, {}); }
Bytes TcpConversation::client_rst() { return from_client(kRst | kAck, {}); }
Bytes TcpConversation::server_rst() { return from_server(kRst | kAck, {}); }

std::vector<Bytes> TcpConversation::client_segments(std::string_view payload, std::size_t size) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < payload.size(); at += size) out.push_back(client_data(payload.substr(at, size)));
  return out;
}

std::vector<Bytes> TcpConversation::server_segments(std::string_view payload, std::size_t size) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < payload.size(); at += size) out.push_back(server_data(payload.substr(at, size)));
  return out;
}

Bytes TcpConversation::client_data_at(std::uint32_t seq, std::string_view payload) {
  return tcp_frame({client_, server_, client_port_, server_port_, kPshAck, seq, server_seq_, std::string(payload)});
}

}  // namespace monitor::testing
