// One archived print job as the day's index.jsonl describes it, with the index line's exact
// writer and its strict reader. The writer is the capture; the reader is the reprint worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace monitor {

// Field order is the key order of every index line.
struct CapturedPrintJob {
  std::string capture_id;
  std::string captured_at_utc;  // RFC 3339 with "+00:00"
  std::string archive_day;      // "%Y-%m-%d", store time zone
  std::string display_order_number;
  double ocr_confidence = 0.0;
  std::string ocr_match_line;
  std::string printer_ip;
  std::string printer_mac;
  std::string source_ip;
  std::uint16_t source_port = 0;
  std::string raw_file;      // relative to the archive root, "/" separators
  std::string preview_file;  // the same, or empty without a preview
  std::string sha256;        // 64 lower-case hex digits
  std::uint64_t byte_count = 0;
  std::uint64_t payload_packets = 0;
  std::uint64_t duplicate_bytes_removed = 0;
  std::uint64_t conflicting_overlap_bytes = 0;
  std::uint64_t missing_sequence_bytes = 0;
  std::uint64_t preview_width = 0;
  std::uint64_t preview_height = 0;
  std::string ocr_error;
  std::string capture_source;
};

inline constexpr std::string_view kCaptureSource = "lumo-monitor";

// The compact JSON object of the job followed by one line feed: the 22 keys in field order, no
// white space, ocr_confidence as 0.0 (a fraction always shown).
std::string captured_print_job_line(const CapturedPrintJob& job);

// Reads one index line (without its line end): exactly one JSON object, optionally surrounded by
// white space; every field present with its type (texts as strings, ocr_confidence a number, the
// others non-negative integers that fit); null nowhere; no key twice (at any depth); unknown keys
// ignored; capture_source may be missing (empty). Anything else is an error.
Result<CapturedPrintJob> parse_captured_print_job(std::string_view line);

}  // namespace monitor
