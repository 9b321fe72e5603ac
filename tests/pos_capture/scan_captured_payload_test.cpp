// The payload scanner over real bytes: quick test and consumption, decodings, joins across scans
// and connections, and the non-ASCII text of UTF-16LE batches.
#include "pos_capture/scan_captured_payload.h"

#include <gtest/gtest.h>

#include "order_records/captured_text.h"
#include "scan_fixtures.h"

namespace monitor {
namespace {

using testing::item;
using testing::order_doc;
using testing::ScanHarness;
using testing::utf16le;
using testing::vimo;

TEST(CompleteDocumentsEnd, FindsTheLastDocumentEndInEitherEncodingAtAnyOffset) {
  std::string high_byte = utf16le("</order>");
  high_byte[5] = '\x01';  // the unit of 'o' with a non-zero high byte
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t end;
  } cases[] = {
      {"8-bit capitals", "abc</ORDER>tail", 11},
      {"8-bit vimo", "<vimo>x</Vimo><order", 14},
      {"utf-16 at an odd offset", "x" + utf16le("</order>") + "zz", 17},
      {"utf-16 vimo", utf16le("ab</VIMO>"), 18},
      {"non-zero high byte", high_byte, 0},
      {"opening tag only", "<order><summary/>" + utf16le("<order>"), 0},
      {"largest end wins", "</order>" + utf16le("</vimo>") + "</vim", 22},
      {"cut needle at the end", "</order", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_documents_end(c.bytes), c.end) << c.name;
}

TEST(ScanCapturedPayload, ConsumesUpToTheLastDocumentEndAndKeepsTheRest) {
  ScanHarness h;
  const std::string doc = order_doc(R"(ordernumber="10" displayordernumber="4")", item(R"(menuname="Soup")"));
  std::string upper = doc;
  upper.replace(upper.find("</order>"), 8, "</ORDER>");
  const std::string half = "<order><summary ordernumber=\"11\"";

  auto counts = h.scan(upper + half);
  EXPECT_EQ(counts.queued, 1u);
  EXPECT_EQ(h.last_rest, half);
  EXPECT_EQ(h.drain().size(), 1u);

  // No document end at all: the bytes, the state and the day stay as they are.
  h.clock.advance(std::chrono::hours(48));
  const std::string day = h.state->day_stamp;
  std::string open_only = "<order><summary ordernumber=\"12\"/><item menuname=\"x\">";
  counts = h.scan(open_only);
  EXPECT_EQ(counts.queued, 0u);
  EXPECT_EQ(h.last_rest, open_only);
  EXPECT_EQ(h.state->day_stamp, day);
  EXPECT_EQ(h.state->accumulation.size(), 1u);
}

TEST(ScanCapturedPayload, DecodingKeepsMarkupAfterInvalidBytesAndDropsUnpairedSurrogates) {
  ScanHarness h;
  // An invalid lead byte right before '<' must not swallow it.
  h.scan("\xE2" + order_doc(R"(ordernumber="20")", item(R"(menuname="Tea")")));
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].items.at(0).menuname, "Tea");

  // UTF-16LE with an unpaired high surrogate inside a name.
  std::string bytes = utf16le(order_doc(R"(ordernumber="21")", item(R"(menuname="AB")")));
  std::string lone = "\x00\xD8";
  bytes.insert(bytes.find(utf16le("B\"")), lone);
  h.scan(bytes);
  orders = h.drain();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].items.at(0).menuname, "AB");
}

TEST(ChooseUtf16Text, PrefersTheHigherScoreAndOffsetZeroOnTies) {
  // Offset 0 decodes `even` cleanly, offset 1 decodes `odd` cleanly (after a pad byte).
  auto bytes = [](std::string_view even, std::string_view odd) {
    return utf16le(even) + "#" + utf16le(odd);
  };
  EXPECT_NE(choose_utf16_text(bytes("<summary a='0'>", "<summary a='1'>")).find("a='0'"), std::string::npos);
  EXPECT_NE(choose_utf16_text(bytes("<summary a='0'>", "<summary a='1'><item")).find("a='1'"), std::string::npos);
  EXPECT_EQ(choose_utf16_text("plain 8-bit </order> text"), "");
}

TEST(ScanCapturedPayload, Utf16leBatchKeepsNonAsciiNamesAndAddresses) {
  ScanHarness h;
  const std::string batch =
      "EXEC dbo.PutOrderXml @xml = N'" +
      order_doc(R"(ordernumber="77" displayordernumber="12" customername="José Núñez" )"
                R"(address1="Straße 5, Ålesund" ordertypecode="2")",
                item(R"(menuname="Crème brûlée" menudefinitionid="9" quantity="1" price="4.00")",
                     R"(<modifier modifierid="31" modifiercontents="Extra piñon"/>)")) +
      "'";
  // After an odd-length 8-bit header, as a TDS packet would put it.
  auto counts = h.scan("\x01\x01\x00" + utf16le(batch));
  EXPECT_EQ(counts.queued, 1u);
  EXPECT_EQ(counts.delivery_orders, 1u);
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].attrs.at("customername"), "José Núñez");
  EXPECT_EQ(orders[0].attrs.at("address1"), "Straße 5, Ålesund");
  ASSERT_EQ(orders[0].items.size(), 1u);
  EXPECT_EQ(orders[0].items[0].menuname, "Crème brûlée");
  ASSERT_EQ(orders[0].items[0].modifications.size(), 1u);
  EXPECT_EQ(orders[0].items[0].modifications[0].description, "Extra piñon");
}

TEST(ScanCapturedPayload, Utf8OrdersWithoutAUtf16PartnerAreKept) {
  ScanHarness h;
  // One 8-bit document and one UTF-16LE document of different orders in one buffer.
  h.scan(order_doc(R"(ordernumber="30" customername="Zoë")", item(R"(menuname="A")")) +
         utf16le(order_doc(R"(ordernumber="31" customername="Zoë")", item(R"(menuname="B")"))));
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].attrs.at("ordernumber"), "30");
  EXPECT_EQ(orders[0].attrs.at("customername"), "Zoë");
  EXPECT_EQ(orders[1].attrs.at("ordernumber"), "31");
  EXPECT_EQ(orders[1].attrs.at("customername"), "Zoë");
}

TEST(ScanCapturedPayload, TheEightBitReadingNeverCutsADocumentTheUtf16ReadingFindsWhole) {
  ScanHarness h;
  // U+663E is the bytes 3E 66 in UTF-16LE: its 8-bit reading is ">f", which cut the summary
  // before the order number and took the document's place.
  const std::string unusual = utf16le(order_doc(R"(note="显" ordernumber="32")", item(R"(menuname="C")")));
  auto counts = h.scan(order_doc(R"(ordernumber="30")", item(R"(menuname="A")")) + unusual);
  EXPECT_EQ(counts.queued, 2u);
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].attrs.at("ordernumber"), "30");
  EXPECT_EQ(orders[1].attrs.at("ordernumber"), "32");
  EXPECT_EQ(orders[1].attrs.at("note"), "显");
}

TEST(ScanCapturedPayload, SqlBatchTextIsReadAsUtf16leOnly) {
  ScanHarness h;
  const std::string doc = order_doc(R"(ordernumber="40" note="显")", item(R"(menuname="D")"));
  // 8-bit document ends and UTF-16LE text at odd offsets are no document ends in batch text.
  EXPECT_EQ(complete_documents_end("<order></order>", PayloadEncoding::utf16le), 0u);
  EXPECT_EQ(complete_documents_end("x" + utf16le("</order>"), PayloadEncoding::utf16le), 0u);
  EXPECT_EQ(complete_documents_end(utf16le("x</order>"), PayloadEncoding::utf16le), 18u);
  std::string text = utf16le(doc + "tail");
  EXPECT_EQ(scan_captured_payload(*h.state, text, PayloadEncoding::utf16le, false).queued, 1u);
  EXPECT_EQ(text, utf16le("tail"));
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].attrs.at("note"), "显");
}

TEST(ScanCapturedPayload, AtTheEndOfAMessageOnlyAStartedDocumentIsKept) {
  struct Case {
    const char* name;
    PayloadEncoding encoding;
    std::string bytes;
    std::string kept;
  };
  const std::string done = order_doc(R"(ordernumber="50")");
  const Case cases[] = {
      {"nothing after the documents", PayloadEncoding::unknown, done + " go", ""},
      {"no document at all", PayloadEncoding::unknown, "SELECT 1", ""},
      {"from the start of a document on", PayloadEncoding::unknown, done + "x<orders/> y <Order a='1'", "<Order a='1'"},
      {"a carry-out section's start", PayloadEncoding::unknown, "x <vimo><o>1~5</o>", "<vimo><o>1~5</o>"},
      {"UTF-16LE at an odd offset", PayloadEncoding::unknown, "x" + utf16le("y<order>"), utf16le("<order>")},
      {"batch text", PayloadEncoding::utf16le, utf16le(done + "ab<order "), utf16le("<order ")},
      {"batch text without a start", PayloadEncoding::utf16le, utf16le(done + "<orders>"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h;
    std::string bytes = c.bytes;
    scan_captured_payload(*h.state, bytes, c.encoding, true);
    EXPECT_EQ(bytes, c.kept);
    // Before its message ended, the same bytes keep all that follows the last document.
    std::string open = c.bytes;
    scan_captured_payload(*h.state, open, c.encoding, false);
    EXPECT_EQ(open, c.bytes.substr(complete_documents_end(c.bytes, c.encoding)));
  }
}

// ---- Joins of documents and carry-out sections across scans and connections ----

const std::string kRow = "1~501 2~0507 6~2 7~3.50";

std::string summary_only(std::string_view number, std::string_view extra = "") {
  return order_doc("ordernumber=\"" + std::string(number) + "\" displayordernumber=\"3\" ordertypecode=\"1\" " +
                   std::string(extra));
}

TEST(ScanJoins, CarryoutAndDocumentMeetInEitherOrderAcrossBuffers) {
  {
    SCOPED_TRACE("carry-out first");
    ScanHarness h;
    std::string client = vimo("900", {kRow});
    EXPECT_EQ(h.scan(client).queued, 0u);
    EXPECT_EQ(h.state->carryout_details.count("900"), 1u);
    std::string server = utf16le(summary_only("900"));  // another buffer, other encoding
    EXPECT_EQ(scan_captured_payload(*h.state, server).queued, 1u);
    auto orders = h.drain();
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_EQ(orders[0].items.size(), 1u);
    EXPECT_EQ(orders[0].items[0].menuname, "MenuDefinition 507");
    EXPECT_TRUE(h.state->carryout_details.empty());
  }
  {
    SCOPED_TRACE("document first");
    ScanHarness h;
    EXPECT_EQ(h.scan(summary_only("901")).queued, 1u);  // the summary alone is news
    EXPECT_EQ(h.state->waiting_summaries.count("901"), 1u);
    EXPECT_EQ(h.scan(vimo("901", {kRow})).queued, 1u);
    auto orders = h.drain();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_TRUE(orders[0].items.empty());
    EXPECT_EQ(orders[1].items.size(), 1u);
    EXPECT_TRUE(h.state->waiting_summaries.empty());
    // A later status change without lines carries the gathered lines.
    EXPECT_EQ(h.scan(summary_only("901", "status=\"4\"")).queued, 1u);
    orders = h.drain();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].items.size(), 1u);
  }
}

TEST(ScanJoins, DineInAndWebOrdersAreDroppedAndForgetTheirWaitingData) {
  struct Case {
    const char* name;
    const char* attrs;
  } cases[] = {
      {"dine-in code", R"(ordertypecode="0")"},
      {"table service name", R"(ordertypecode="3" ordertypename="TABLE SERVICE")"},
      {"web code", R"(ordertypecode="6")"},
      {"web name", R"(ordertypecode="3" ordertypename="My Web Order")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h;
    h.scan(vimo("910", {kRow}));
    auto counts = h.scan(order_doc(std::string("ordernumber=\"910\" ") + c.attrs));
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_TRUE(h.state->carryout_details.empty());
    EXPECT_TRUE(h.state->waiting_summaries.empty());
    // With items, too.
    counts = h.scan(order_doc(std::string("ordernumber=\"911\" ") + c.attrs, item(R"(menuname="x")")));
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_TRUE(h.drain().empty());
  }
}

TEST(ScanJoins, DocumentWithItemsDiscardsWaitingCarryoutLines) {
  ScanHarness h;
  h.scan(vimo("920", {kRow}));
  h.scan(order_doc(R"(ordernumber="920" ordertypecode="1")", item(R"(menuname="Own line")")));
  EXPECT_TRUE(h.state->carryout_details.empty());
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 1u);
  ASSERT_EQ(orders[0].items.size(), 1u);
  EXPECT_EQ(orders[0].items[0].menuname, "Own line");
}

TEST(ScanJoins, ANewStoreDayEmptiesTheMaps) {
  ScanHarness h;
  h.scan(vimo("930", {kRow}));
  h.scan(summary_only("931"));
  h.clock.advance(std::chrono::hours(24));
  h.scan(summary_only("930"));  // arrives after midnight: no join with yesterday's lines
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_TRUE(orders[1].items.empty());
  EXPECT_TRUE(h.state->carryout_details.empty());
  EXPECT_EQ(h.state->waiting_summaries.count("931"), 0u);
  EXPECT_EQ(h.state->accumulation.size(), 1u);
}

TEST(ScanJoins, WaitingMapsHoldAtMost1024Keys) {
  ScanHarness h;
  std::string sections;
  for (int k = 0; k < 1024; ++k) sections += vimo(std::to_string(5000 + k), {kRow});
  h.scan(sections);
  ASSERT_EQ(h.state->carryout_details.size(), 1024u);
  h.scan(vimo("5000", {"1~1 2~1"}));  // a key already there: nothing removed
  EXPECT_EQ(h.state->carryout_details.size(), 1024u);
  EXPECT_EQ(h.state->carryout_details.at("5000").items.at(0).menuname, "MenuDefinition 1");
  h.scan(vimo("7000", {kRow}));  // a new key: one other goes
  EXPECT_EQ(h.state->carryout_details.size(), 1024u);
  EXPECT_EQ(h.state->carryout_details.count("7000"), 1u);
  // A section whose summary waits completes its order at once: it takes no other key's place.
  h.scan(summary_only("7500"));
  h.scan(vimo("7500", {kRow}));
  EXPECT_EQ(h.state->carryout_details.size(), 1024u);
  EXPECT_EQ(h.state->carryout_details.count("7000"), 1u);
  EXPECT_EQ(h.state->carryout_details.count("7500"), 0u);

  std::string summaries;
  for (int k = 0; k < 1030; ++k) summaries += summary_only(std::to_string(8000 + k));
  h.scan(summaries);
  EXPECT_EQ(h.state->waiting_summaries.size(), 1024u);
  EXPECT_EQ(h.state->waiting_summaries.count("9029"), 1u);
}

TEST(ScanJoins, TheDaysAccumulationIsBoundedWithOneNoticePerDay) {
  ScanHarness h;
  const std::string_view notice = "orders were captured today; the least recently updated orders";
  const std::size_t errors = testing::error_count(notice);
  std::string documents;
  for (std::size_t k = 0; k <= kAccumulationCapacity; ++k) documents += summary_only(std::to_string(100000 + k));
  h.scan(documents);
  EXPECT_EQ(h.state->accumulation.size(), kAccumulationCapacity);
  EXPECT_FALSE(h.state->accumulation.find("100000"));  // the oldest went
  h.scan(summary_only("300000"));
  EXPECT_EQ(testing::error_count(notice), errors + 1);
  h.clock.advance(std::chrono::hours(24));
  h.scan(documents);
  EXPECT_EQ(testing::error_count(notice), errors + 2);
}

}  // namespace
}  // namespace monitor
