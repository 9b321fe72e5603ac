#include "reprint_queue/capture_publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/store_time.h"
#include "common/text.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "printer_capture/archive_text.h"
#include "printer_capture/captured_print_job.h"

namespace monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 8192;
// Far longer than any index entry; a longer line is passed over without being held.
constexpr std::size_t kMaxLine = 64 * 1024;

const char kUpsert[] =
    "INSERT INTO printer_capture_jobs (capture_id, captured_at_utc, archive_day, display_order_number, "
    "ocr_confidence, ocr_match_line, ocr_error, printer_ip, printer_mac, source_ip, source_port, raw_sha256, raw_job, "
    "preview_png, byte_count, payload_packets, duplicate_bytes_removed, conflicting_overlap_bytes, "
    "missing_sequence_bytes, preview_width, preview_height, capture_source"
    ") VALUES ("
    ":capture_id, :captured_at, :archive_day, NULL, 0, '', '', "
    ":printer_ip, :printer_mac, :source_ip, :source_port, "
    ":raw_sha256, :raw_job, :preview_png, :byte_count, :payload_packets, "
    ":duplicate_bytes, :conflicting_bytes, "
    ":missing_bytes, :preview_width, :preview_height, :capture_source"
    ") ON DUPLICATE KEY UPDATE raw_sha256 = VALUES(raw_sha256), raw_job = VALUES(raw_job), "
    "preview_png = VALUES(preview_png), byte_count = VALUES(byte_count), payload_packets = VALUES(payload_packets), "
    "duplicate_bytes_removed = VALUES(duplicate_bytes_removed), "
    "conflicting_overlap_bytes = VALUES(conflicting_overlap_bytes), "
    "missing_sequence_bytes = VALUES(missing_sequence_bytes), preview_width = VALUES(preview_width), "
    "preview_height = VALUES(preview_height), updated_at_utc = UTC_TIMESTAMP(6)";

// Calls on_line for each line (without LF and a CR before it) of the file; false from on_line
// ends the reading. Lines over kMaxLine come as empty text with `too_long`.
template <class OnLine>
Status for_each_line(int fd, OnLine&& on_line) {
  std::string line;
  bool too_long = false;
  char buffer[kReadBuffer];
  auto finish = [&] {
    if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
    const bool go_on = on_line(too_long ? std::string_view() : std::string_view(line), too_long);
    line.clear();
    too_long = false;
    return go_on;
  };
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("could not read capture index: " + Error::from_errno().display());
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      const std::string_view part = chunk.substr(0, lf);
      if (!too_long) {
        if (line.size() + part.size() > kMaxLine) {
          too_long = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (lf == std::string_view::npos) break;
      if (!finish()) return ok_status();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty() || too_long) finish();
  return ok_status();
}

// An entry's data as it is published, or why it cannot be.
struct EntryFiles {
  std::string raw;
  std::optional<std::string> preview;
  std::string captured_at;
};

Result<EntryFiles> read_entry(const fs::path& root, const CapturedPrintJob& entry) {
  EntryFiles files;
  auto raw = read_archive_file(root, entry.raw_file);
  if (!raw) return std::move(raw).error();
  files.raw = std::move(*raw);
  if (!entry.preview_file.empty()) {
    auto preview = read_archive_file(root, entry.preview_file);
    if (!preview) return std::move(preview).error();
    files.preview = std::move(*preview);
  }
  if (sha256_hex(files.raw) != entry.sha256)
    return Error("capture " + entry.capture_id + " failed its SHA-256 check before database publication");
  auto captured_at = capture_time_text(entry.captured_at_utc);
  if (!captured_at) return Error("invalid capture timestamp: " + captured_at.error().display());
  files.captured_at = std::move(*captured_at);
  return files;
}

NamedParams upsert_params(const CapturedPrintJob& entry, EntryFiles files) {
  NamedParams p;
  p.set("capture_id", entry.capture_id);
  p.set("captured_at", files.captured_at);
  p.set("archive_day", entry.archive_day);
  p.set("printer_ip", entry.printer_ip);
  p.set("printer_mac", entry.printer_mac);
  p.set("source_ip", entry.source_ip);
  p.set("source_port", std::uint64_t{entry.source_port});
  p.set("raw_sha256", entry.sha256);
  p.set("raw_job", SqlValue::bytes(std::move(files.raw)));
  p.set("preview_png", files.preview ? SqlValue::bytes(std::move(*files.preview)) : SqlValue::null());
  p.set("byte_count", entry.byte_count);
  p.set("payload_packets", entry.payload_packets);
  p.set("duplicate_bytes", entry.duplicate_bytes_removed);
  p.set("conflicting_bytes", std::uint64_t{0});
  p.set("missing_bytes", std::uint64_t{0});
  p.set("preview_width", entry.preview_width);
  p.set("preview_height", entry.preview_height);
  p.set("capture_source", entry.capture_source.empty() ? std::string(kCaptureSource) : entry.capture_source);
  return p;
}

// Reads exactly `digits` decimal digits at `at`.
bool digits_at(std::string_view text, std::size_t at, std::size_t digits, int& out) {
  if (at + digits > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

Result<std::string> capture_time_text(std::string_view text) {
  using namespace std::chrono;
  const Error bad("not an RFC 3339 date and time");
  int y, mo, d, h, mi, s;
  if (!digits_at(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits_at(text, 5, 2, mo) ||
      text[7] != '-' || !digits_at(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits_at(text, 11, 2, h) || text[13] != ':' || !digits_at(text, 14, 2, mi) || text[16] != ':' ||
      !digits_at(text, 17, 2, s))
    return bad;
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return bad;
  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 6) micros = micros * 10 + (text[at] - '0');
    }
    if (digits == 0 || digits > 9) return bad;
    for (; digits < 6; ++digits) micros *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (!digits_at(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits_at(text, at + 4, 2, om) || oh > 23 || om > 59)
      return bad;
    offset_minutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return bad;
  }
  if (at != text.size()) return bad;
  const UtcTime utc = sys_days{day} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros} - minutes{offset_minutes};
  const auto utc_day = floor<days>(utc);
  const year_month_day ymd{utc_day};
  const hh_mm_ss<microseconds> hms{utc - utc_day};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d.%06d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return std::string(out);
}

Result<std::string> read_archive_file(const fs::path& archive_root, const std::string& relative) {
  if (relative.empty()) return Error("capture archive path is empty");
  std::error_code ec;
  const fs::path root = fs::canonical(archive_root, ec);
  if (ec) return Error("could not resolve archive root: " + Error::from_os(ec.value()).display());
  const fs::path joined = archive_root / relative;
  const fs::path file = fs::canonical(joined, ec);
  if (ec) return Error("could not resolve " + joined.string() + ": " + Error::from_os(ec.value()).display());
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return Error("capture archive path escaped its root");
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("could not read " + joined.string() + ": " + Error::from_errno().display());
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error failed = Error::from_errno();
      ::close(fd);
      return Error("could not read " + joined.string() + ": " + failed.display());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status publish_capture_job(MysqlConnection& connection, const NamedParams& params) {
  auto done = connection.execute(kUpsert, params);
  if (!done) return std::move(done).error();
  return ok_status();
}

Status sync_capture_archive(const ReprintQueueConfig& config, const fs::path& archive_root,
                            const std::string& current_day, std::set<std::string>& synchronized_today,
                            RecentMessages& damaged, Clock& clock) {
  const fs::path index = archive_root / current_day / "index.jsonl";
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) return ok_status();
  const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("could not read " + index.string() + ": " + Error::from_errno().display());

  std::optional<Error> failure;
  Status read = for_each_line(fd, [&](std::string_view line, bool too_long) {
    if (too_long || !is_valid_utf8(line)) return true;
    Result<CapturedPrintJob> parsed = parse_captured_print_job(line);
    if (!parsed) return true;
    const CapturedPrintJob& entry = *parsed;
    if (synchronized_today.count(entry.capture_id)) return true;
    if (!config.capture_printer_set.count(entry.printer_ip)) return true;
    if (entry.conflicting_overlap_bytes != 0 || entry.missing_sequence_bytes != 0) {
      synchronized_today.insert(entry.capture_id);
      return true;
    }
    Result<EntryFiles> files = read_entry(archive_root, entry);
    if (!files) {
      damaged.log(files.error().display(), clock.steady_now());
      return true;
    }
    auto connection = config.pool->acquire();
    if (!connection) {
      failure = Error("reprint database connection failed: " + connection.error().chain());
      return false;
    }
    if (Status published = publish_capture_job(**connection, upsert_params(entry, std::move(*files))); !published) {
      failure = Error("could not publish capture metadata: " + published.error().chain());
      return false;
    }
    record_debug_event([&] { return debug_events::printer_reprint_available(entry.capture_id, entry.byte_count); });
    connection->release();
    synchronized_today.insert(entry.capture_id);
    return true;
  });
  ::close(fd);
  if (!read) return read;
  if (failure) return std::move(*failure);
  return ok_status();
}

}  // namespace monitor
