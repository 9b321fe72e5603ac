#include "support/tds/tds_packets.h"

#include <algorithm>

#include "common/text.h"

namespace monitor::testing::tds {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::uint8_t kEndOfMessage = 0x01;
constexpr std::uint8_t kSqlBatchType = 0x01;

}  // namespace

void put_le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, v);
  put_le16(s, v >> 16);
}

std::string message_packets(std::uint8_t type, std::string_view data, std::size_t packet_size) {
  std::string out;
  std::uint8_t packet_id = 1;
  do {
    const std::size_t chunk = std::min(data.size(), packet_size - kHeader);
    const bool last = chunk == data.size();
    const std::size_t length = kHeader + chunk;
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(last ? kEndOfMessage : 0));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out.append(2, '\0');  // SPID
    out.push_back(static_cast<char>(packet_id++));
    out.push_back('\0');  // window
    out.append(data.substr(0, chunk));
    data.remove_prefix(chunk);
  } while (!data.empty());
  return out;
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      put_le16(out, 0xD800 + ((cp - 0x10000) >> 10));
      put_le16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put_le16(out, cp);
    }
  }
  return out;
}

std::string sql_batch_data(std::string_view text) {
  std::string out;
  put_le32(out, 22);  // the headers block
  put_le32(out, 18);  // one header: transaction descriptor
  put_le16(out, 2);
  out.append(8, '\0');  // transaction id
  put_le32(out, 1);     // outstanding requests
  return out + utf16le(text);
}

std::string sql_batch(std::string_view text, std::size_t packet_size) {
  return message_packets(kSqlBatchType, sql_batch_data(text), packet_size);
}

}  // namespace monitor::testing::tds
