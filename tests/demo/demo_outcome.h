// What Monitor made of the demonstration network's traffic, read from the outside: rows in the
// MariaDB (zarn_orders, the day's legacy delivery table, the printer tables), files in the print
// archive and in the update staging folder, the receipt printer's jobs, and what the SQL Server
// and the update feed stand-ins recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/mysql_connection.h"
#include "printer_capture/captured_print_job.h"

namespace monitor::demo {

struct Folders {
  std::filesystem::path app;              // Monitor's folder (its print archive, its .updates)
  std::filesystem::path printer_jobs;     // the receipt printer's job files
  std::filesystem::path sql_server;       // the SQL Server stand-in's state
  std::filesystem::path feed;             // the update feed's folder
  std::filesystem::path terminal_log;     // what the POS sent
};

struct SavedOrder {
  std::string source;       // the last writer: "pcap_main" or "mssql_monitor"
  bool mirrored = false;    // the database monitor wrote it (mssql_last_seen_at is set)
  std::string type_label;
  std::string total;        // as the database shows it, "" for NULL
  std::vector<std::string> lines;  // order_items.menu_name by source_sequence
};

struct LegacyRow {
  std::string owner, address1, city;
};

struct ArchivedJob {
  CapturedPrintJob job;
  std::string raw;                    // the bytes of its raw file
  std::filesystem::path preview;      // empty without one
  bool preview_is_png = false;
};

struct PublishedJob {
  std::string capture_id, sha256;
  std::uint64_t bytes = 0;
  bool preview = false;
};

struct ReprintRequest {
  std::string status, error;
  std::optional<std::int64_t> sent;
};

// One session the SQL Server stand-in served.
struct ServedSession {
  std::string application;
  bool read_only_intent = false, login_in_tls = false, accepted = false;
  int client_encryption = -1;
  std::size_t requests = 0, encrypted_requests = 0;
};

// What the POS log says was sent: order numbers with their soak index (-1 in the demonstration)
// and the receipts printed.
struct SentTraffic {
  std::vector<std::pair<std::int32_t, std::int32_t>> orders;    // number, n
  std::vector<std::pair<std::int32_t, std::int32_t>> receipts;  // order number, n
};

class Outcome {
 public:
  // url: a MariaDB account that reads every database and writes the reprint table.
  static Result<std::unique_ptr<Outcome>> open(const std::string& url, Folders folders);

  std::optional<SavedOrder> order(std::int32_t number);
  // The number's row of today's legacy delivery table written by the owner.
  std::optional<LegacyRow> legacy_row(std::int32_t number, std::string_view owner);
  std::int64_t menu_count();

  std::vector<ArchivedJob> archived_jobs() const;
  std::vector<PublishedJob> published_jobs();
  std::vector<std::string> printed_jobs() const;  // at the printer, in order

  Result<std::uint64_t> request_reprint(const std::string& capture_id);
  std::optional<ReprintRequest> reprint(std::uint64_t request_id);

  std::vector<ServedSession> sql_sessions() const;
  std::vector<std::int32_t> pos_database_orders() const;
  std::vector<std::string> feed_requests() const;  // request heads, one text each
  // Names left in Monitor's .updates folder (a staged update, a pending helper).
  std::vector<std::string> staged_updates() const;
  SentTraffic sent() const;

  const Folders& folders() const { return folders_; }

 private:
  Outcome(std::unique_ptr<MysqlConnection> db, Folders folders) : db_(std::move(db)), folders_(std::move(folders)) {}
  std::unique_ptr<MysqlConnection> db_;
  Folders folders_;
};

}  // namespace monitor::demo
