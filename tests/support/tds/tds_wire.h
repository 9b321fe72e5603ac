// The byte level of TDS shared by the test stand-ins: little-endian fields, UTF-16LE texts and
// the 8-byte packet framing of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace monitor::testing::tds {

// TDS packet types.
inline constexpr std::uint8_t kSqlBatch = 0x01;
inline constexpr std::uint8_t kRpc = 0x03;
inline constexpr std::uint8_t kTabularResult = 0x04;
inline constexpr std::uint8_t kAttention = 0x06;
inline constexpr std::uint8_t kLogin7 = 0x10;
inline constexpr std::uint8_t kPreLogin = 0x12;

inline constexpr std::size_t kPacketHeader = 8;
inline constexpr std::size_t kPacketSize = 4096;
inline constexpr std::uint8_t kEndOfMessage = 0x01;

void put_le16(std::string& s, std::uint16_t v);
void put_le32(std::string& s, std::uint32_t v);
void put_le64(std::string& s, std::uint64_t v);
void put_be16(std::string& s, std::uint16_t v);
// Readers of fields at a byte offset; the caller has checked the length.
std::uint16_t le16(std::string_view s, std::size_t at);
std::uint32_t le32(std::string_view s, std::size_t at);
std::uint64_t le64(std::string_view s, std::size_t at);
std::uint16_t be16(std::string_view s, std::size_t at);

// UTF-8 to UTF-16LE (invalid UTF-8 becomes U+FFFD) and back (unpaired surrogates become U+FFFD).
std::string utf16le(std::string_view utf8);
std::string utf8_from_utf16le(std::string_view utf16);

// A text with a one-byte (B_VARCHAR) or two-byte (US_VARCHAR) length in UTF-16 code units.
void put_b_varchar(std::string& s, std::string_view utf8);
void put_us_varchar(std::string& s, std::string_view utf8);

// One whole message (its packets joined).
struct Message {
  std::uint8_t type = 0;
  std::string data;  // the payloads after the 8-byte packet headers
};

// The packets of one message, each at most packet_size bytes. With end_of_message false the last
// packet lacks the end-of-message status (a message cut short).
std::string encode_packets(std::uint8_t type, std::string_view data, std::size_t packet_size = kPacketSize,
                           bool end_of_message = true);

// Reads exactly n bytes into out; false at end of stream or on error.
using ReadExact = std::function<bool(char* out, std::size_t n)>;
// Reads one packet (header and payload); false when the stream ends or the header is malformed.
bool read_packet(const ReadExact& read, std::uint8_t& type, std::uint8_t& status, std::string& payload);
// Reads packets up to the one with the end-of-message status.
bool read_message(const ReadExact& read, Message& message);

}  // namespace monitor::testing::tds
