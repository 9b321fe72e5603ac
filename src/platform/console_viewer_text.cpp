#include "platform/console_viewer_text.h"

#include <optional>

#include "common/text.h"

namespace monitor::platform {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Where `now` continues what a reader of `before` saw: the offset in `now` after the part that
// repeats the end of `before`. Tries the line starts of `before` from the front, so that dropped
// oldest lines are allowed for.
std::optional<std::size_t> continuation_offset(std::string_view before, std::string_view now) {
  constexpr int kMaxDroppedLines = 64;
  std::size_t start = 0;
  for (int tries = 0; tries <= kMaxDroppedLines && start <= before.size(); ++tries) {
    std::string_view tail = before.substr(start);
    if (now.substr(0, tail.size()) == tail) return tail.size();
    std::size_t next = before.find(kLineEnd, start);
    if (next == std::string_view::npos) break;
    start = next + kLineEnd.size();
  }
  return std::nullopt;
}

std::size_t count_lines(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t end = text.find(kLineEnd);
    if (end != 0) ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + kLineEnd.size());
  }
  return count;
}

std::string_view last_line(std::string_view text) {
  while (text.ends_with(kLineEnd)) text.remove_suffix(kLineEnd.size());
  std::size_t at = text.rfind(kLineEnd);
  return at == std::string_view::npos ? text : text.substr(at + kLineEnd.size());
}

// What of `now` is new to a reader of `before`.
std::string_view added_part(std::string_view before, std::string_view now) {
  if (before.empty()) return now;
  if (auto from = continuation_offset(before, now)) return now.substr(*from);
  std::string_view last = last_line(before);
  if (!last.empty()) {
    // Lines are stamped, so the last line seen is nearly always found once.
    for (std::size_t at = now.rfind(last); at != std::string_view::npos; at = now.rfind(last, at - 1)) {
      std::size_t end = at + last.size();
      bool whole_line = (at == 0 || now.substr(0, at).ends_with(kLineEnd)) &&
                        (end == now.size() || now.substr(end).starts_with(kLineEnd));
      if (whole_line) return now.substr(end);
      if (at == 0) break;
    }
  }
  return now;
}

// A viewer line without its leading time stamp and kind ("[2024-11-05 18:42:07 -05:00] DEBUG: "):
// what a short note has room for.
std::string_view without_stamp(std::string_view line) {
  if (line.size() < 2 || line[0] != '[' || line[1] < '0' || line[1] > '9') return line;
  std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return line;
  std::string_view rest = line.substr(close + 2);
  std::size_t colon = rest.find(": ");
  if (colon != std::string_view::npos && colon > 0 &&
      rest.substr(0, colon).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos) {
    rest.remove_prefix(colon + 2);
  }
  return rest;
}

}  // namespace

std::string to_terminal_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i] == '\r' ? '\n' : text[i]);
  }
  return out;
}

ViewerChange describe_viewer_change(std::string_view before, std::string_view now, std::size_t max_newest) {
  ViewerChange change;
  change.new_lines = count_lines(added_part(before, now));
  std::string newest = to_terminal_lines(without_stamp(last_line(now)));
  if (!is_valid_utf8(newest)) newest = decode_utf8_lossy(newest);
  auto cut = cut_code_points(newest, max_newest);
  change.newest = std::string(cut.text) + (cut.cut ? "..." : "");
  return change;
}

}  // namespace monitor::platform
