#include "demo/demo_outcome.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/store_time.h"
#include "db/legacy_table.h"
#include "demo/demo_tools.h"

namespace monitor::demo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string text_or_empty(const SqlValue& v) {
  auto t = v.optional_text();
  return t && *t ? **t : std::string();
}

// The file's JSON, or null when it is missing or not whole.
json json_file(const fs::path& path) { return json::parse(read_file(path), nullptr, false); }

}  // namespace

Result<std::unique_ptr<Outcome>> Outcome::open(const std::string& url, Folders folders) {
  auto db = MysqlConnection::open(url);
  if (!db) return std::move(db).error();
  return std::unique_ptr<Outcome>(new Outcome(std::move(*db), std::move(folders)));
}

std::optional<SavedOrder> Outcome::order(std::int32_t number) {
  auto rows = db_->query(
      "SELECT source, mssql_last_seen_at IS NOT NULL, COALESCE(order_type_label, ''), CAST(CAST(total AS DECIMAL(12, 2)) AS CHAR) "
      "FROM zarn_orders.orders WHERE order_number = ?",
      {number});
  if (!rows || rows->empty()) return std::nullopt;
  const auto& r = rows->rows[0];
  SavedOrder o{text_or_empty(r[0]), r[1].as_int64().ok() && *r[1].as_int64() == 1, text_or_empty(r[2]),
               text_or_empty(r[3]), {}};
  auto lines = db_->query(
      "SELECT menu_name FROM zarn_orders.order_items WHERE order_number = ? ORDER BY source_sequence, order_detail_id",
      {number});
  if (lines) {
    for (const auto& line : lines->rows) o.lines.push_back(text_or_empty(line[0]));
  }
  return o;
}

std::optional<LegacyRow> Outcome::legacy_row(std::int32_t number, std::string_view owner) {
  auto table = LegacyTableName::from_stamp(eastern_day_stamp());
  if (!table) return std::nullopt;
  auto rows = db_->query(table->sql("SELECT capture_owner, COALESCE(address1, ''), COALESCE(city, '') "
                                    "FROM delivery_monitor.{table} WHERE source_order_number = ? AND capture_owner = ?"),
                         {number, owner});
  if (!rows || rows->empty()) return std::nullopt;
  const auto& r = rows->rows[0];
  return LegacyRow{text_or_empty(r[0]), text_or_empty(r[1]), text_or_empty(r[2])};
}

std::int64_t Outcome::menu_count() {
  auto rows = db_->query("SELECT COUNT(*) FROM zarn_orders.menus");
  if (!rows || rows->empty()) return 0;
  auto n = rows->rows[0][0].as_int64();
  return n ? *n : 0;
}

std::vector<ArchivedJob> Outcome::archived_jobs() const {
  std::vector<ArchivedJob> jobs;
  const fs::path root = folders_.app / "map" / "print_archive";
  std::error_code ec;
  std::vector<fs::path> days;
  for (const auto& entry : fs::directory_iterator(root, ec)) days.push_back(entry.path());
  std::sort(days.begin(), days.end());
  for (const fs::path& day : days) {
    std::istringstream index(read_file(day / "index.jsonl"));
    for (std::string line; std::getline(index, line);) {
      auto job = parse_captured_print_job(line);
      if (!job) continue;
      ArchivedJob a{*job, read_file(root / job->raw_file), {}, false};
      if (!job->preview_file.empty()) {
        a.preview = root / job->preview_file;
        a.preview_is_png = read_file(a.preview).starts_with("\x89PNG\r\n\x1a\n");
      }
      jobs.push_back(std::move(a));
    }
  }
  return jobs;
}

std::vector<PublishedJob> Outcome::published_jobs() {
  std::vector<PublishedJob> jobs;
  auto rows = db_->query(
      "SELECT capture_id, raw_sha256, byte_count, preview_png IS NOT NULL FROM zarn_orders.printer_capture_jobs "
      "ORDER BY captured_at_utc, capture_id");
  if (!rows) return jobs;
  for (const auto& r : rows->rows) {
    jobs.push_back({text_or_empty(r[0]), text_or_empty(r[1]), r[2].as_uint64().ok() ? *r[2].as_uint64() : 0,
                    r[3].as_int64().ok() && *r[3].as_int64() == 1});
  }
  return jobs;
}

std::vector<std::string> Outcome::printed_jobs() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders_.printer_jobs, ec)) {
    if (entry.path().extension() == ".bin") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> jobs;
  for (const fs::path& f : files) jobs.push_back(read_file(f));
  return jobs;
}

Result<std::uint64_t> Outcome::request_reprint(const std::string& capture_id) {
  auto done = db_->execute("INSERT INTO zarn_orders.printer_reprint_requests (capture_id) VALUES (?)", {capture_id});
  if (!done) return std::move(done).error();
  return done->last_insert_id;
}

std::optional<ReprintRequest> Outcome::reprint(std::uint64_t request_id) {
  auto rows = db_->query(
      "SELECT status, COALESCE(error_message, ''), sent_byte_count FROM zarn_orders.printer_reprint_requests "
      "WHERE request_id = ?",
      {request_id});
  if (!rows || rows->empty()) return std::nullopt;
  const auto& r = rows->rows[0];
  auto sent = r[2].optional_int64();
  return ReprintRequest{text_or_empty(r[0]), text_or_empty(r[1]), sent ? *sent : std::nullopt};
}

std::vector<ServedSession> Outcome::sql_sessions() const {
  std::vector<ServedSession> sessions;
  const json all = json_file(folders_.sql_server / "sessions.json");
  if (!all.is_array()) return sessions;
  for (const json& s : all) {
    sessions.push_back({s.value("application", ""), s.value("read_only_intent", false), s.value("login_in_tls", false),
                        s.value("accepted", false), s.value("client_encryption", -1), s.value("requests", 0u),
                        s.value("encrypted_requests", 0u)});
  }
  return sessions;
}

std::vector<std::int32_t> Outcome::pos_database_orders() const {
  const json all = json_file(folders_.sql_server / "orders.json");
  std::vector<std::int32_t> numbers;
  if (all.is_array()) {
    for (const json& n : all) numbers.push_back(n.get<std::int32_t>());
  }
  return numbers;
}

std::vector<std::string> Outcome::feed_requests() const {
  std::vector<std::string> heads;
  const std::string log = read_file(folders_.feed / "requests.log");
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find("\n\n", start);
    if (end == std::string::npos) end = log.size();
    heads.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return heads;
}

std::vector<std::string> Outcome::staged_updates() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders_.app / ".updates", ec)) {
    names.push_back(".updates/" + entry.path().filename().string());
  }
  if (fs::exists(folders_.app / "monitor.update-backup", ec)) names.push_back("monitor.update-backup");
  return names;
}

SentTraffic Outcome::sent() const {
  SentTraffic sent;
  std::istringstream log(read_file(folders_.terminal_log));
  for (std::string line; std::getline(log, line);) {
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    const std::int32_t n = entry.value("n", -1);
    if (entry.contains("order")) sent.orders.emplace_back(entry["order"].get<std::int32_t>(), n);
    if (entry.contains("receipt")) sent.receipts.emplace_back(entry["receipt"].get<std::int32_t>(), n);
  }
  return sent;
}

}  // namespace monitor::demo
