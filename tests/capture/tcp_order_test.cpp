// The capture loop over real frames whose TCP segments come as a network and a capture deliver
// them: retransmitted, overlapping, reordered, missing, or on a reused port; and TDS sessions
// whose login, or everything, is encrypted.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "loop_harness.h"
#include "support/pcap/frame_builder.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

using testing::batch;
using testing::Bytes;
using testing::kClient;
using testing::kServer;
using testing::RecordingScanner;
using testing::TcpConversation;
using testing::Timeline;
using testing::unfinished;

using Texts = std::vector<std::string>;
namespace tds = testing::tds;

TEST(TcpOrder, SegmentsAreJoinedBySequenceNumberAndNeverAcrossAHole) {
  const std::string message = batch("<order>abc</order>");
  const std::string next = batch("<order>next</order>");
  // The first segment ends after "<order>a": packet header, headers block and 8 characters.
  const std::uint32_t a = 8 + 22 + 16, b = a + 4;
  const std::uint32_t isn = 1000;
  auto piece = [&](std::uint32_t from, std::uint32_t to) { return message.substr(from, to - from); };
  struct Case {
    const char* name;
    // Builds the frames; `c` is the connection (ISN 1000), `other` a second one.
    std::function<void(TcpConversation& c, TcpConversation& other, Timeline& t)> frames;
    Texts scanned;
  };
  const std::uint32_t end = static_cast<std::uint32_t>(message.size());
  const std::uint32_t after = isn + end;  // where the next message begins
  const Texts both = {"<order>abc</order>", "<order>next</order>"};
  const Case cases[] = {
      {"in order",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + a, piece(a, b)))
             .at(0, c.client_data_at(isn + b, piece(b, end)))
             .at(0, c.client_data_at(after, next));
       },
       both},
      {"a retransmitted segment",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + a, piece(a, b)))
             .at(0, c.client_data_at(isn + a, piece(a, b)))
             .at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + b, piece(b, end)))
             .at(0, c.client_data_at(after, next));
       },
       both},
      {"overlapping segments",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, b)))
             .at(0, c.client_data_at(isn + a, piece(a, end)))
             .at(0, c.client_data_at(after, next));
       },
       both},
      {"reordered segments",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + b, piece(b, end)))
             .at(0, c.client_data_at(after, next))
             .at(0, c.client_data_at(isn + a, piece(a, b)));
       },
       both},
      // The capture missed the middle segment; the server acknowledges it: "<order>a" and
      // "</order>" are never joined, and the next message is read whole.
      {"a hole the server acknowledged",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + b, piece(b, end)))
             .at(0, c.client_data_at(after, next))
             .at(0, testing::tcp_frame({kServer, kClient, 1433, 50000, 0x10, 50000,
                                        after + static_cast<std::uint32_t>(next.size()), ""}));  // acknowledges all
       },
       {"<order>a", "<order>next</order>"}},
      {"a hole given up after a second",
       [&](TcpConversation& c, TcpConversation& other, Timeline& t) {
         t.at(0, c.client_data_at(isn, piece(0, a)))
             .at(0, c.client_data_at(isn + b, piece(b, end)))
             .at(0, c.client_data_at(after, next))
             .at(0.9, other.client_syn())   // a sweep: still waiting
             .at(1.6, other.client_syn());  // a sweep: given up
       },
       {"<order>a", "<order>next</order>"}},
      {"a reused port: the new connection's SYN",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         TcpConversation reused(kClient, 50000, kServer, 1433, 900000);
         t.at(0, c.client_data(unfinished(batch("<order>old"))));
         t.at(1, reused.client_syn()).at(1, reused.server_syn_ack()).at(1, reused.client_data(next));
       },
       {"<order>old", "<order>next</order>"}},
      // Its first sequence number is far from the old one's (as chosen at random).
      {"a reused port whose SYN was missed",
       [&](TcpConversation& c, TcpConversation&, Timeline& t) {
         TcpConversation reused(kClient, 50000, kServer, 1433, 0x80000000u);
         t.at(0, c.client_data(unfinished(batch("<order>old"))));
         t.at(1, reused.client_data(next));
       },
       {"<order>old", "<order>next</order>"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcpConversation c(kClient, 50000, kServer, 1433, isn);
    TcpConversation other(kClient, 50001, kServer, 1433);
    Timeline t;
    k.frames(c, other, t);
    RecordingScanner scanner;
    EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
    EXPECT_EQ(scanner.texts(), k.scanned);
  }
}

// One TDS session as a client with login-only encryption talks it: pre-login, TLS handshake in
// pre-login packets, the login as a TLS record outside the framing, then plain batches.
void encrypted_login_session(TcpConversation& c, Timeline& t, std::uint8_t encryption, std::string_view text) {
  t.at(0.0, c.client_data(tds::encode_packets(0x12, "client pre-login")))
      .at(0.0, c.server_data(tds::encode_packets(0x04, tds::prelogin_reply(encryption))))
      .at(0.0, c.client_data(tds::encode_packets(0x12, tds::tls_record(0x16, 200))))
      .at(0.0, c.server_data(tds::encode_packets(0x12, tds::tls_record(0x16, 900))))
      .at(0.0, c.client_data(tds::tls_record(0x17, 300)))  // the login
      .at(0.0, c.server_data(tds::encode_packets(0x04, "login acknowledged")));
  if (encryption == 0) {
    t.at(0.1, c.client_data(batch(text)));
  } else {
    t.at(0.1, c.client_data(tds::tls_record(0x17, 2 * text.size())));
  }
}

TEST(TdsSessions, TheBatchAfterAnEncryptedLoginIsReadAndFullEncryptionIsSaidOnce) {
  testing::DebugSession session;
  const std::string notice = "encrypts all its traffic; passive capture cannot read orders on such connections";
  const std::size_t notices = testing::count_containing(testing::error_log_entries(), notice);
  TcpConversation login_only(kClient, 50000, kServer, 1433);
  TcpConversation encrypted(kClient, 50001, kServer, 1433);
  TcpConversation encrypted_too(kClient, 50002, kServer, 1433);
  TcpConversation strict(kClient, 50003, kServer, 1433);
  Timeline t;
  encrypted_login_session(login_only, t, 0, "<order>plain</order>");
  encrypted_login_session(encrypted, t, 1, "<order>secret</order>");
  encrypted_login_session(encrypted_too, t, 3, "<order>secret</order>");
  t.at(0.2, strict.client_data(tds::tls_record(0x16, 250)));  // strict encryption: TLS before anything
  t.at(5.0, login_only.client_fin());                         // a turn at the next status step
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);

  Texts batches;
  for (const auto& s : scanner.scans)
    if (s.encoding == PayloadEncoding::utf16le) batches.push_back(s.text);
  EXPECT_EQ(batches, Texts{"<order>plain</order>"});
  EXPECT_EQ(testing::count_containing(testing::error_log_entries(), notice), notices + 1);
  std::string counters;
  for (const std::string& m : testing::DebugSession::messages())
    if (m.starts_with("[TCP STREAM COUNTERS]")) counters = m;
  EXPECT_NE(counters.find("non-TDS bytes dropped=0;"), std::string::npos) << counters;
  EXPECT_NE(counters.find("fully encrypted connections=3 "), std::string::npos) << counters;
}

}  // namespace
}  // namespace monitor
