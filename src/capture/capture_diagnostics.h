// What the capture loop tells the operator while a debug session is open: packet counters,
// samples of the first packets and rejects, a status step every 5 s with the driver's statistics
// and the stream counters, and descriptions of flows that ended without a delivery order. Outside
// a session each hook costs one test of the noted session id; only the driver's drop counters
// are read then (every 5 s), and recorded when they grew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/flow_table.h"
#include "capture/frame_decoder.h"
#include "capture/packet_source.h"
#include "capture/payload_scanner.h"
#include "capture/tcp_stream.h"
#include "capture/tds_deframer.h"
#include "common/clock.h"

namespace monitor {

struct CaptureTarget;

struct CaptureSessionCounters {
  std::uint64_t frames = 0;
  std::uint64_t parsed_tcp = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t wrong_endpoint = 0;
  std::uint64_t truncated = 0;
  std::uint64_t payload_packets = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t small_payloads = 0;
  std::uint64_t queued_delivery_updates = 0;
  std::uint64_t ordinary_flows = 0;
  std::uint64_t empty_packets_ignored = 0;
};

// What the loop's streams counted since capture started.
struct CaptureStreamCounters {
  TcpStreamCounters tcp;
  TdsStreamCounters tds;
  std::uint64_t encrypted_connections = 0;  // connections that encrypt everything
};

class CaptureDiagnostics {
 public:
  CaptureDiagnostics(const CaptureTarget& target, PacketSource& source, const PayloadScanner& scanner,
                     const CaptureStreamCounters& streams, Clock::Steady started_at);

  // Start of every turn: notices a change of the debug session (the clock is read only then).
  void turn_start(Clock& clock);
  void packet_read(const RawPacket& packet);
  void unsupported_packet();
  void parsed_packet(const TcpSegment& segment);
  void wrong_endpoint(const TcpSegment& segment);
  void empty_packet_ignored();
  void scan_result(std::size_t deliveries);
  // A flow without recognised deliveries leaves the table.
  void flow_removed(const FlowKey& key, const TcpFlow& flow, std::string_view reason);
  // The post-read status step (due every 5 s of a session).
  void status_step(Clock::Steady now, FlowTable& table);
  // Outside a debug session (every 5 s): reads the driver's counters and records the drop total
  // when it grew, at most once a minute.
  void check_drops(Clock::Steady now);

  const CaptureSessionCounters& counters() const { return counters_; }

 private:
  bool open() const { return noted_session_id_ != 0; }
  // Records the drop total when it is not 0 and differs from the last one recorded.
  void note_drops(const CaptureStats& stats, Clock::Steady now);
  void note_stats_error(const Error& error);

  const CaptureTarget& target_;
  PacketSource& source_;
  const PayloadScanner& scanner_;
  const CaptureStreamCounters& streams_;
  std::uint64_t noted_session_id_ = 0;
  CaptureSessionCounters counters_;
  Clock::Steady session_started_at_;
  struct StatusMark {
    std::uint64_t session_id;
    Clock::Steady at;
  };
  std::optional<StatusMark> last_status_;
  std::optional<std::uint32_t> last_reported_drops_;
  std::optional<Clock::Steady> last_drops_recorded_at_;
  bool stats_error_reported_ = false;
};

// "Linktype(N)"
std::string link_type_text(int link_type);

}  // namespace monitor
