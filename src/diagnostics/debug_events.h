// Every debug event's text: each is a fixed template that begins with its tag; "{}" placeholders
// are filled in order by the functions below. Builders passed to record_debug_event call these.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace monitor::debug_events {

// A line that contains any of these tags outlasts routine lines in a full history.
inline constexpr std::array<std::string_view, 8> kPriorityTags = {
    "[ERROR]",           "[TCP ORDER DETECTED]", "[SQL SAVE QUEUED]",     "[SQL SAVE ATTEMPT]",
    "[SQL ORDER NOT INSERTED]", "[SQL ORDER CAPTURED]", "[WEB ORDER CAPTURED]", "[PRINTER ORDER CAPTURED]"};

// Fills the "{}" placeholders of pattern with args in order (arguments are not rescanned); a
// placeholder without an argument stays as written.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// ---- Errors (every record_error message while a session is open) ----
inline constexpr std::string_view kError = "[ERROR] {}";
std::string error(std::string_view message);

// ---- Capture interface selection ----
inline constexpr std::string_view kRouteFinding =
    "[ROUTE] Finding the preferred host interface using the route to {}";
inline constexpr std::string_view kRouteSelected = "[ROUTE] Selected local address {}";
inline constexpr std::string_view kCaptureFound =
    "[CAPTURE] Found {} interfaces; target is this host's local IPv4 SQL endpoint";
inline constexpr std::string_view kCaptureSkipping =
    "[CAPTURE] Skipping interface {}: disconnected, loopback, or no usable local IPv4 address";
inline constexpr std::string_view kCaptureOpening = "[CAPTURE] Opening interface {} (route score {})";
inline constexpr std::string_view kCaptureOpened =
    "[CAPTURE] Interface {} opened; BPF filter installed: {}; nonblocking reads enabled";
std::string route_finding(std::string_view mysql_host);
std::string route_selected(std::string_view local_address);
std::string capture_found(std::uint64_t interface_count);
std::string capture_skipping(std::string_view interface_name);
std::string capture_opening(std::string_view interface_name, std::uint64_t route_score);
std::string capture_opened(std::string_view interface_name, std::string_view filter);

// ---- Start-up and the capture loop ----
// local_addresses: "[10.0.0.5, 192.168.1.20]".
inline constexpr std::string_view kCaptureMonitoring =
    "[CAPTURE] Monitoring this host on interface {}; local SQL addresses: {}:1433";
inline constexpr std::string_view kCaptureStopped = "[CAPTURE] Monitoring stopped";
std::string capture_monitoring(std::string_view interface_name, std::string_view local_addresses);

// ---- Capture loop diagnostics ----
inline constexpr std::string_view kTcpSession =
    "[TCP SESSION] Interface {}; local SQL addresses {}; filter {}; nonblocking capture. Original Pi "
    "parser scans accumulated UTF-8/UTF-16 XML, joins order/VIMO details across connections, and "
    "skips web/dine-in orders. A FIFO worker saves delivery addresses plus zarn_orders details "
    "separately from packet reading. Counters below start when this debug window opens.";
inline constexpr std::string_view kTcpFrame = "[TCP FRAME] Received {} captured bytes / {} wire bytes";
inline constexpr std::string_view kTcpPayloadSample =
    "[TCP PAYLOAD SAMPLE] {}:{} -> {}:{}; bytes={}; flags=0x{}; NUL bytes={}; TLS-like record "
    "prefix={} (heuristic, not proof); all payload sizes participate in stream parsing. Payload "
    "contents are not logged.";
inline constexpr std::string_view kTcpFilterReject =
    "[TCP FILTER REJECT] {}:{} -> {}:{} is not this host's local SQL endpoint";
inline constexpr std::string_view kTcpPacketReject =
    "[TCP PACKET REJECT] Unsupported or incomplete Ethernet/IPv4/TCP headers. VLAN, IPv6, loopback "
    "framing, or truncated headers need a compatible decoder.";
inline constexpr std::string_view kCaptureStatus =
    "[CAPTURE STATUS] Interface {}; addresses {}; filter {}; {} active flows; {} flows with "
    "recognized deliveries; link type {}";
inline constexpr std::string_view kTcpSessionCounters =
    "[TCP SESSION COUNTERS] Frames={}; parsed TCP={}; unsupported={}; wrong endpoint={}; "
    "truncated={}; payload packets={}; payload bytes={}; payloads <=1000 bytes (processed)={}; "
    "queued delivery updates={}; ordinary/no-order flows={}; empty packets ignored={}";
inline constexpr std::string_view kSqlWriterStatus =
    "[SQL WRITER STATUS] {} POS updates queued/in progress in FIFO writer; {} flows awaiting "
    "document parsing";
inline constexpr std::string_view kTcpNoMatchingTraffic =
    "[TCP NO MATCHING TRAFFIC] No packets reached the SQL capture filter in this debug session. "
    "Check the selected NIC/local IP, whether SQL actually uses TCP 1433, and whether the order "
    "traffic is visible on this host. Remote SQL destinations, loopback, named pipes, and shared "
    "memory are not captured by this filter.";
inline constexpr std::string_view kCaptureStats =
    "[CAPTURE STATS] Driver received {}; dropped {}; interface dropped {} (lifetime counters)";
inline constexpr std::string_view kTcpStreamCounters =
    "[TCP STREAM COUNTERS] TDS messages={}; lost messages={}; non-TDS bytes dropped={}; TLS bytes "
    "skipped={}; retransmitted bytes dropped={}; out-of-order segments={}; holes={}; fully encrypted "
    "connections={} (since capture started)";
std::string tcp_session(std::string_view interface_name, std::string_view local_addresses,
                        std::string_view filter);
std::string tcp_frame(std::uint64_t captured_bytes, std::uint64_t wire_bytes);
// flags shows as two upper-case hex digits.
std::string tcp_payload_sample(std::string_view src, std::uint16_t src_port, std::string_view dst,
                               std::uint16_t dst_port, std::uint64_t bytes, std::uint8_t flags,
                               std::uint64_t nul_bytes, bool tls_like);
std::string tcp_filter_reject(std::string_view src, std::uint16_t src_port, std::string_view dst,
                              std::uint16_t dst_port);
std::string capture_status(std::string_view interface_name, std::string_view addresses,
                           std::string_view filter, std::uint64_t flows,
                           std::uint64_t delivery_flows, std::string_view link_type);
// The eleven per-session counters in the order of the template.
std::string tcp_session_counters(const std::array<std::uint64_t, 11>& counters);
std::string sql_writer_status(std::uint64_t pending, std::uint64_t flows_awaiting);
std::string capture_stats(std::uint64_t received, std::uint64_t dropped, std::uint64_t if_dropped);
// The eight stream counters in the order of the template.
std::string tcp_stream_counters(const std::array<std::uint64_t, 8>& counters);

// ---- Capture loop and undetected-order diagnostics ----
inline constexpr std::string_view kTcpOrderDetected =
    "[TCP ORDER DETECTED] {}:{} -> {}:{}; {} POS update(s), {} delivery update(s); original Pi "
    "parser joined complete XML/VIMO documents across connections and queued the FIFO writer";
inline constexpr std::string_view kTcpOrderNotDetected =
    "[TCP ORDER NOT DETECTED] {}:{} -> {}:{}; {}; buffered client/server bytes={}/{}; assembled "
    "attributes={}; field names={}; assembled delivery marker={}. {}";
std::string tcp_order_detected(std::string_view client, std::uint16_t client_port,
                               std::string_view server, std::uint16_t server_port,
                               std::uint64_t orders, std::uint64_t delivery_orders);
std::string tcp_order_not_detected(std::string_view client, std::uint16_t client_port,
                                   std::string_view server, std::uint16_t server_port,
                                   std::string_view reason, std::uint64_t client_bytes,
                                   std::uint64_t server_bytes, std::uint64_t attributes,
                                   std::string_view field_names, std::string_view delivery_marker,
                                   std::string_view closing_sentence);

// ---- Payload scanner ----
// Absent order texts are passed as kMissing.
inline constexpr std::string_view kMissing = "(missing)";
inline constexpr std::string_view kSqlSaveQueued =
    "[SQL SAVE QUEUED] Display order {}; source order {}; type {}; items={}; destination {}; details={}";
std::string sql_save_queued(std::string_view display_order, std::string_view source_order,
                            std::string_view order_type, std::uint64_t items,
                            std::string_view destination, std::string_view details);

// ---- Debug viewer opening ----
inline constexpr std::string_view kDebugSession =
    "[DEBUG SESSION] TCP diagnostics enabled. Reproduce one order, allow a few seconds for its "
    "complete XML summary and background database save, then use Save debug info before closing "
    "this window. Save/error events are retained ahead of routine traffic.";
inline constexpr std::string_view kTcpScope =
    "[TCP SCOPE] Capture is limited to this host's IPv4 SQL endpoint on TCP 1433 and the selected "
    "Ethernet adapter. Remote SQL, loopback, shared-memory/named-pipe connections, and other ports "
    "are outside this filter. No raw payloads are logged.";
inline constexpr std::string_view kDatabaseTargets =
    "[DATABASE TARGETS] TCP-captured orders: {}; web-order SQL source: {}/{}";
std::string database_targets(std::string_view pcap_target, std::string_view mssql_host,
                             std::string_view mssql_database);

// ---- Captured-order persistence ----
inline constexpr std::string_view kMysqlCaptureConnecting = "[MYSQL CAPTURE] Connecting to {}";
inline constexpr std::string_view kSqlOrderNotInserted =
    "[SQL ORDER NOT INSERTED] Display order {} already exists by source/display order number; "
    "original dispatch row preserved";
inline constexpr std::string_view kSqlOrderCapturedLegacy =
    "[SQL ORDER CAPTURED] Display order {}; saved to {} table {}; capture_owner=pcap_delivery; is_active=1";
inline constexpr std::string_view kSqlOrderCapturedSnapshot =
    "[SQL ORDER CAPTURED] Display order {}; committed order, customer and item snapshot ({} item "
    "lines) to {}; source=pcap_main";
std::string mysql_capture_connecting(std::string_view target);
std::string sql_order_not_inserted(std::string_view display_order);
std::string sql_order_captured_legacy(std::string_view display_order, std::string_view target,
                                      std::string_view table);
std::string sql_order_captured_snapshot(std::string_view display_order, std::uint64_t item_lines,
                                        std::string_view target);

// ---- Order mirror ----
inline constexpr std::string_view kWebOrderCaptured =
    "[WEB ORDER CAPTURED] Order {}; display order {}; type {}; {} item rows; saved to zarn_orders";
std::string web_order_captured(std::string_view order_number, std::string_view display_order,
                               std::string_view order_type, std::uint64_t item_rows);

// ---- Printer capture and reprints ----
inline constexpr std::string_view kPrinterOrderCaptured =
    "[PRINTER ORDER CAPTURED] Capture {}; {} bytes from {} to {}; raw {}; preview {}";
inline constexpr std::string_view kPrinterReprintAvailable =
    "[PRINTER REPRINT AVAILABLE] Capture {}; {} bytes published to the reprint database";
inline constexpr std::string_view kPrinterQueueEnabled = "[PRINTER-QUEUE] Reprints enabled for {}:{}; archive {}";
inline constexpr std::string_view kPrinterQueueStatus =
    "[PRINTER-QUEUE STATUS] Worker {}; destination {}:{}; capture printers {}; {} archive captures "
    "synchronized today";
inline constexpr std::string_view kPrinterReprintSent =
    "[PRINTER REPRINT SENT] Request {}; {} bytes sent to {}:{}. Network send succeeded; physical "
    "paper output is not acknowledged by this protocol.";
std::string printer_order_captured(std::string_view capture_id, std::uint64_t bytes,
                                   std::string_view source_ip, std::string_view printer_ip,
                                   std::string_view raw_path, std::string_view preview_path);
std::string printer_reprint_available(std::string_view capture_id, std::uint64_t bytes);
std::string printer_queue_enabled(std::string_view printer_ip, std::uint16_t port,
                                  std::string_view archive_root);
std::string printer_queue_status(std::string_view worker, std::string_view host, std::uint16_t port,
                                 std::string_view capture_printers, std::uint64_t synchronized_today);
std::string printer_reprint_sent(std::string_view request_id, std::uint64_t bytes,
                                 std::string_view host, std::uint16_t port);

// ---- Self-update ----
// The installed version is this build's own ("0.1.1").
inline constexpr std::string_view kUpdateChecking = "[UPDATE] Checking {}; installed version {}";
inline constexpr std::string_view kUpdateNoneScheduled = "[UPDATE] No update scheduled";
inline constexpr std::string_view kUpdateDownloaded =
    "[UPDATE] Version {} downloaded and verified; restarting silently";
std::string update_checking(std::string_view manifest_url, std::string_view installed_version);
std::string update_downloaded(std::string_view version);

}  // namespace monitor::debug_events
