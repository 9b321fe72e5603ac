#include "capture/capture_diagnostics.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "capture/capture_loop.h"
#include "capture/undetected_order.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusInterval = 5s;
constexpr auto kNoTrafficAfter = 15s;
constexpr std::uint64_t kSampleEvents = 12;
constexpr std::uint64_t kRejectEvents = 3;
constexpr std::size_t kSmallPayload = 1000;
constexpr auto kDropRecordInterval = std::chrono::minutes(1);

bool tls_like(std::span<const std::uint8_t> payload) {
  return payload.size() >= 5 && (payload[0] & 0xFC) == 0x14 && payload[1] == 0x03;
}

}  // namespace

std::string link_type_text(int link_type) { return "Linktype(" + std::to_string(link_type) + ")"; }

CaptureDiagnostics::CaptureDiagnostics(const CaptureTarget& target, PacketSource& source,
                                       const PayloadScanner& scanner, const CaptureStreamCounters& streams,
                                       Clock::Steady started_at)
    : target_(target), source_(source), scanner_(scanner), streams_(streams), session_started_at_(started_at) {}

void CaptureDiagnostics::turn_start(Clock& clock) {
  const std::uint64_t id = debug_session_active();
  if (id == noted_session_id_) return;
  noted_session_id_ = id;
  counters_ = {};
  session_started_at_ = clock.steady_now();
  last_status_.reset();
  if (id == 0) return;
  record_debug_event([&] {
    return debug_events::tcp_session(target_.device_name, format_address_list(target_.local_addresses),
                                     target_.filter);
  });
}

void CaptureDiagnostics::packet_read(const RawPacket& packet) {
  if (!open()) return;
  ++counters_.frames;
  if (packet.bytes.size() < packet.wire_length) ++counters_.truncated;
  if (counters_.frames <= kSampleEvents) {
    record_debug_event([&] { return debug_events::tcp_frame(packet.bytes.size(), packet.wire_length); });
  }
}

void CaptureDiagnostics::unsupported_packet() {
  if (!open()) return;
  if (++counters_.unsupported <= kRejectEvents) {
    record_debug_event([] { return std::string(debug_events::kTcpPacketReject); });
  }
}

void CaptureDiagnostics::parsed_packet(const TcpSegment& segment) {
  if (!open()) return;
  ++counters_.parsed_tcp;
  const std::size_t length = segment.payload.size();
  if (length == 0) return;
  ++counters_.payload_packets;
  counters_.payload_bytes += length;
  if (length <= kSmallPayload) ++counters_.small_payloads;
  if (counters_.payload_packets > kSampleEvents) return;
  record_debug_event([&] {
    const auto nuls = std::count(segment.payload.begin(), segment.payload.end(), std::uint8_t{0});
    return debug_events::tcp_payload_sample(to_string(segment.source), segment.source_port,
                                            to_string(segment.destination), segment.destination_port, length,
                                            segment.flags, static_cast<std::uint64_t>(nuls),
                                            tls_like(segment.payload));
  });
}

void CaptureDiagnostics::wrong_endpoint(const TcpSegment& segment) {
  if (!open()) return;
  if (++counters_.wrong_endpoint <= kRejectEvents) {
    record_debug_event([&] {
      return debug_events::tcp_filter_reject(to_string(segment.source), segment.source_port,
                                             to_string(segment.destination), segment.destination_port);
    });
  }
}

void CaptureDiagnostics::empty_packet_ignored() {
  if (open()) ++counters_.empty_packets_ignored;
}

void CaptureDiagnostics::scan_result(std::size_t deliveries) {
  if (open()) counters_.queued_delivery_updates += deliveries;
}

void CaptureDiagnostics::flow_removed(const FlowKey& key, const TcpFlow& flow, std::string_view reason) {
  if (!open()) return;
  if (++counters_.ordinary_flows <= kRejectEvents) record_undetected_order(key, flow, reason, scanner_);
}

void CaptureDiagnostics::status_step(Clock::Steady now, FlowTable& table) {
  const std::uint64_t session = noted_session_id_;
  if (session == 0) return;
  const bool new_session = !last_status_ || last_status_->session_id != session;
  if (!new_session && now - last_status_->at < kStatusInterval) return;
  if (new_session) {
    last_reported_drops_.reset();
    stats_error_reported_ = false;
  }

  std::size_t recognized = 0;
  std::size_t unscanned = 0;
  table.for_each([&](const FlowKey&, const TcpFlow& flow) {
    recognized += flow.has_recognized_deliveries ? 1 : 0;
    unscanned += flow.has_unscanned_data() ? 1 : 0;
  });
  const std::size_t flows = table.size();
  const int link_type = source_.link_type();
  record_debug_event([&] {
    std::string addresses;
    for (std::size_t i = 0; i < target_.device_addresses.size(); ++i) {
      if (i) addresses += ", ";
      addresses += to_string(target_.device_addresses[i]);
    }
    return debug_events::capture_status(target_.device_name, addresses, target_.filter, flows, recognized,
                                        link_type_text(link_type));
  });
  record_debug_event([&] {
    const CaptureSessionCounters& c = counters_;
    return debug_events::tcp_session_counters({c.frames, c.parsed_tcp, c.unsupported, c.wrong_endpoint,
                                               c.truncated, c.payload_packets, c.payload_bytes,
                                               c.small_payloads, c.queued_delivery_updates,
                                               c.ordinary_flows, c.empty_packets_ignored});
  });
  record_debug_event([&] {
    const CaptureStreamCounters& c = streams_;
    return debug_events::tcp_stream_counters({c.tds.messages, c.tds.lost_messages, c.tds.dropped_bytes,
                                              c.tds.tls_bytes, c.tcp.retransmitted_bytes,
                                              c.tcp.out_of_order_segments, c.tcp.holes, c.encrypted_connections});
  });
  const std::size_t pending = scanner_.pending_orders();
  record_debug_event([&] {
    return debug_events::sql_writer_status(pending, unscanned);
  });
  if (counters_.frames == 0 && now - session_started_at_ >= kNoTrafficAfter) {
    record_debug_event([] { return std::string(debug_events::kTcpNoMatchingTraffic); });
  }

  Result<CaptureStats> stats = source_.stats();
  if (stats.ok()) {
    const CaptureStats s = *stats;
    record_debug_event(
        [&] { return debug_events::capture_stats(s.received, s.dropped, s.interface_dropped); });
    note_drops(s, now);
  } else {
    note_stats_error(stats.error());
  }
  last_status_ = StatusMark{session, now};
}

void CaptureDiagnostics::check_drops(Clock::Steady now) {
  if (open()) return;  // the status step reads them
  Result<CaptureStats> stats = source_.stats();
  if (!stats.ok()) {
    note_stats_error(stats.error());
    return;
  }
  if (last_drops_recorded_at_ && now - *last_drops_recorded_at_ < kDropRecordInterval) return;
  note_drops(*stats, now);
}

void CaptureDiagnostics::note_drops(const CaptureStats& s, Clock::Steady now) {
  const std::uint64_t sum = std::uint64_t{s.dropped} + s.interface_dropped;
  const auto total =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  if (total != 0 && last_reported_drops_ != total) {
    record_error("Packet capture reports " + std::to_string(total) +
                 " dropped packets in driver/interface lifetime counters");
    last_drops_recorded_at_ = now;
  }
  last_reported_drops_ = total;
  stats_error_reported_ = false;
}

void CaptureDiagnostics::note_stats_error(const Error& error) {
  if (stats_error_reported_) return;
  record_error("Could not read packet-capture statistics: " + error.display());
  stats_error_reported_ = true;
}

}  // namespace monitor
