#include "reprint_queue/reprint_requests.h"

#include "common/store_time.h"
#include "common/text.h"
#include "db/mysql_error.h"
#include "db/mysql_transaction.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "reprint_queue/raw_print.h"

namespace monitor {

namespace {

const char kSelectPending[] =
    "SELECT request.request_id, capture.raw_job, capture.raw_sha256, "
    "request.raw_job_override, request.raw_sha256_override "
    "FROM printer_reprint_requests AS request "
    "INNER JOIN printer_capture_jobs AS capture ON capture.capture_id = request.capture_id "
    "WHERE request.status = 'pending' AND capture.archive_day = :current_day "
    "AND FIND_IN_SET(capture.printer_ip, :capture_printer_ips) > 0 "
    "AND capture.conflicting_overlap_bytes = 0 AND capture.missing_sequence_bytes = 0 "
    "ORDER BY request.requested_at_utc, request.request_id "
    "LIMIT 1 "
    "FOR UPDATE";

const char kClaim[] =
    "UPDATE printer_reprint_requests "
    "SET status='processing', claimed_at_utc=UTC_TIMESTAMP(6), "
    "claimed_by=:monitor_id, attempt_count=attempt_count+1, "
    "error_message='' "
    "WHERE request_id=:request_id AND status='pending'";

const char kCompleted[] =
    "UPDATE printer_reprint_requests "
    "SET status='completed', completed_at_utc=UTC_TIMESTAMP(6), "
    "sent_byte_count=:byte_count, error_message='' "
    "WHERE request_id=:request_id AND status='processing'";

const char kFailed[] =
    "UPDATE printer_reprint_requests "
    "SET status='failed', completed_at_utc=UTC_TIMESTAMP(6), "
    "error_message=:error "
    "WHERE request_id=:request_id AND status='processing'";

// What the request is to print: the bytes with the digest they must match, or why nothing.
struct Payload {
  std::string bytes;
  std::string sha256;
  std::optional<std::string> failure;
};

Payload choose_payload(const std::vector<SqlValue>& row) {
  auto raw = row[1].as_bytes();
  auto sha = row[2].as_text();
  auto override_bytes = row[3].optional_bytes();
  auto override_sha = row[4].optional_text();
  if (!raw || !sha || !override_bytes || !override_sha) return Payload{{}, {}, "Reprint request values could not be read."};
  if (!*override_bytes && !*override_sha) return Payload{std::move(*raw), std::move(*sha), std::nullopt};
  if (*override_bytes && *override_sha) return Payload{std::move(**override_bytes), std::move(**override_sha), std::nullopt};
  return Payload{{}, {}, "Reprint payload override is incomplete."};
}

constexpr std::size_t kStoredErrorCharacters = 900;

// Another worker's select of the pending request locks index ranges that the final status
// update needs, so the server may pick this update as a deadlock victim. It changed nothing
// then and the request is still ours: the update is simply made again.
constexpr int kServerDeadlock = 1213;
constexpr int kStatusAttempts = 3;

Result<SqlExecResult> store_status(MysqlConnection& connection, const char* sql, const NamedParams& params) {
  Result<SqlExecResult> stored = connection.execute(sql, params);
  for (int attempt = 1; attempt < kStatusAttempts && !stored && is_mysql_server_error(stored.error(), kServerDeadlock);
       ++attempt)
    stored = connection.execute(sql, params);
  return stored;
}

}  // namespace

std::string stored_reprint_error(const std::string& failure) {
  const std::string valid = is_valid_utf8(failure) ? failure : decode_utf8_lossy(failure);
  return std::string(cut_code_points(valid, kStoredErrorCharacters).text);
}

Result<ReprintStep> process_next_reprint(const ReprintQueueConfig& config, Clock& clock,
                                         OwnPrintConnections& own_connections) {
  const std::string current_day = format_business_day(eastern_today(clock.utc_now()));
  std::uint64_t request_id = 0;
  Payload payload;
  {
    auto connection = config.pool->acquire();
    if (!connection) return Error("reprint database connection failed: " + connection.error().chain());
    auto transaction = MysqlTransaction::begin(**connection);
    if (!transaction) return Error("could not start reprint transaction: " + transaction.error().chain());
    auto rows = transaction->query(kSelectPending, NamedParams{{"current_day", current_day},
                                                               {"capture_printer_ips", config.capture_printer_list}});
    if (!rows) {
      (void)transaction->rollback();
      return Error("could not select a pending reprint: " + rows.error().chain());
    }
    if (rows->empty()) {
      if (Status closed = transaction->commit(); !closed)
        return Error("could not close empty reprint transaction: " + closed.error().chain());
      return ReprintStep::none_pending;
    }
    const std::vector<SqlValue>& row = rows->rows.front();
    auto id = row[0].as_uint64();
    if (!id) {
      (void)transaction->rollback();
      return Error("could not select a pending reprint: the request id is not an unsigned integer");
    }
    request_id = *id;
    payload = choose_payload(row);
    if (auto claimed = transaction->execute(kClaim, NamedParams{{"monitor_id", config.monitor_id},
                                                                {"request_id", request_id}});
        !claimed) {
      (void)transaction->rollback();
      return Error("could not claim reprint request: " + claimed.error().chain());
    }
    if (Status committed = transaction->commit(); !committed)
      return Error("could not commit reprint claim: " + committed.error().chain());
  }  // the connection goes back before the printer is contacted

  Result<std::uint64_t> printed = payload.failure ? Result<std::uint64_t>(Error(*payload.failure))
                                                  : send_raw_print_job(config.destination_host, config.destination_port,
                                                                       payload.bytes, payload.sha256, clock,
                                                                       own_connections);
  const std::string id_text = std::to_string(request_id);
  if (printed) {
    record_debug_event([&] {
      return debug_events::printer_reprint_sent(id_text, *printed, config.destination_host, config.destination_port);
    });
  } else {
    record_error("[PRINTER-QUEUE] Reprint request " + id_text + " failed: " + printed.error().display());
  }

  auto connection = config.pool->acquire();
  if (!connection) return Error("reprint database connection failed after printing: " + connection.error().chain());
  if (printed) {
    if (auto stored = store_status(**connection, kCompleted, NamedParams{{"byte_count", *printed}, {"request_id", request_id}});
        !stored)
      return Error("printer sent data but status update failed: " + stored.error().chain());
  } else {
    const std::string& failure = printed.error().display();
    if (auto stored = store_status(**connection, kFailed,
                                   NamedParams{{"error", stored_reprint_error(failure)}, {"request_id", request_id}});
        !stored)
      return Error("reprint failed (" + failure + ") and status update failed: " + stored.error().chain());
  }
  return ReprintStep::handled;
}

}  // namespace monitor
