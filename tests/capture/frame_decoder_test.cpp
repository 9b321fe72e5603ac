#include "capture/frame_decoder.h"

#include <gtest/gtest.h>

#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using testing::Bytes;
using testing::ipv4;

Bytes sql_frame(std::string payload, std::size_t ip_option_words = 0) {
  testing::TcpFrameSpec spec;
  spec.source = ipv4("10.1.2.3");
  spec.destination = ipv4("10.9.8.7");
  spec.source_port = 50123;
  spec.destination_port = 1433;
  spec.payload = std::move(payload);
  spec.ip_option_words = ip_option_words;
  return testing::tcp_frame(spec);
}

Bytes cut(Bytes frame, std::size_t length) {
  frame.resize(length);
  return frame;
}

struct DecodeCase {
  const char* name;
  Bytes frame;
  bool supported;
  std::string payload;
};

TEST(FrameDecoder, AcceptsOnlyEthernetIpv4TcpAndCutsThePayloadAtTheDatagram) {
  Bytes header_only = sql_frame("");  // 54 bytes: Ethernet 14 + IPv4 20 + TCP 20
  Bytes bad_ihl = sql_frame("x");
  bad_ihl[14] = 0x44;  // IHL 4: 16-byte header
  Bytes total_below_header = sql_frame("abc");
  total_below_header[16] = 0;
  total_below_header[17] = 10;  // total length 10 < IHL*4: the datagram runs to the captured end
  Bytes long_data_offset = sql_frame("abc");
  long_data_offset[14 + 20 + 12] = 0xF0;  // TCP header claims 60 bytes, datagram has 23

  const DecodeCase cases[] = {
      {"shorter than 34 bytes", cut(sql_frame("hello"), 33), false, ""},
      {"VLAN tag", testing::vlan_tagged(sql_frame("hello")), false, ""},
      {"IPv6", testing::ipv6_tcp_frame(50000, 1433, "hello"), false, ""},
      {"UDP", testing::udp_frame(ipv4("10.1.2.3"), ipv4("10.9.8.7"), 50000, 1433, "hello"), false, ""},
      {"IHL below 5", bad_ihl, false, ""},
      {"IHL 5 with TCP cut before its flags", cut(sql_frame("hello"), 47), false, ""},
      {"TCP header cut after its flags", cut(sql_frame("hello"), 48), false, ""},
      {"data offset past the datagram", long_data_offset, false, ""},
      {"plain payload", sql_frame("hello"), true, "hello"},
      {"empty payload", header_only, true, ""},
      {"IHL 6: TCP begins at byte 38", sql_frame("opts", 1), true, "opts"},
      {"Ethernet fill is not payload", testing::padded_to_minimum(header_only), true, ""},
      {"Ethernet fill after a short payload", testing::padded_to_minimum(sql_frame("ab")), true, "ab"},
      {"capture cut inside the payload", cut(sql_frame("0123456789"), 54 + 4), true, "0123"},
      {"total length below the header length", total_below_header, true, "abc"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TcpSegment> segment = decode_frame(c.frame);
    ASSERT_EQ(segment.has_value(), c.supported);
    if (!segment) continue;
    EXPECT_EQ(std::string(segment->payload.begin(), segment->payload.end()), c.payload);
  }
}

TEST(FrameDecoder, ReadsAddressesPortsAndFlags) {
  testing::TcpFrameSpec spec;
  spec.source = ipv4("192.0.2.10");
  spec.destination = ipv4("198.51.100.7");
  spec.source_port = 1433;
  spec.destination_port = 61000;
  spec.flags = 0x11;
  spec.ip_option_words = 2;
  const Bytes frame = testing::tcp_frame(spec);
  const std::optional<TcpSegment> s = decode_frame(frame);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->source, ipv4("192.0.2.10"));
  EXPECT_EQ(s->destination, ipv4("198.51.100.7"));
  EXPECT_EQ(s->source_port, 1433);
  EXPECT_EQ(s->destination_port, 61000);
  EXPECT_EQ(s->flags, 0x11);
}

}  // namespace
}  // namespace monitor
