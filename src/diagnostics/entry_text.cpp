#include "diagnostics/entry_text.h"

#include "common/text.h"

namespace monitor {
namespace {

void append_normalised(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      out += '?';
    } else if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string build_entry(std::string_view stamp, std::string_view kind, std::string_view message) {
  std::string decoded;
  if (!is_valid_utf8(message)) {
    decoded = decode_utf8_lossy(message);
    message = decoded;
  }
  const CutText cut = cut_code_points(message, kEntryMaxCodePoints);
  std::string entry;
  entry.reserve(stamp.size() + kind.size() + cut.text.size() + 32);
  entry += '[';
  entry += stamp;
  entry += "] ";
  entry += kind;
  entry += ": ";
  append_normalised(entry, cut.text);
  if (cut.cut) entry += kTruncatedMark;
  return entry;
}

}  // namespace monitor
