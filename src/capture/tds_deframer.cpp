#include "capture/tds_deframer.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace monitor {

namespace {

constexpr std::size_t kTdsHeader = 8;
constexpr std::size_t kTlsHeader = 5;
constexpr std::size_t kMaxTlsRecord = 16384 + 2048;
constexpr std::uint8_t kEndOfMessage = 0x01;
constexpr std::uint8_t kIgnoreMessage = 0x02;
// Bytes kept while the framing is looked for: more than the largest packet and the header that
// confirms it.
constexpr std::size_t kSearchLimit = 64 * 1024;

bool tds_type(std::uint8_t t) {
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x08: case 0x0E: case 0x10:
    case 0x11: case 0x12:
      return true;
    default:
      return false;
  }
}

bool tls_type(std::uint8_t t) { return t >= 0x14 && t <= 0x17; }

// How many bytes of a unit starting with this byte tell what it is.
std::size_t header_size(std::uint8_t first) { return tls_type(first) ? kTlsHeader : kTdsHeader; }

std::size_t be16(const std::uint8_t* b) { return (std::size_t{b[0]} << 8) | b[1]; }

// The whole length of the TDS packet or TLS record whose header is at h (header_size(h[0])
// bytes); 0 when the header is neither.
std::size_t unit_length(const std::uint8_t* h) {
  if (tls_type(h[0])) {
    const std::size_t length = be16(h + 3);
    return h[1] == 0x03 && h[2] <= 0x04 && length >= 1 && length <= kMaxTlsRecord ? kTlsHeader + length : 0;
  }
  // Type, status (only its five defined bits), length, and the window byte, which is always 0.
  if (!tds_type(h[0]) || (h[1] & 0xE0) != 0 || h[7] != 0) return 0;
  const std::size_t length = be16(h + 2);
  return length >= kTdsHeader && length <= TdsDeframer::kMaxPacket ? length : 0;
}

// Whether a header can start at bytes[at]: 1 yes, 0 no, -1 not enough bytes to tell.
int header_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const std::uint8_t first = bytes[at];
  if (!tds_type(first) && !tls_type(first)) return 0;
  if (bytes.size() - at < header_size(first)) return -1;
  return unit_length(&bytes[at]) != 0 ? 1 : 0;
}

// The headers block at the start of an SQL batch is small; a longer one is taken for text.
constexpr std::size_t kMaxBatchHeaders = 4096;
constexpr std::uint8_t kEncryptOn = 1;
constexpr std::uint8_t kEncryptRequired = 3;

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::optional<std::size_t> tds_batch_headers_length(std::string_view head, bool complete) {
  if (head.size() < 4) return complete ? std::optional<std::size_t>(head.size()) : std::nullopt;
  const std::size_t total = le32(head, 0);
  if (total < 4 || total > kMaxBatchHeaders) return 0;
  if (head.size() < total) return complete ? std::optional<std::size_t>(head.size()) : std::nullopt;
  for (std::size_t at = 4; at < total;) {
    if (total - at < 6) return 0;
    const std::size_t length = le32(head, at);
    const unsigned type = static_cast<unsigned char>(head[at + 4]) | (static_cast<unsigned char>(head[at + 5]) << 8);
    if (length < 6 || length > total - at || type < 1 || type > 3) return 0;
    at += length;
  }
  return total;
}

bool tds_pre_login_encrypts_all(std::string_view reply) {
  constexpr unsigned char kEncryptionOption = 0x01, kTerminator = 0xFF;
  for (std::size_t at = 0; at + 5 <= reply.size(); at += 5) {
    const auto token = static_cast<unsigned char>(reply[at]);
    if (token == kTerminator) return false;
    if (token != kEncryptionOption) continue;
    const std::size_t offset = (static_cast<std::size_t>(static_cast<unsigned char>(reply[at + 1])) << 8) |
                               static_cast<unsigned char>(reply[at + 2]);
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(reply[at + 3])) << 8) |
                               static_cast<unsigned char>(reply[at + 4]);
    if (length < 1 || offset >= reply.size()) return false;
    const auto value = static_cast<unsigned char>(reply[offset]);
    return value == kEncryptOn || value == kEncryptRequired;
  }
  return false;
}

void TdsDeframer::feed(std::span<const std::uint8_t> bytes, TdsMessageSink& sink, TdsStreamCounters& counters) {
  std::vector<std::uint8_t> refeed;  // what followed the framing found by a search
  for (;;) {
    while (!bytes.empty()) {
      if (mode_ == Mode::search) {
        search_.insert(search_.end(), bytes.begin(), bytes.end());
        bytes = {};
        break;
      }
      feed_framed(bytes, sink, counters);
    }
    if (mode_ != Mode::search) return;
    const std::optional<std::size_t> found = find_framing(counters);
    if (!found) return;
    refeed = std::move(search_);
    search_ = {};
    mode_ = Mode::header;
    bytes = std::span<const std::uint8_t>(refeed).subspan(*found);
  }
}

void TdsDeframer::gap(TdsMessageSink& sink, TdsStreamCounters& counters) {
  if (message_type_ != 0) {
    message_type_ = 0;
    ++counters.lost_messages;
    sink.tds_message_lost();
  }
  counters.dropped_bytes += search_.size() + header_have_;
  std::vector<std::uint8_t>().swap(search_);
  fresh_ = false;
  header_have_ = 0;
  left_ = 0;
  mode_ = Mode::search;
}

void TdsDeframer::feed_framed(std::span<const std::uint8_t>& bytes, TdsMessageSink& sink,
                              TdsStreamCounters& counters) {
  switch (mode_) {
    case Mode::header: {
      while (!bytes.empty() && (header_have_ == 0 || header_have_ < header_size(header_[0]))) {
        header_[header_have_++] = bytes.front();
        bytes = bytes.subspan(1);
      }
      if (header_have_ == header_size(header_[0])) header_complete(sink, counters);
      return;
    }
    case Mode::payload: {
      const std::size_t n = std::min(left_, bytes.size());
      if (n > 0) sink.tds_message_data(bytes.first(n));
      bytes = bytes.subspan(n);
      left_ -= n;
      if (left_ == 0) {
        mode_ = Mode::header;
        if (packet_ends_message_) end_message(sink, counters);
      }
      return;
    }
    case Mode::tls: {
      const std::size_t n = std::min(left_, bytes.size());
      counters.tls_bytes += n;
      bytes = bytes.subspan(n);
      left_ -= n;
      if (left_ == 0) mode_ = Mode::header;
      return;
    }
    case Mode::search:
      return;
  }
}

void TdsDeframer::header_complete(TdsMessageSink& sink, TdsStreamCounters& counters) {
  const std::size_t length = unit_length(header_.data());
  if (length == 0) {
    lose_framing(sink, counters);
    return;
  }
  const bool first = !started_;
  started_ = true;
  const std::uint8_t type = header_[0];
  header_have_ = 0;
  if (tls_type(type)) {
    if (message_type_ != 0) {
      message_type_ = 0;
      ++counters.lost_messages;
      sink.tds_message_lost();
    }
    sink.tds_tls_record(type, first);
    counters.tls_bytes += kTlsHeader;
    left_ = length - kTlsHeader;
    mode_ = left_ > 0 ? Mode::tls : Mode::header;
    return;
  }
  if (message_type_ != 0 && type != message_type_) {
    ++counters.lost_messages;
    sink.tds_message_lost();
    message_type_ = 0;
  }
  if (message_type_ == 0) {
    message_type_ = type;
    sink.tds_message_begin(type);
  }
  packet_ends_message_ = (header_[1] & kEndOfMessage) != 0;
  packet_ignored_ = (header_[1] & kIgnoreMessage) != 0;
  left_ = length - kTdsHeader;
  mode_ = left_ > 0 ? Mode::payload : Mode::header;
  if (left_ == 0 && packet_ends_message_) end_message(sink, counters);
}

void TdsDeframer::end_message(TdsMessageSink& sink, TdsStreamCounters& counters) {
  message_type_ = 0;
  if (packet_ignored_) {
    ++counters.lost_messages;
    sink.tds_message_lost();
  } else {
    ++counters.messages;
    sink.tds_message_end();
  }
}

void TdsDeframer::lose_framing(TdsMessageSink& sink, TdsStreamCounters& counters) {
  if (message_type_ != 0) {
    message_type_ = 0;
    ++counters.lost_messages;
    sink.tds_message_lost();
  }
  // The header's first byte is dropped; the search goes on from the next one.
  ++counters.dropped_bytes;
  search_.assign(header_.begin() + 1, header_.begin() + static_cast<std::ptrdiff_t>(header_have_));
  header_have_ = 0;
  mode_ = Mode::search;
}

std::optional<std::size_t> TdsDeframer::find_framing(TdsStreamCounters& counters) {
  if (fresh_) {
    // The first bytes of a stream: when they begin with a header, that is where the framing is
    // (a connection seen from its start); otherwise the stream began inside a packet.
    const int here = header_at(search_, 0);
    if (here < 0) return std::nullopt;
    fresh_ = false;
    if (here > 0) return 0;
  }
  const std::size_t size = search_.size();
  // The first place that more bytes may still show to be a header: what is kept.
  std::size_t undecided = size;
  for (std::size_t pos = 0; pos < size; ++pos) {
    const int here = header_at(search_, pos);
    if (here < 0) {  // too few bytes left to tell
      undecided = std::min(undecided, pos);
      break;
    }
    if (here == 0) continue;
    const std::size_t end = pos + unit_length(&search_[pos]);
    // A unit is taken when the next one follows it, or when it ends where the bytes end (as the
    // last packet of a message does). One whose end has not come yet waits, unless a later one
    // is taken first.
    const int next = end > size ? -1 : end == size ? 1 : header_at(search_, end);
    if (next < 0) undecided = std::min(undecided, pos);
    if (next <= 0) continue;
    counters.dropped_bytes += pos;
    return pos;
  }
  const std::size_t pos = undecided;
  counters.dropped_bytes += pos;
  search_.erase(search_.begin(), search_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (search_.size() > kSearchLimit) {
    const std::size_t excess = search_.size() - kSearchLimit;
    counters.dropped_bytes += excess;
    search_.erase(search_.begin(), search_.begin() + static_cast<std::ptrdiff_t>(excess));
  }
  return std::nullopt;
}

}  // namespace monitor
