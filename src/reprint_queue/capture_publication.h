// Publication of the day's archived print jobs to printer_capture_jobs, so that reprint requests
// can name them. Each complete entry of today's index.jsonl is checked against its SHA-256 and
// upserted once per run of the program; files are read only inside the archive root.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "db/mysql_connection.h"
#include "db/sql_value.h"
#include "reprint_queue/reprint_config.h"
#include "reprint_queue/repeated_message.h"

namespace monitor {

// Reads the day's index and publishes every entry of a configured printer that is not yet in
// `synchronized_today` and carries no conflicting or missing bytes (those enter the set without
// being published). Lines that do not parse (a line still being written, or not UTF-8) are
// passed over. An entry whose files are missing or altered, or whose time stamp does not read,
// is logged through `damaged` and passed over, so the entries after it are still published; it is
// tried again at the next sync. Failures that end the pass: "could not read {}: {}", "could not
// read capture index: {}", "reprint database connection failed: {}", "could not publish capture
// metadata: {}".
Status sync_capture_archive(const ReprintQueueConfig& config, const std::filesystem::path& archive_root,
                            const std::string& current_day, std::set<std::string>& synchronized_today,
                            RecentMessages& damaged, Clock& clock);

// The bytes of a file named relative to the archive root. Errors: "capture archive path is empty",
// "could not resolve archive root: {}", "could not resolve {}: {}", "capture archive path escaped
// its root" (also through a link), "could not read {}: {}".
Result<std::string> read_archive_file(const std::filesystem::path& archive_root, const std::string& relative);

// The upsert of one capture row with its named parameters.
Status publish_capture_job(MysqlConnection& connection, const NamedParams& params);

// An RFC 3339 time as UTC "%Y-%m-%d %H:%M:%S.ffffff" (a finer fraction is cut to microseconds).
Result<std::string> capture_time_text(std::string_view rfc3339);

}  // namespace monitor
