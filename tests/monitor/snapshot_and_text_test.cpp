// The snapshot operations and the monitor's small text rules.
#include <gtest/gtest.h>

#include "monitor/hash_snapshot.h"
#include "monitor/mirror_text.h"

namespace monitor {
namespace {

using Keys = std::vector<std::string>;

TEST(HashSnapshot, ListsAreInByteOrderOfTheText) {
  const OrderHashSnapshot current = {{"10", 1}, {"100", 2}, {"9", 3}};
  EXPECT_EQ(diff_hash_snapshots({}, current).changed, (Keys{"10", "100", "9"}));
  EXPECT_EQ(diff_hash_snapshots(current, {}).removed, (Keys{"10", "100", "9"}));
  EXPECT_EQ(sorted_key_union({{"9", 0}, {"-5", 0}}, {{"100", 0}, {"9", 1}}), (Keys{"-5", "100", "9"}));
}

TEST(HashSnapshot, DiffSplitsNewChangedAndRemovedOrders) {
  const OrderHashSnapshot previous = {{"1", 10}, {"2", 20}, {"3", 30}};
  const OrderHashSnapshot current = {{"1", 10}, {"2", 21}, {"4", 40}};
  const SnapshotDiff diff = diff_hash_snapshots(previous, current);
  EXPECT_EQ(diff.changed, (Keys{"2", "4"}));
  EXPECT_EQ(diff.removed, (Keys{"3"}));
  EXPECT_TRUE(diff_hash_snapshots(current, current).changed.empty());
}

TEST(HashSnapshot, SubsetTakesTheHashesOfDoneOrdersOnly) {
  OrderHashSnapshot accepted = {{"1", 10}, {"2", 20}, {"3", 30}};
  const OrderHashSnapshot current = {{"1", 11}, {"2", 21}, {"5", 50}};
  snapshot_subset(accepted, current, {"2", "5", "9"});
  // 3 left the current snapshot; 1 is not done and keeps its old hash; 9 is not current.
  EXPECT_EQ(accepted, (OrderHashSnapshot{{"1", 10}, {"2", 21}, {"5", 50}}));
  snapshot_subset(accepted, {{"5", 51}}, {});
  EXPECT_EQ(accepted, (OrderHashSnapshot{{"5", 50}}));
}

TEST(MirrorText, OrderNumbersParseAsSigned32BitDecimalsOnly) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"5", 5, ""},
                                         {"+5", 5, ""},
                                         {"-2147483648", INT32_MIN, ""},
                                         {"", {}, "cannot parse integer from empty string"},
                                         {"abc", {}, "invalid digit found in string"},
                                         {" 5", {}, "invalid digit found in string"},
                                         {"-", {}, "invalid digit found in string"},
                                         {"2147483648", {}, "number too large to fit in target type"},
                                         {"-2147483649", {}, "number too small to fit in target type"}}) {
    auto parsed = parse_order_number(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().display(), c.error) << c.text;
    }
  }
}

TEST(MirrorText, DisplayNumbersFlagsAndLabels) {
  EXPECT_EQ(parse_optional_int(" 1,234 "), 1234);
  EXPECT_EQ(parse_optional_int("12.5"), 13);
  EXPECT_EQ(parse_optional_int("3000000000"), INT32_MAX);
  EXPECT_EQ(parse_optional_int("nan"), 0);
  EXPECT_EQ(parse_optional_int("UNKNOWN"), std::nullopt);
  EXPECT_EQ(parse_optional_int("abc"), std::nullopt);
  for (const char* yes : {"Y", "y", " 1 "}) EXPECT_TRUE(is_deleted_flag(yes)) << yes;
  for (const char* no : {"N", "0", "", "Yes"}) EXPECT_FALSE(is_deleted_flag(no)) << no;
  EXPECT_EQ(lookup_order_type_label(""), "Unknown");
  EXPECT_EQ(lookup_order_type_label(" 7 "), "Web delivery");
  EXPECT_EQ(lookup_order_type_label("21"), "Prepaid Delivery");
  EXPECT_EQ(lookup_order_type_label("5"), "Other");
  EXPECT_EQ(lookup_order_type_label("12"), "Other");
  EXPECT_EQ(lookup_order_type_label("02"), "Other");
  EXPECT_EQ(shortest_decimal(3), "3");
  EXPECT_EQ(shortest_decimal(2.5), "2.5");
  EXPECT_EQ(shortest_decimal(-0.0), "-0");
}

TEST(MirrorText, StartTextPatternsOfADay) {
  EXPECT_EQ(start_text_patterns(date::year{2024} / 6 / 5),
            (std::pair<std::string, std::string>{"2024-06-05%", "6/5/2024%"}));
  EXPECT_EQ(start_text_patterns(date::year{2024} / 12 / 31),
            (std::pair<std::string, std::string>{"2024-12-31%", "12/31/2024%"}));
}

}  // namespace
}  // namespace monitor
