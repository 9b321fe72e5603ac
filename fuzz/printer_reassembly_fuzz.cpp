// Printer flows rebuilt from sequence numbers. The input is a list of segments, each a 1-byte flow
// choice, a 4-byte sequence number, a 2-byte length and that many payload bytes. Flows end only by
// the rebuild at the end (no FIN, RST or SYN), so nothing is archived. The rebuilt job never passes
// the cap, and a flow whose segments arrived once and in order is rebuilt byte for byte.
#include "fuzz_input.h"
#include "printer_capture/printer_flows.h"
#include "support/clock/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  testing::FakeClock clock;
  PrinterCaptureState state("/nonexistent/fuzz-archive", clock);
  struct Expected {
    std::string bytes;
    fuzz::InOrder order;
  };
  Expected expected[4];
  std::uint64_t index = 0;
  std::size_t pos = 0;
  while (size - pos >= 7) {
    const unsigned flow = data[pos] & 3;
    const std::uint32_t seq = fuzz::be32(data + pos + 1);
    std::size_t len = fuzz::be16(data + pos + 5);
    pos += 7;
    len = std::min(len, size - pos);
    PrinterPacket packet;
    packet.payload = {data + pos, len};
    packet.packet_index = ++index;
    packet.source_ip = Ipv4Address{{10, 0, 0, 2}};
    packet.destination_ip = Ipv4Address{{10, 0, 0, 9}};
    packet.source_port = static_cast<std::uint16_t>(40000 + flow);
    packet.destination_port = kPrinterPort;
    packet.sequence = seq;
    packet.tcp_flags = 0x18;  // PSH, ACK
    auto archived = on_printer_packet(state, packet);
    fuzz::require(archived.empty(), "nothing is archived without an end of flow");
    if (len > 0) {
      Expected& e = expected[flow];
      e.order.segment(seq, len);
      e.bytes.append(reinterpret_cast<const char*>(data + pos), len);
    }
    pos += len;
  }
  for (const PrinterFlowKey& key : all_printer_flows(state)) {
    auto job = reassemble_printer_flow(state, key);
    if (!job) continue;
    fuzz::require(job->data.size() <= kPrinterFlowCap, "a job keeps the flow cap");
    const Expected& e = expected[key.source_port - 40000];
    if (e.order.in_order && e.bytes.size() <= kPrinterFlowCap) {
      fuzz::require(job->data == e.bytes, "segments in order are rebuilt byte for byte");
      fuzz::require(job->missing_sequence_bytes == 0 && job->duplicate_bytes_removed == 0,
                    "segments in order leave no gap and no duplicate");
    }
  }
  return 0;
}
