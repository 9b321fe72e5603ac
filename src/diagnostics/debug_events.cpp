#include "diagnostics/debug_events.h"

#include <cstdio>

namespace monitor::debug_events {
namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string hex2(std::uint8_t v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t extra = 0;
  for (std::string_view a : args) extra += a.size();
  out.reserve(pattern.size() + extra);
  auto arg = args.begin();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = pattern.find("{}", pos);
    if (at == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(pos, at - pos));
    out.append(*arg++);
    pos = at + 2;
  }
  out.append(pattern.substr(pos));
  return out;
}

std::string error(std::string_view message) { return fill(kError, {message}); }

std::string route_finding(std::string_view mysql_host) { return fill(kRouteFinding, {mysql_host}); }
std::string route_selected(std::string_view local_address) { return fill(kRouteSelected, {local_address}); }
std::string capture_found(std::uint64_t interface_count) { return fill(kCaptureFound, {num(interface_count)}); }
std::string capture_skipping(std::string_view interface_name) {
  return fill(kCaptureSkipping, {interface_name});
}
std::string capture_opening(std::string_view interface_name, std::uint64_t route_score) {
  return fill(kCaptureOpening, {interface_name, num(route_score)});
}
std::string capture_opened(std::string_view interface_name, std::string_view filter) {
  return fill(kCaptureOpened, {interface_name, filter});
}

std::string capture_monitoring(std::string_view interface_name, std::string_view local_addresses) {
  return fill(kCaptureMonitoring, {interface_name, local_addresses});
}

std::string tcp_session(std::string_view interface_name, std::string_view local_addresses,
                        std::string_view filter) {
  return fill(kTcpSession, {interface_name, local_addresses, filter});
}
std::string tcp_frame(std::uint64_t captured_bytes, std::uint64_t wire_bytes) {
  return fill(kTcpFrame, {num(captured_bytes), num(wire_bytes)});
}
std::string tcp_payload_sample(std::string_view src, std::uint16_t src_port, std::string_view dst,
                               std::uint16_t dst_port, std::uint64_t bytes, std::uint8_t flags,
                               std::uint64_t nul_bytes, bool tls_like) {
  return fill(kTcpPayloadSample, {src, num(src_port), dst, num(dst_port), num(bytes), hex2(flags),
                                  num(nul_bytes), tls_like ? "true" : "false"});
}
std::string tcp_filter_reject(std::string_view src, std::uint16_t src_port, std::string_view dst,
                              std::uint16_t dst_port) {
  return fill(kTcpFilterReject, {src, num(src_port), dst, num(dst_port)});
}
std::string capture_status(std::string_view interface_name, std::string_view addresses,
                           std::string_view filter, std::uint64_t flows,
                           std::uint64_t delivery_flows, std::string_view link_type) {
  return fill(kCaptureStatus, {interface_name, addresses, filter, num(flows), num(delivery_flows), link_type});
}
std::string tcp_session_counters(const std::array<std::uint64_t, 11>& c) {
  return fill(kTcpSessionCounters, {num(c[0]), num(c[1]), num(c[2]), num(c[3]), num(c[4]), num(c[5]),
                                    num(c[6]), num(c[7]), num(c[8]), num(c[9]), num(c[10])});
}
std::string sql_writer_status(std::uint64_t pending, std::uint64_t flows_awaiting) {
  return fill(kSqlWriterStatus, {num(pending), num(flows_awaiting)});
}
std::string capture_stats(std::uint64_t received, std::uint64_t dropped, std::uint64_t if_dropped) {
  return fill(kCaptureStats, {num(received), num(dropped), num(if_dropped)});
}
std::string tcp_stream_counters(const std::array<std::uint64_t, 8>& c) {
  return fill(kTcpStreamCounters, {num(c[0]), num(c[1]), num(c[2]), num(c[3]), num(c[4]), num(c[5]), num(c[6]),
                                   num(c[7])});
}

std::string tcp_order_detected(std::string_view client, std::uint16_t client_port,
                               std::string_view server, std::uint16_t server_port,
                               std::uint64_t orders, std::uint64_t delivery_orders) {
  return fill(kTcpOrderDetected,
              {client, num(client_port), server, num(server_port), num(orders), num(delivery_orders)});
}
std::string tcp_order_not_detected(std::string_view client, std::uint16_t client_port,
                                   std::string_view server, std::uint16_t server_port,
                                   std::string_view reason, std::uint64_t client_bytes,
                                   std::uint64_t server_bytes, std::uint64_t attributes,
                                   std::string_view field_names, std::string_view delivery_marker,
                                   std::string_view closing_sentence) {
  return fill(kTcpOrderNotDetected,
              {client, num(client_port), server, num(server_port), reason, num(client_bytes),
               num(server_bytes), num(attributes), field_names, delivery_marker, closing_sentence});
}

std::string sql_save_queued(std::string_view display_order, std::string_view source_order,
                            std::string_view order_type, std::uint64_t items,
                            std::string_view destination, std::string_view details) {
  return fill(kSqlSaveQueued, {display_order, source_order, order_type, num(items), destination, details});
}

std::string database_targets(std::string_view pcap_target, std::string_view mssql_host,
                             std::string_view mssql_database) {
  return fill(kDatabaseTargets, {pcap_target, mssql_host, mssql_database});
}

std::string mysql_capture_connecting(std::string_view target) { return fill(kMysqlCaptureConnecting, {target}); }
std::string sql_order_not_inserted(std::string_view display_order) {
  return fill(kSqlOrderNotInserted, {display_order});
}
std::string sql_order_captured_legacy(std::string_view display_order, std::string_view target,
                                      std::string_view table) {
  return fill(kSqlOrderCapturedLegacy, {display_order, target, table});
}
std::string sql_order_captured_snapshot(std::string_view display_order, std::uint64_t item_lines,
                                        std::string_view target) {
  return fill(kSqlOrderCapturedSnapshot, {display_order, num(item_lines), target});
}

std::string web_order_captured(std::string_view order_number, std::string_view display_order,
                               std::string_view order_type, std::uint64_t item_rows) {
  return fill(kWebOrderCaptured, {order_number, display_order, order_type, num(item_rows)});
}

std::string printer_order_captured(std::string_view capture_id, std::uint64_t bytes,
                                   std::string_view source_ip, std::string_view printer_ip,
                                   std::string_view raw_path, std::string_view preview_path) {
  return fill(kPrinterOrderCaptured, {capture_id, num(bytes), source_ip, printer_ip, raw_path, preview_path});
}
std::string printer_reprint_available(std::string_view capture_id, std::uint64_t bytes) {
  return fill(kPrinterReprintAvailable, {capture_id, num(bytes)});
}
std::string printer_queue_enabled(std::string_view printer_ip, std::uint16_t port,
                                  std::string_view archive_root) {
  return fill(kPrinterQueueEnabled, {printer_ip, num(port), archive_root});
}
std::string printer_queue_status(std::string_view worker, std::string_view host, std::uint16_t port,
                                 std::string_view capture_printers, std::uint64_t synchronized_today) {
  return fill(kPrinterQueueStatus, {worker, host, num(port), capture_printers, num(synchronized_today)});
}
std::string printer_reprint_sent(std::string_view request_id, std::uint64_t bytes,
                                 std::string_view host, std::uint16_t port) {
  return fill(kPrinterReprintSent, {request_id, num(bytes), host, num(port)});
}

std::string update_checking(std::string_view manifest_url, std::string_view installed_version) {
  return fill(kUpdateChecking, {manifest_url, installed_version});
}
std::string update_downloaded(std::string_view version) { return fill(kUpdateDownloaded, {version}); }

}  // namespace monitor::debug_events
