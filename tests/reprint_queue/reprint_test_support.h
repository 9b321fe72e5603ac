// Shared pieces of the reprint tests: a reprint database of the project's printer tables, its
// rows, and a configuration over it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/store_time.h"
#include "printer_capture/archive_text.h"
#include "printer_capture/print_archive.h"
#include "printer_capture/printer_test_support.h"
#include "reprint_queue/reprint_config.h"
#include "support/mysql/test_database.h"

namespace monitor::testing {

inline const std::string kPrinterIp = "127.0.0.1";  // the listener stands in for the printer

// Archives a one-packet job to the printer whose first payload came at the time; its index entry.
inline CapturedPrintJob archive_job(const std::filesystem::path& root, const std::string& bytes, UtcTime at,
                                    std::uint16_t port, const std::string& printer = kPrinterIp) {
  ReassembledPrintFlow flow;
  flow.data = bytes;
  flow.payload_packets = 1;
  flow.first_payload_at = at;
  flow.source_ip = ipv4("10.1.2.3");
  flow.destination_ip = ipv4(printer);
  flow.source_port = port;
  auto archived = archive_print_job(root, flow);
  EXPECT_TRUE(archived.ok());
  return archived->job;
}

class ReprintDatabaseTest : public MysqlDatabaseTest {
 protected:
  TestSchema schema() const override { return TestSchema::printer_tables; }

  // A configuration over this database that sends to the port (the worker's own fields).
  ReprintQueueConfig config(std::uint16_t port, std::string printers = kPrinterIp, std::string monitor_id = "test-monitor") {
    ReprintQueueConfig c;
    c.destination_host = kPrinterIp;
    c.destination_port = port;
    c.capture_printer_list = printers;
    for (std::size_t start = 0; start <= printers.size();) {
      std::size_t comma = printers.find(',', start);
      if (comma == std::string::npos) comma = printers.size();
      c.capture_printer_set.insert(printers.substr(start, comma - start));
      start = comma + 1;
    }
    c.monitor_id = std::move(monitor_id);
    MysqlPoolOptions options;
    options.max_connections = 2;
    auto pool = MysqlPool::create(db().url(), options);
    EXPECT_TRUE(pool.ok()) << pool.error().chain();
    if (pool) c.pool = *pool;
    return c;
  }

  static std::string today() { return format_business_day(eastern_today()); }

  // A published capture row.
  void insert_capture(const std::string& id, const std::string& bytes, const std::string& day = today(),
                      const std::string& printer = kPrinterIp, std::uint64_t conflicting = 0, std::uint64_t missing = 0) {
    auto done = conn().execute(
        "INSERT INTO printer_capture_jobs (capture_id, captured_at_utc, archive_day, printer_ip, raw_sha256, raw_job, "
        "byte_count, conflicting_overlap_bytes, missing_sequence_bytes) VALUES (?, UTC_TIMESTAMP(6), ?, ?, ?, ?, ?, ?, ?)",
        {id, day, printer, sha256_hex(bytes), SqlValue::bytes(bytes), std::uint64_t{bytes.size()}, conflicting, missing});
    ASSERT_TRUE(done.ok()) << done.error().chain();
  }

  // A pending request; its id.
  std::uint64_t insert_request(const std::string& capture_id, const std::string& requested_at = "2000-01-01 00:00:00",
                               SqlValue override_bytes = SqlValue::null(), SqlValue override_sha = SqlValue::null()) {
    auto done = conn().execute(
        "INSERT INTO printer_reprint_requests (capture_id, requested_at_utc, raw_job_override, raw_sha256_override) "
        "VALUES (?, ?, ?, ?)",
        {capture_id, requested_at, std::move(override_bytes), std::move(override_sha)});
    EXPECT_TRUE(done.ok()) << done.error().chain();
    return done ? done->last_insert_id : 0;
  }

  struct Request {
    std::string status, error_message, claimed_by;
    std::int64_t attempts = 0;
    std::optional<std::int64_t> sent;
  };
  Request request(std::uint64_t id) {
    auto rows = conn().query(
        "SELECT status, COALESCE(error_message, ''), COALESCE(claimed_by, ''), attempt_count, sent_byte_count "
        "FROM printer_reprint_requests WHERE request_id = ?",
        {id});
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    if (!rows || rows->empty()) return {};
    const auto& r = rows->rows[0];
    return Request{*r[0].as_text(), *r[1].as_text(), *r[2].as_text(), *r[3].as_int64(), *r[4].optional_int64()};
  }

  std::int64_t count(const std::string& sql) {
    auto rows = conn().query(sql);
    EXPECT_TRUE(rows.ok()) << (rows ? "" : rows.error().chain());
    return rows ? *rows->rows[0][0].as_int64() : -1;
  }
};

}  // namespace monitor::testing
