#include "order_records/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "order_records/cents.h"

namespace monitor {
namespace {

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

TEST(ParseIntText, Table) {
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"$1,234", 1234},      {" -42 ", -42},         {"\u00a0-42\u3000", -42}, {"+7", 7},
      {"12.5", 13},          {"-12.5", -13},         {"2147483647", kI32Max},  {"2147483648", kI32Max},
      {"-2147483648", kI32Min}, {"-2147483649", kI32Min}, {"1e3", 1000},     {"-1e12", kI32Min},
      {"$", std::nullopt},   {"", std::nullopt},     {"abc", std::nullopt},    {"1 000", std::nullopt},
      {"-$5", std::nullopt}, {"nan", 0},             {"inf", kI32Max},         {"-Infinity", kI32Min},
      {"$$007", 7},          {"0x10", std::nullopt}, {"+", std::nullopt},      {"1.", 1},
      {".5", 1},             {"-.5", -1},            {"0.49999", 0},           {"1e", std::nullopt},
      {"nan(1)", std::nullopt}, {"1,2,3", 123},      {"$ 5", std::nullopt},    {"99999999999999999999", kI32Max},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_int_text(text), expected) << "[" << text << "]";
}

// Identity numbers are exact or refused: what parse_int_text would round or clamp gives none.
TEST(ParseExactIntText, Table) {
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"$1,234", 1234},          {" -42 ", -42},          {"+7", 7},                {"$$007", 7},
      {"2147483647", kI32Max},   {"-2147483648", kI32Min}, {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt}, {"99999999999", std::nullopt}, {"12.5", std::nullopt},
      {"12.0", std::nullopt},    {"1e3", std::nullopt},   {"nan", std::nullopt},    {"inf", std::nullopt},
      {"", std::nullopt},        {"-", std::nullopt},     {"1 000", std::nullopt},  {"-$5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_exact_int_text(text), expected) << "[" << text << "]";
}

TEST(ParseMoney, Table) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"$1,234.50", 1234.5}, {"$$3", 3.0},            {"1$2", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {",,,", std::nullopt},   {" 2.25 ", 2.25},      {"-0.5", -0.5},
      {"+.5", 0.5},          {"5.", 5.0},             {".", std::nullopt},   {"1e308", 1e308},
      {"1e309", std::nullopt}, {"1e-400", 0.0},       {"1 2", std::nullopt}, {"1.2.3", std::nullopt},
      {"0x1p3", std::nullopt}, {"- 1", std::nullopt}, {"E5", std::nullopt},  {"1E+2", 100.0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_money(text), expected) << "[" << text << "]";
}

TEST(ParseMoneyCents, Table) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"$1,234.50", 123450}, {"-$5", -500},           {"1$2", 1200},        {"1.005", 100},
      {"0.125", 13},         {"-0.125", -13},         {"19.99", 1999},      {"1e300", kI64Max},
      {"-1e300", kI64Min},   {"nan", std::nullopt},   {"inf", std::nullopt}, {"$", std::nullopt},
      {"", std::nullopt},    {"0.00", 0},             {"$0", 0},            {" 5 ", 500},
      {"92233720368547758.07", kI64Max},  // the product rounds to 2^63 in double precision
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_money_cents(text), expected) << "[" << text << "]";
}

TEST(ParseDecimalNumber, GrammarAndRounding) {
  EXPECT_EQ(parse_decimal_number("0.1"), 0.1);
  EXPECT_EQ(parse_decimal_number("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(parse_decimal_number("1e99999999999999999999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal_number("-1e99999999999999999999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal_number("0.0000000000001e-99999999999"), 0.0);
  EXPECT_EQ(parse_decimal_number("1" + std::string(400, '0') + "e-400"), 1.0);
  EXPECT_TRUE(std::isnan(*parse_decimal_number("-NaN")));
  for (const char* bad : {"", "+", "-", ".", "e1", "1e+", "1e-", "inf ", " 1", "infin", "nan(1)", "1_0", "١"})
    EXPECT_EQ(parse_decimal_number(bad), std::nullopt) << "[" << bad << "]";
}

TEST(StrictDecimalReaders, SignsDigitsAndRange) {
  EXPECT_EQ(parse_unsigned_decimal("+65535", 65535), 65535u);
  EXPECT_EQ(parse_unsigned_decimal("65536", 65535), std::nullopt);
  EXPECT_EQ(parse_unsigned_decimal("4294967295", UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(parse_unsigned_decimal("4294967296", UINT32_MAX), std::nullopt);
  EXPECT_EQ(parse_unsigned_decimal("++1", 10), std::nullopt);
  EXPECT_EQ(parse_unsigned_decimal("-1", 10), std::nullopt);
  EXPECT_EQ(parse_signed_decimal32("-2147483648"), kI32Min);
  EXPECT_EQ(parse_signed_decimal32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_signed_decimal32("+-1"), std::nullopt);
  EXPECT_EQ(parse_signed_decimal32("-"), std::nullopt);
}

TEST(SaturatingCents, ClampAtTheBounds) {
  EXPECT_EQ(saturating_add(kI64Max, 1), kI64Max);
  EXPECT_EQ(saturating_add(kI64Min, -1), kI64Min);
  EXPECT_EQ(saturating_sub(kI64Min, 1), kI64Min);
  EXPECT_EQ(saturating_sub(0, kI64Min), kI64Max);
  EXPECT_EQ(saturating_mul(kI64Max, 2), kI64Max);
  EXPECT_EQ(saturating_mul(kI64Min, 2), kI64Min);
  EXPECT_EQ(saturating_mul(kI64Min, -1), kI64Max);
  EXPECT_EQ(saturating_mul(-3, 4), -12);
  EXPECT_EQ(round_to_int64_saturating(-2.5), -3);
  EXPECT_EQ(round_to_int64_saturating(9.3e18), kI64Max);
  EXPECT_EQ(round_to_int64_saturating(-9223372036854775808.0), kI64Min);
  EXPECT_EQ(round_to_int64_saturating(std::nan("")), 0);
}

CapturedModifier entry(std::string price, uint32_t quantity) {
  CapturedModifier m;
  m.description = "x";
  m.price = std::move(price);
  m.quantity = quantity;
  return m;
}

TEST(ItemLineTotalCents, Table) {
  struct Case {
    const char* name;
    std::string quantity, price, total;
    std::vector<CapturedModifier> modifiers;
    std::optional<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"quantity x price + modifier", "2", "$4.50", "", {entry("0.50", 1)}, 950},
      {"total wins", "3", "1", "12.00", {entry("5", 1)}, 1200},
      {"modifier price times its own quantity", "2", "1", "", {entry("0.25", 3), entry("abc", 9)}, 275},
      {"thousands comma in quantity", "1,000", "0.01", "", {}, 1000},
      {"no price", "1", "", "", {}, std::nullopt},
      {"no quantity", "x", "1", "", {}, std::nullopt},
      {"product rounds half away", "0.5", "0.01", "", {}, 1},
      {"saturating product", "1e300", "1", "", {}, kI64Max},
      {"saturating modifier sum", "1", "1", "", {entry("1e300", 4000000000u), entry("1e300", 2)}, kI64Max},
      {"negative saturation", "1", "-1e300", "", {entry("-1e300", 3)}, kI64Min},
  };
  for (const auto& c : cases) {
    CapturedItem item;
    item.quantity = c.quantity;
    item.price = c.price;
    item.total_price = c.total;
    item.modifications = c.modifiers;
    EXPECT_EQ(item_line_total_cents(item), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace monitor
