#include "capture/tds_deframer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/tds/tds_packets.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

namespace tds = testing::tds;

// The de-framer's output as text: "<type:data>" for a completed message, "<type:data!" for one
// that was lost, "[tls]" (or "[tls first]") for each TLS record.
class TextSink final : public TdsMessageSink {
 public:
  void tds_message_begin(std::uint8_t type) override { text += "<" + std::to_string(type) + ":"; }
  void tds_message_data(std::span<const std::uint8_t> data) override { text.append(data.begin(), data.end()); }
  void tds_message_end() override { text += ">"; }
  void tds_message_lost() override { text += "!"; }
  void tds_tls_record(std::uint8_t, bool first) override { text += first ? "[tls first]" : "[tls]"; }
  std::string text;
};

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Fed {
  std::string text;
  TdsStreamCounters counters;
};

// Feeds the pieces one after the other; an empty piece stands for a gap.
Fed feed(const std::vector<std::string>& pieces) {
  TdsDeframer deframer;
  TextSink sink;
  Fed out;
  for (const std::string& piece : pieces) {
    if (piece.empty())
      deframer.gap(sink, out.counters);
    else
      deframer.feed(bytes(piece), sink, out.counters);
  }
  out.text = sink.text;
  return out;
}

TEST(TdsDeframer, JoinsTheDataOfAMessagesPacketsAndSkipsWhatIsNotFraming) {
  const std::string two_packets = tds::encode_packets(0x03, std::string(30, 'r'), 24);  // 16 bytes of data each
  const std::string reply = tds::encode_packets(0x04, "ok");
  std::string ignored = tds::encode_packets(0x01, "cancelled");
  ignored[1] = 0x03;  // end of message and ignore
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string text;
    std::uint64_t messages, lost, dropped, tls;
  };
  const Case cases[] = {
      {"packets of one message", {two_packets}, "<3:" + std::string(30, 'r') + ">", 1, 0, 0, 0},
      {"split anywhere", {two_packets.substr(0, 5), two_packets.substr(5, 20), two_packets.substr(25)},
       "<3:" + std::string(30, 'r') + ">", 1, 0, 0, 0},
      // The login travels as TLS records between the pre-login and the first batch.
      {"TLS records outside the framing",
       {tds::encode_packets(0x12, "pre") + tds::tls_record(0x17, 300, '\x17') + tds::tls_record(0x17, 20, '\x17') +
        reply},
       "<18:pre>[tls][tls]<4:ok>", 2, 0, 0, 330},
      {"a connection that opens with TLS", {tds::tls_record(0x16, 40, '\x17') + reply}, "[tls first]<4:ok>", 1, 0, 0,
       45},
      // A stream that begins inside a packet: its bytes up to the next header that the header
      // after it confirms are dropped.
      {"bytes that are no framing", {std::string("garbage \x01\x00 bytes", 16) + reply + reply}, "<4:ok><4:ok>", 2, 0,
       16, 0},
      {"the last packet is taken where the bytes end", {"junk" + reply}, "<4:ok>", 1, 0, 4, 0},
      // The gap cuts the second packet's header: its 6 bytes before and its last 6 after go.
      {"a gap loses the message in progress", {two_packets.substr(0, 30), "", two_packets.substr(40) + reply},
       "<3:" + std::string(16, 'r') + "!<4:ok>", 1, 1, 12, 0},
      {"a message the client told the server to ignore", {ignored + reply}, "<1:cancelled!<4:ok>", 1, 1, 0, 0},
      {"a packet of another type ends the message in progress",
       {two_packets.substr(0, 24) + reply}, "<3:" + std::string(16, 'r') + "!<4:ok>", 1, 1, 0, 0},
      // The header's first byte goes; the next header that checks out is found after a false
      // one whose end has not come.
      {"an invalid header loses the framing",
       {reply + std::string("\x01\x01\x00\x09\x00\x00\x01\x07", 8) + "x" + reply}, "<4:ok><4:ok>", 2, 0, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed out = feed(c.pieces);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.counters.messages, c.messages);
    EXPECT_EQ(out.counters.lost_messages, c.lost);
    EXPECT_EQ(out.counters.dropped_bytes, c.dropped);
    EXPECT_EQ(out.counters.tls_bytes, c.tls);
  }
}

TEST(TdsDeframer, AnySplitOfTheBytesGivesTheSameMessages) {
  const std::string stream = tds::encode_packets(0x12, "pre") + tds::tls_record(0x17, 100, '\x17') +
                             tds::sql_batch(std::string(300, 'b'), 64) + tds::encode_packets(0x04, "done");
  const Fed whole = feed({stream});
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> piece(1, 40);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(piece(rng), stream.size() - at);
      pieces.push_back(stream.substr(at, n));
      at += n;
    }
    ASSERT_EQ(feed(pieces).text, whole.text) << round;
  }
  EXPECT_EQ(whole.counters.messages, 3u);
}

TEST(TdsMessages, TheHeadersBlockOfASqlBatchIsToldFromItsText) {
  const std::string with_headers = tds::sql_batch_data("SELECT 1");
  std::string odd_header = with_headers;
  odd_header[8] = 9;  // a header type that does not exist
  struct Case {
    const char* name;
    std::string head;
    bool complete;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"a transaction descriptor", with_headers, false, 22},
      {"text without a headers block (before TDS 7.2)", tds::utf16le("SELECT 1"), false, 0},
      {"not enough yet", with_headers.substr(0, 10), false, std::nullopt},
      {"cut short: all of it is headers", with_headers.substr(0, 10), true, 10},
      {"a header of no known type", odd_header, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tds_batch_headers_length(c.head, c.complete), c.length) << c.name;
}

TEST(TdsMessages, ThePreLoginAnswerTellsWhetherEverythingIsEncrypted) {
  EXPECT_FALSE(tds_pre_login_encrypts_all(testing::tds::prelogin_reply(0)));  // the login only
  EXPECT_TRUE(tds_pre_login_encrypts_all(testing::tds::prelogin_reply(1)));
  EXPECT_FALSE(tds_pre_login_encrypts_all(testing::tds::prelogin_reply(2)));
  EXPECT_TRUE(tds_pre_login_encrypts_all(testing::tds::prelogin_reply(3)));
  EXPECT_FALSE(tds_pre_login_encrypts_all(testing::tds::prelogin_reply(1).substr(0, 12)));  // cut before the value
}

}  // namespace
}  // namespace monitor
