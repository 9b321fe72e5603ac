// SQL batches as clients put them on the wire, for tests that build captures: the headers block
// and the UTF-16LE text, in the packets of tds_wire.h; and the TLS records of encrypted sessions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/tds/tds_wire.h"

namespace monitor::testing::tds {

// The data of an SQL batch: the headers block (one transaction descriptor, 22 bytes), then the
// text as UTF-16LE.
std::string sql_batch_data(std::string_view text);

// The batch's packets.
std::string sql_batch(std::string_view text, std::size_t packet_size = kPacketSize);

// A TLS 1.2 record of this content type whose `length` bytes of body are all `fill`.
std::string tls_record(std::uint8_t content_type, std::size_t length, char fill = 'Z');

}  // namespace monitor::testing::tds
