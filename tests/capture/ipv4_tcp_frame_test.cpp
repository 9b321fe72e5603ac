// Strict frame decoding: only a whole, unfragmented IPv4 datagram with a TCP segment is read.
#include <gtest/gtest.h>

#include <functional>

#include "capture/ipv4_tcp_frame.h"
#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using testing::Bytes;

testing::TcpFrameSpec sample_spec(std::string payload = "ESC/POS") {
  testing::TcpFrameSpec s;
  s.source = testing::ipv4("10.1.2.3");
  s.destination = testing::ipv4("10.1.2.200");
  s.source_port = 51544;
  s.destination_port = 9100;
  s.flags = 0x19;  // FIN|PSH|ACK
  s.seq = 0xFFFFFFF0u;
  s.payload = std::move(payload);
  return s;
}

void set16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

TEST(Ipv4TcpFrame, ReadsTheFieldsAndThePayloadUpToTheDatagramEnd) {
  testing::TcpFrameSpec spec = sample_spec();
  spec.ip_option_words = 2;
  spec.tcp_option_words = 3;
  const Bytes frame = testing::tcp_frame(spec);
  const auto decoded = decode_ipv4_tcp_frame(frame);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->segment.source, spec.source);
  EXPECT_EQ(decoded->segment.destination, spec.destination);
  EXPECT_EQ(decoded->segment.source_port, 51544);
  EXPECT_EQ(decoded->segment.destination_port, 9100);
  EXPECT_EQ(decoded->segment.flags, 0x19);
  EXPECT_EQ(decoded->sequence, 0xFFFFFFF0u);
  EXPECT_EQ(std::string(decoded->segment.payload.begin(), decoded->segment.payload.end()), "ESC/POS");
  EXPECT_EQ(decoded->destination_mac, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 0x02}));

  // 54 bytes of headers and nothing else, padded to 60: the padding is not payload.
  const Bytes padded = testing::padded_to_minimum(testing::tcp_frame(sample_spec("")));
  ASSERT_EQ(padded.size(), 60u);
  ASSERT_TRUE(decode_ipv4_tcp_frame(padded).has_value());
  EXPECT_TRUE(decode_ipv4_tcp_frame(padded)->segment.payload.empty());
}

TEST(Ipv4TcpFrame, RefusesFramesThatAreNotAWholeUnfragmentedIpv4TcpDatagram) {
  const Bytes good = testing::tcp_frame(sample_spec());
  struct Case {
    const char* name;
    std::function<Bytes()> frame;
  };
  const Case cases[] = {
      {"shorter than an Ethernet header", [&] { return Bytes(good.begin(), good.begin() + 13); }},
      {"shorter than the IPv4 header", [&] { return Bytes(good.begin(), good.begin() + 33); }},
      {"802.1Q tag", [&] { return testing::vlan_tagged(good); }},
      {"IPv6", [] { return testing::ipv6_tcp_frame(51544, 9100, "x"); }},
      {"UDP", [] { return testing::udp_frame(testing::ipv4("10.1.2.3"), testing::ipv4("10.1.2.200"), 1, 9100, "x"); }},
      {"IP version 6 in an IPv4 frame", [&] { Bytes b = good; b[14] = 0x65; return b; }},
      {"IP header under 20 bytes", [&] { Bytes b = good; b[14] = 0x44; return b; }},
      {"More-Fragments", [&] { Bytes b = good; set16(b, 20, 0x2000); return b; }},
      {"a fragment offset", [&] { Bytes b = good; set16(b, 20, 0x0001); return b; }},
      {"cut by the snapshot length", [&] { return Bytes(good.begin(), good.end() - 1); }},
      {"total length under the IP header", [&] { Bytes b = good; set16(b, 16, 19); return b; }},
      {"TCP segment under 20 bytes", [&] { Bytes b = good; set16(b, 16, 39); return b; }},
      {"TCP data offset under 5", [&] { Bytes b = good; b[14 + 20 + 12] = 0x40; return b; }},
      {"TCP data offset past the segment", [&] { Bytes b = good; b[14 + 20 + 12] = 0xF0; return b; }},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_ipv4_tcp_frame(c.frame()).has_value()) << c.name;

  Bytes dont_fragment = good;
  set16(dont_fragment, 20, 0x4000);
  EXPECT_TRUE(decode_ipv4_tcp_frame(dont_fragment).has_value());
}

}  // namespace
}  // namespace monitor
