#include "carryout/carryout_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseTildeFields, Table) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"1~5 2~N'Joe''s Fries' 6~2", {{"1", "5"}, {"2", "Joe's Fries"}, {"6", "2"}}},
      {"2~Table 12 seats", {{"2", "Table 12 seats"}}},
      {"2~A 12~B", {{"2", "A"}, {"12", "B"}}},
      {"x12~a", {{"12", "a"}}},
      {"1~''", {{"1", ""}}},
      {"1~'", {{"1", "'"}}},
      {"1~n''", {{"1", ""}}},
      {"1~N'", {{"1", "N'"}}},
      {"1~'a'''b'", {{"1", "a''b"}}},
      {"1~'''", {{"1", "'"}}},
      {"01~a 1~b", {{"01", "a"}, {"1", "b"}}},
      {"1~a 1~b", {{"1", "b"}}},
      {"1~a\t\n\f\r2~b", {{"1", "a"}, {"2", "b"}}},
      {"1~a\v2~b", {{"1", "a\v2~b"}}},  // vertical tab does not separate fields
      {"1~a\u00a02~b", {{"1", "a\u00a02~b"}}},
      {"1~ \u3000x\u3000 ", {{"1", "x"}}},
      {"1~ 2~x", {{"1", ""}, {"2", "x"}}},
      {"1~2~x", {{"1", "2~x"}}},
      {"1~a 123 45~b", {{"1", "a 123"}, {"45", "b"}}},
      {"junk 99 ~ 7~v", {{"7", "v"}}},
      {"~1~v", {{"1", "v"}}},
      {"12345", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_tilde_fields(text), FieldMap(expected.begin(), expected.end())) << "[" << text << "]";
}

TEST(TagSections, CaseInsensitiveNoNestingKeepsCase) {
  EXPECT_EQ(tag_sections("<VIMO>Ab</vimo> x <vimo>c<vimo>d</ViMo><vimo>open", "vimo"),
            (std::vector<std::string_view>{"Ab", "c<vimo>d"}));
  EXPECT_TRUE(tag_sections("</vimo><vimo>", "vimo").empty());
}

TEST(ParseCarryoutText, SectionsKeysAndRowPlacement) {
  const std::string text =
      "<vimo><o>1~ 1042 </o><m>1~1</m><p>4~N</p><D>1~5 2~7</D><m>2~x</m><p>2~3</p><m>2~y</m>"
      "<d></d><d>1~6</d><M>2~z</M></vimo>"
      "<vimo><o>1~12a</o><d>1~1</d></vimo>"  // key with a letter
      "<vimo><o>2~5</o><d>1~1</d></vimo>"    // no field 1
      "<vimo><o>1~x</o><o>1~5</o><d>1~1</d></vimo>"  // only the first o row counts
      "<vimo><o>1~8</o><m>1~1</m></vimo>"    // no d row
      "<vimo><d>1~1</d></vimo>"              // no o row
      "<vimo><o>1~9</o><d>1~1</d><p>4~a</p><d>1~2 unclosed<m>1~3</m></vimo>";
  auto records = parse_carryout_text(text);
  ASSERT_EQ(records.size(), 2u);
  const auto& r = records[0];
  EXPECT_EQ(r.key, "1042");
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].kind, "M");
  EXPECT_EQ(r.parts[1].kind, "P");
  ASSERT_EQ(r.details.size(), 2u);  // the empty d row is dropped
  EXPECT_EQ(r.details[0].fields, (FieldMap{{"1", "5"}, {"2", "7"}}));
  ASSERT_EQ(r.details[0].parts.size(), 3u);
  EXPECT_EQ(r.details[0].parts[1].kind, "P");
  EXPECT_EQ(r.details[0].parts[2].fields.at("2"), "y");
  ASSERT_EQ(r.details[1].parts.size(), 1u);
  EXPECT_EQ(r.details[1].parts[0].fields.at("2"), "z");

  // An unclosed row ends the walk of its section; what was read stays.
  const auto& s = records[1];
  EXPECT_EQ(s.key, "9");
  ASSERT_EQ(s.details.size(), 1u);
  ASSERT_EQ(s.details[0].parts.size(), 1u);
}

TEST(ParseCarryoutText, ManyRowsOfOneKindDoNotRescanForTheOthers) {
  std::string text = "<vimo><o>1~1</o>";
  for (int i = 0; i < 20000; ++i) text += "<d>1~" + std::to_string(i) + "</d>";
  text += "<p>4~A</p></vimo>";
  auto records = parse_carryout_text(text);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].details.size(), 20000u);
  EXPECT_EQ(records[0].details.back().parts.size(), 1u);
}

// The bounded walk: deleted rows do not count, the last kept row keeps its m/p rows, and a
// record whose rows all fit is the full one.
TEST(ParseCarryoutText, BoundedWalkStopsAfterTheLastKeptLiveRow) {
  const std::string text =
      "<vimo><o>1~7</o><p>4~A</p><d>1~1 12~Y</d><d>1~2</d><m>1~3</m><d>1~3 12~1</d><d>1~4</d><m>2~x</m><p>4~N</p>"
      "<d>1~5</d><m>2~y</m></vimo><vimo><o>1~8</o><d>1~9</d></vimo>";
  const auto full = parse_carryout_text(text);
  const auto bounded = parse_carryout_text(text, 2);
  ASSERT_EQ(full.size(), 2u);
  ASSERT_EQ(bounded.size(), 2u);
  EXPECT_EQ(full[0].details.size(), 5u);
  ASSERT_EQ(bounded[0].details.size(), 4u);  // two live rows, the deleted ones between them
  EXPECT_EQ(bounded[0].details[3].fields.at("1"), "4");
  EXPECT_EQ(bounded[0].details[3].parts.size(), 2u);
  EXPECT_EQ(bounded[0].parts.size(), 1u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bounded[0].details[i].parts.size(), full[0].details[i].parts.size());
  EXPECT_EQ(bounded[1].key, "8");
  EXPECT_EQ(bounded[1].details.size(), 1u);
  EXPECT_EQ(parse_carryout_text(text, 3)[0].details.size(), full[0].details.size());
}

}  // namespace
}  // namespace monitor
