#include "common/text.h"

#include <gtest/gtest.h>

#include "common/thread_name.h"

namespace monitor {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x80", kFffd},                                      // lone continuation
      {"\xC3", kFffd},                                      // truncated at end
      {"\xE2\x82", kFffd},                                  // truncated three-byte sequence: one subpart
      {"\xE2<order", kFffd + "<order"},                     // the '<' that broke the sequence is kept
      {"\xF0\x9F\x98", kFffd},                              // truncated four-byte sequence
      {"\xC0\xAF", kFffd + kFffd},                          // overlong lead never starts a sequence
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate: ED A0 is not a valid prefix
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // a valid emoji
      {"a\xFF" "b", "a" + kFffd + "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf16Le, PairsSurrogatesAndReplacesUnpairedOnes) {
  auto units = [](std::initializer_list<uint16_t> us) {
    std::string s;
    for (uint16_t u : us) {
      s += static_cast<char>(u & 0xFF);
      s += static_cast<char>(u >> 8);
    }
    return s;
  };
  EXPECT_EQ(decode_utf16le_lossy(units({'J', 'o', 's', 0xE9})), "Jos\xC3\xA9");
  EXPECT_EQ(decode_utf16le_lossy(units({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf16le_lossy(units({0xD83D, 'a'})), kFffd + "a");
  EXPECT_EQ(decode_utf16le_lossy(units({0xDE00, 'a'})), kFffd + "a");
  EXPECT_EQ(decode_utf16le_lossy(units({'a'}) + "\x01"), "a");
  // The longest forms: three bytes for the last units before and after the surrogates, and a
  // high surrogate that ends the text.
  EXPECT_EQ(decode_utf16le_lossy(units({0x663E, 0xFFFF, 0x0800, 0x07FF, 0xD83D})),
            "\xE6\x98\xBE\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF" + kFffd);
}

TEST(CodePoints, CutCountsCodePointsNotBytes) {
  EXPECT_EQ(cut_code_points("h\xC3\xA9llo", 2).text, "h\xC3\xA9");
  EXPECT_TRUE(cut_code_points("h\xC3\xA9llo", 2).cut);
  EXPECT_FALSE(cut_code_points("abc", 3).cut);
  EXPECT_EQ(cut_code_points("", 5).text, "");
  EXPECT_EQ(count_code_points("\xE2\x82\xAC\xF0\x9F\x98\x80x"), 3u);
}

TEST(Whitespace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 \t value \xC2\xA0\n"), "value");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace(" a b "), "a b");
}

TEST(Join, PutsTheSeparatorBetweenEachTwoParts) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join({"", "b"}, ", "), ", b");  // an empty part keeps its place
}

TEST(PercentEncoding, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode("p@ss:w%rd"), "p%40ss%3Aw%25rd");
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_decode("p%40ss%3Aw%25rd"), "p@ss:w%rd");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(ThreadName, OsNameIsCutTo15BytesOnACodePointBoundary) {
  EXPECT_EQ(os_thread_name("order-persistence"), "order-persisten");
  EXPECT_EQ(os_thread_name("windows-system-tray"), "windows-system-");
  EXPECT_EQ(os_thread_name("short"), "short");
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
  set_current_thread_name("monitor-auto-update");
  EXPECT_EQ(current_thread_name(), "monitor-auto-update");
}

}  // namespace
}  // namespace monitor
