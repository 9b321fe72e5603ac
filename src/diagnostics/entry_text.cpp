#include "diagnostics/entry_text.h"

#include "common/text.h"

namespace monitor {
namespace {

void append_normalised(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = pos;
    while (at < text.size() && text[at] != '\0' && text[at] != '\r' && text[at] != '\n') ++at;
    out.append(text.substr(pos, at - pos));
    if (at == text.size()) return;
    pos = at + 1;
    if (text[at] == '\0') {
      out += '?';
    } else {
      out += "\r\n";
      if (text[at] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;  // CR LF is one line end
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
  // A text of at most 2000 bytes has at most 2000 code points: no need to count.
  const CutText cut = message.size() <= kEntryMaxCodePoints ? CutText{message, false}
                                                            : cut_code_points(message, kEntryMaxCodePoints);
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
