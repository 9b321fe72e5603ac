#include "support/tds/tds_wire.h"

#include <algorithm>

#include "common/text.h"

namespace monitor::testing::tds {

void put_le16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, static_cast<std::uint16_t>(v));
  put_le16(s, static_cast<std::uint16_t>(v >> 16));
}
void put_le64(std::string& s, std::uint64_t v) {
  put_le32(s, static_cast<std::uint32_t>(v));
  put_le32(s, static_cast<std::uint32_t>(v >> 32));
}
void put_be16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | (std::uint32_t{le16(s, at + 2)} << 16); }
std::uint64_t le64(std::string_view s, std::size_t at) { return le32(s, at) | (std::uint64_t{le32(s, at + 4)} << 32); }
std::uint16_t be16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_le16(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      put_le16(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put_le16(out, static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

std::string utf8_from_utf16le(std::string_view utf16) { return decode_utf16le_lossy(utf16); }

void put_b_varchar(std::string& s, std::string_view utf8) {
  const std::string units = utf16le(utf8);
  s.push_back(static_cast<char>(units.size() / 2));
  s += units;
}

void put_us_varchar(std::string& s, std::string_view utf8) {
  const std::string units = utf16le(utf8);
  put_le16(s, static_cast<std::uint16_t>(units.size() / 2));
  s += units;
}

std::string encode_packets(std::uint8_t type, std::string_view data, std::size_t packet_size, bool end_of_message) {
  std::string out;
  out.reserve(data.size() + (data.size() / (packet_size - kPacketHeader) + 1) * kPacketHeader);
  std::uint8_t packet_id = 1;
  do {
    const std::size_t chunk = std::min(data.size(), packet_size - kPacketHeader);
    const bool last = chunk == data.size();
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(last && end_of_message ? kEndOfMessage : 0));
    put_be16(out, static_cast<std::uint16_t>(kPacketHeader + chunk));
    put_be16(out, 0);  // SPID
    out.push_back(static_cast<char>(packet_id++));
    out.push_back(0);  // window
    out.append(data.substr(0, chunk));
    data.remove_prefix(chunk);
  } while (!data.empty());
  return out;
}

bool read_packet(const ReadExact& read, std::uint8_t& type, std::uint8_t& status, std::string& payload) {
  char header[kPacketHeader];
  if (!read(header, kPacketHeader)) return false;
  const std::size_t length = be16(std::string_view(header, kPacketHeader), 2);
  if (length < kPacketHeader) return false;
  type = static_cast<std::uint8_t>(header[0]);
  status = static_cast<std::uint8_t>(header[1]);
  payload.resize(length - kPacketHeader);
  return read(payload.data(), payload.size());
}

bool read_message(const ReadExact& read, Message& message) {
  message = {};
  std::string payload;
  for (;;) {
    std::uint8_t status = 0;
    if (!read_packet(read, message.type, status, payload)) return false;
    message.data += payload;
    if (status & kEndOfMessage) return true;
  }
}

}  // namespace monitor::testing::tds
