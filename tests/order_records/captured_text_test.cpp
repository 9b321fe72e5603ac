#include "order_records/captured_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/text.h"

namespace monitor {
namespace {

std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(SanitizeCapturedText, DropsOnlyTheListedCharacters) {
  std::string text = std::string("a\0b", 3) + "\t\n\r\x01\x1f\x7f" + "\u0080\u009f\u00a0\ufffd\u200b\U0001F600z";
  EXPECT_EQ(sanitize_captured_text(text), "ab\t\n\r\u00a0\u200b\U0001F600z");
  EXPECT_EQ(sanitize_captured_text("x\xff\xc3y"), "xy");  // stray bytes cannot survive
}

TEST(DecodeCapturedUtf8, InvalidSequencesAndNulsVanish) {
  EXPECT_EQ(decode_captured_utf8("a\xe2\x82" "b\xf0\x9f\x98" "c\xed\xa0\x80" "d"), "abcd");
  EXPECT_EQ(decode_captured_utf8(std::string("<\0o\0r\0", 6)), "<or");
}

// The one-pass decoder against the plain definition: lossy decoding, then cleaning.
TEST(DecodeCaptured, OnePassEqualsDecodeThenSanitize) {
  std::mt19937 rng(5);
  const std::string alphabet[] = {"a", "<", "\x00", "\x01", "\x7f", "\xc2\x85", "\xc2\xa0", "\xef\xbf\xbd", "\xe2",
                                  "\x82", "\xac", "\xf0", "\x9f", "\xed", "\xa0", "\xd8", "\xdc", "\xff", "\xc0", "\t"};
  std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1), length(0, 30);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    for (size_t n = length(rng); n > 0; --n) bytes += alphabet[pick(rng)];
    ASSERT_EQ(decode_captured_utf8(bytes), sanitize_captured_text(decode_utf8_lossy(bytes)));
    ASSERT_EQ(is_clean_captured_text(bytes), sanitize_captured_text(bytes) == bytes) << round;
  }
}

TEST(Utf16leUnits, LowByteFirstOddByteIgnored) {
  EXPECT_EQ(utf16le_units(std::string("\x41\x00\x3c\xd8\x7f", 5)), (std::vector<uint16_t>{0x0041, 0xD83C}));
}

TEST(DecodeCapturedUtf16le, BothAlignmentsAndUnpairedSurrogates) {
  std::string bytes = utf16le(u"<order>\u00e9\U0001F600\xD800x");
  EXPECT_EQ(decode_captured_utf16le(bytes, 0), "<order>\u00e9\U0001F600x");
  EXPECT_EQ(decode_captured_utf16le("Z" + bytes, 1), "<order>\u00e9\U0001F600x");
  EXPECT_EQ(decode_captured_utf16le("", 1), "");
}

TEST(Utf16CandidateScore, WeightsAndNonOverlappingCounts) {
  EXPECT_EQ(utf16_candidate_score("<ORDER></order><Item<summary<vimo>PutOrderDetailXml menuname= modifiercontent<D>"),
            100u * 2 + 10 + 20 * 3 + 5 * 3);
  EXPECT_EQ(utf16_candidate_score("<d><d>"), 10u);
  EXPECT_EQ(utf16_candidate_score("nothing"), 0u);
}

// The choice (which skips a decoding that cannot score) against the plain rule, on buffers of
// fragment pieces, upper-case letters, dropped and multi-byte characters, in either alignment.
TEST(ChooseUtf16Text, EqualsDecodingAndScoringBothCandidates) {
  std::mt19937 rng(11);
  const std::u16string pieces[] = {u"<order", u"</ORDER>", u"<it", u"em", u"<d>", u"menu", u"name=", u"<vimo>",
                                   u"putorderdetailxml", u"Modifier", u"content", u"<summary", u"<", u"\u0001",
                                   u"\u0085", u"\ufffd", u"\u00e9", u"\u3c00", u"\xD800", u"\xDC00", u"\U0001F600"};
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), length(0, 40), odd(0, 1);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = odd(rng) ? "\x3c" : "";
    for (size_t n = length(rng); n > 0; --n) bytes += utf16le(pieces[pick(rng)]);
    if (odd(rng)) bytes += '\x6f';
    std::string expected;
    uint64_t best = 0;
    for (size_t offset : {0, 1}) {
      std::string text = decode_captured_utf16le(bytes, offset);
      if (utf16_candidate_score(text) > best) best = utf16_candidate_score(text), expected = text;
    }
    ASSERT_EQ(choose_utf16_text(bytes), expected) << round;
  }
}

TEST(ChooseUtf16Text, OddOffsetWinsOnlyWhenStrictlyBetter) {
  std::string doc = utf16le(u"<order><summary/></order>");
  EXPECT_EQ(choose_utf16_text("x" + doc), "<order><summary/></order>");
  EXPECT_EQ(choose_utf16_text(doc), "<order><summary/></order>");
  EXPECT_EQ(choose_utf16_text("plain 8-bit text"), "");
}

}  // namespace
}  // namespace monitor
