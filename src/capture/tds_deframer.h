// TDS de-framing of one direction of a SQL Server connection: the 8-byte packet headers are
// removed and the packets of one message are handed on as one stream of data up to the packet
// that ends the message. TLS records outside the framing (the encrypted login, or a connection
// that encrypts everything) are skipped, and the framing is picked up again at the next packet
// after them. Bytes that are neither are dropped and counted; the de-framer then looks for the
// next packet header that the packet after it confirms (or that ends where the bytes end). A
// stream whose first bytes are a header is framed from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace monitor {

// TDS packet types.
inline constexpr std::uint8_t kTdsSqlBatch = 0x01;
inline constexpr std::uint8_t kTdsRpc = 0x03;
inline constexpr std::uint8_t kTdsTabularResult = 0x04;
inline constexpr std::uint8_t kTdsLogin7 = 0x10;
inline constexpr std::uint8_t kTdsPreLogin = 0x12;

// TLS record content types.
inline constexpr std::uint8_t kTlsHandshake = 0x16;

// Where the messages go.
class TdsMessageSink {
 public:
  virtual ~TdsMessageSink() = default;
  // A message of this type begins; its data follows in pieces, without packet headers.
  virtual void tds_message_begin(std::uint8_t type) = 0;
  virtual void tds_message_data(std::span<const std::uint8_t> data) = 0;
  // The packet that ends the message has ended.
  virtual void tds_message_end() = 0;
  // The message in progress will not be completed: bytes of it are missing, the framing was
  // lost, or the client told the server to ignore it.
  virtual void tds_message_lost() = 0;
  // A TLS record outside the framing; `first` when it is the first thing of the stream.
  virtual void tds_tls_record(std::uint8_t content_type, bool first) = 0;
};

struct TdsStreamCounters {
  std::uint64_t messages = 0;       // messages completed
  std::uint64_t lost_messages = 0;  // messages given up
  std::uint64_t dropped_bytes = 0;  // bytes that were no TDS framing
  std::uint64_t tls_bytes = 0;      // bytes of TLS records skipped
};

// The length of the headers block (ALL_HEADERS) that begins an SQL batch's data (TDS 7.2 on): its
// total length, then headers of a length, a type (1 to 3) and data that fill it exactly. 0 when
// the data do not begin with one (older TDS); none while more bytes are needed to tell.
// `complete`: no more data come (a block cut short is all headers).
std::optional<std::size_t> tds_batch_headers_length(std::string_view head, bool complete);

// Whether the server's answer to the pre-login (its option list) makes the whole connection
// encrypted: ENCRYPTION on or required (off encrypts the login alone).
bool tds_pre_login_encrypts_all(std::string_view reply);

class TdsDeframer {
 public:
  // The largest packet accepted (the protocol's largest negotiated size is 32767).
  static constexpr std::size_t kMaxPacket = 32768;

  void feed(std::span<const std::uint8_t> bytes, TdsMessageSink& sink, TdsStreamCounters& counters);
  // Bytes are missing here: the message in progress is lost and the framing must be found again.
  void gap(TdsMessageSink& sink, TdsStreamCounters& counters);

  bool in_message() const { return message_type_ != 0; }
  // The memory the de-framer itself holds (bytes waiting while the framing is looked for).
  std::size_t held_capacity() const { return search_.capacity(); }

 private:
  enum class Mode : std::uint8_t { header, payload, tls, search };

  void feed_framed(std::span<const std::uint8_t>& bytes, TdsMessageSink& sink, TdsStreamCounters& counters);
  void header_complete(TdsMessageSink& sink, TdsStreamCounters& counters);
  void lose_framing(TdsMessageSink& sink, TdsStreamCounters& counters);
  // Where the framing resumes in search_ (the bytes before it are counted as dropped); none
  // while more bytes are needed to tell (search_ then keeps what is still undecided).
  std::optional<std::size_t> find_framing(TdsStreamCounters& counters);
  void end_message(TdsMessageSink& sink, TdsStreamCounters& counters);

  // Until the first packet has been found the stream's position is unknown.
  Mode mode_ = Mode::search;
  bool fresh_ = true;     // nothing of the stream has been looked at yet
  bool started_ = false;  // something of the stream has been recognised
  std::array<std::uint8_t, 8> header_{};
  std::size_t header_have_ = 0;
  std::size_t left_ = 0;  // payload or TLS record bytes still to come
  bool packet_ends_message_ = false;
  bool packet_ignored_ = false;
  std::uint8_t message_type_ = 0;  // of the message in progress; 0 between messages
  std::vector<std::uint8_t> search_;  // bytes not yet known to be framing
};

}  // namespace monitor
