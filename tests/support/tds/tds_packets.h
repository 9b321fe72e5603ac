// TDS bytes as clients and servers put them on the wire, for tests that build captures: packets
// of a message, and SQL batches with their headers block and UTF-16LE text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace monitor::testing::tds {

// Appends the low 16 (32) bits of v, low byte first.
void put_le16(std::string& s, std::uint32_t v);
void put_le32(std::string& s, std::uint32_t v);

// The packets of one message: 8-byte headers (type, status, length, SPID 0, packet id counting
// from 1, window 0) and payloads of at most packet_size - 8 bytes; the last packet has the
// end-of-message status.
std::string message_packets(std::uint8_t type, std::string_view data, std::size_t packet_size = 4096);

// UTF-8 text as UTF-16LE bytes (code points past U+FFFF as surrogate pairs).
std::string utf16le(std::string_view utf8);

// The data of an SQL batch: the headers block (one transaction descriptor, 22 bytes), then the
// text as UTF-16LE.
std::string sql_batch_data(std::string_view text);

// The batch's packets.
std::string sql_batch(std::string_view text, std::size_t packet_size = 4096);

}  // namespace monitor::testing::tds
