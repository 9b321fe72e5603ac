#include "support/tds/tds_packets.h"

namespace monitor::testing::tds {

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
  return encode_packets(kSqlBatch, sql_batch_data(text), packet_size);
}

std::string tls_record(std::uint8_t content_type, std::size_t length, char fill) {
  std::string out = {static_cast<char>(content_type), '\x03', '\x03'};
  put_be16(out, static_cast<std::uint16_t>(length));
  return out + std::string(length, fill);
}

}  // namespace monitor::testing::tds
