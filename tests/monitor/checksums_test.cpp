// The checksum-column probe and the two polls of the order window, against the POS double.
#include "monitor/checksums.h"

#include <gtest/gtest.h>

#include "mirror_fixture.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::PosColumn;
using testing::PosDouble;
using testing::PosStatement;
using testing::RecordedErrors;

UtcWindow july4() { return *eastern_day_utc_range(testing::kJuly4); }

testing::PosOrder order_at(std::int32_t number, UtcTime start) {
  testing::PosOrder o;
  o.orderNumber = number;
  o.startTime = start;
  o.orderStatusCode = "3";
  return o;
}

TEST(ChecksumProbe, KeepsChecksummableColumnsUnderTheirTrimmedNames) {
  PosDouble pos;
  pos.data().columns = {{"ORDERNUMBER", "int"},
                        {"updatetimestamp", "datetime"},
                        {"displayOrderNumber", "INT"},
                        {" orderTypeCode ", " nvarchar "},
                        {"notes", "text"},
                        {"layout", "xml"},
                        {"stamp", "datetimeoffset"},
                        {std::nullopt, "int"},
                        {"tax", std::nullopt},
                        {"odd]name", "money"},
                        {"total", "money"}};
  pos.data().orders.push_back(order_at(1, UtcTime(date::sys_days(testing::kJuly4) + std::chrono::hours(15))));
  pos.data().orders.back().extra["odd]name"] = 2.5;
  auto columns = probe_checksum_columns(pos);
  ASSERT_TRUE(columns.ok()) << columns.error().chain();
  EXPECT_EQ(*columns, (ChecksumColumns{"displayOrderNumber", "orderTypeCode", "odd]name", "total"}));
  EXPECT_EQ(checksum_column_refs(*columns)[2], "os.[odd]]name]");
  // The double reads the bracketed list back: the polls run with these columns.
  auto hashes = poll_order_row_hashes(pos, *columns, july4());
  ASSERT_TRUE(hashes.ok()) << hashes.error().chain();
  EXPECT_EQ(hashes->size(), 1u);
}

TEST(ChecksumProbe, NoColumnGivesTheStarAndStillDetectsChanges) {
  PosDouble pos;
  pos.data().columns = {{"notes", "text"}};
  auto columns = probe_checksum_columns(pos);
  ASSERT_TRUE(columns.ok());
  EXPECT_TRUE(columns->empty());
  EXPECT_EQ(binary_checksum_expression(*columns),
            "BINARY_CHECKSUM(BINARY_CHECKSUM(*), customer.customerCount, customer.customerHash, "
            "details.detailCount, details.detailHash)");
  pos.data().orders.push_back(order_at(1, UtcTime(date::sys_days(testing::kJuly4) + std::chrono::hours(15))));
  auto before = poll_order_row_hashes(pos, *columns, july4());
  pos.data().orders.back().orderStatusCode = "4";
  auto after = poll_order_row_hashes(pos, *columns, july4());
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_NE(before->at("1"), after->at("1"));
}

TEST(ChecksumProbe, LeavesOutNamesTheGuardWouldRefuseAndSaysSoOnce) {
  PosDouble pos;
  pos.data().columns = {{"UpdateFlag", "int"}, {"Set", "varchar"}, {"a;b", "int"},
                        {"c--d", "int"},       {"e/*f", "int"},    {"total", "money"}};
  RecordedErrors errors;
  for (int run = 0; run < 2; ++run) {
    auto columns = probe_checksum_columns(pos);
    ASSERT_TRUE(columns.ok());
    EXPECT_EQ(*columns, (ChecksumColumns{"UpdateFlag", "total"}));
    auto polled = poll_order_row_hashes(pos, *columns, july4());
    EXPECT_TRUE(polled.ok()) << polled.error().chain();
  }
  EXPECT_EQ(errors.count_containing("OrderSummary column Set is left out of the change checksum: "
                                    "refused MSSQL query containing forbidden token SET"),
            1u);
  EXPECT_EQ(errors.count_containing("is left out of the change checksum: refused a compound or commented MSSQL query"),
            3u);
}

TEST(ChecksumPolls, RowHashesCoverCustomersAndDetails) {
  PosDouble pos;
  const UtcTime noon(date::sys_days(testing::kJuly4) + std::chrono::hours(16));
  pos.data().orders = {order_at(-5, noon), order_at(6, noon), order_at(7, noon - std::chrono::hours(13))};
  pos.data().orders.push_back(order_at(8, noon));
  pos.data().orders.back().orderNumber.reset();
  const ChecksumColumns columns = {"orderStatusCode"};
  auto first = poll_order_row_hashes(pos, columns, july4());
  ASSERT_TRUE(first.ok()) << first.error().chain();
  // 7 started the day before (03:00 UTC is 23:00 in the store); the row without a number is skipped.
  EXPECT_EQ(sorted_keys(*first), (std::vector<std::string>{"-5", "6"}));

  pos.data().customers.push_back({.orderNumber = 6, .customerId = 1, .Address1 = "1 Main St"});
  auto with_customer = poll_order_row_hashes(pos, columns, july4());
  pos.data().details.push_back({.orderNumber = 6, .orderDetailId = 600, .quantity = 1});
  auto with_detail = poll_order_row_hashes(pos, columns, july4());
  ASSERT_TRUE(with_customer.ok() && with_detail.ok());
  EXPECT_NE(first->at("6"), with_customer->at("6"));
  EXPECT_NE(with_customer->at("6"), with_detail->at("6"));
  EXPECT_EQ(first->at("-5"), with_detail->at("-5"));

  pos.set_rows_hook([](const testing::PosCall&, std::vector<MssqlRow>& rows) { rows[0].cells[1] = std::monostate(); });
  auto null_hash = poll_order_row_hashes(pos, columns, july4());
  ASSERT_TRUE(null_hash.ok());
  EXPECT_EQ(null_hash->at("-5"), 0);
}

TEST(ChecksumPolls, AggregateOfAnEmptyDayAndOfARowWithoutCount) {
  PosDouble pos;
  auto empty = poll_order_summary_aggregate(pos, {}, july4());
  ASSERT_TRUE(empty.ok()) << empty.error().chain();
  EXPECT_EQ(empty->order_count, 0);
  EXPECT_EQ(empty->order_checksum, 0);

  pos.data().orders = {order_at(1, UtcTime(date::sys_days(testing::kJuly4) + std::chrono::hours(16)))};
  auto one = poll_order_summary_aggregate(pos, {}, july4());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->order_count, 1);
  EXPECT_NE(one->order_checksum, 0);

  RecordedErrors errors;
  pos.set_rows_hook([](const testing::PosCall&, std::vector<MssqlRow>& rows) { rows[0].cells[0] = std::monostate(); });
  auto no_count = poll_order_summary_aggregate(pos, {}, july4());
  ASSERT_TRUE(no_count.ok());
  EXPECT_EQ(no_count->order_count, 0);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Warning: Failed to get count from database row"});
}

TEST(ChecksumPolls, FailuresComeBackAsTheyAre) {
  PosDouble pos;
  pos.data().orders = {order_at(1, UtcTime(date::sys_days(testing::kJuly4) + std::chrono::hours(16)))};
  pos.fail_statement(1);
  auto failed = poll_order_row_hashes(pos, {}, july4());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "MSSQL query failed: Communication link failure");
  pos.fail_statement(2, {Error("connection reset while reading"), 0});
  auto read = poll_order_row_hashes(pos, {}, july4());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().chain(), "connection reset while reading");
  auto unknown = poll_order_row_hashes(pos, {"noSuchColumn"}, july4());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().chain(), "MSSQL query failed: Invalid column name 'noSuchColumn'.");
}

}  // namespace
}  // namespace monitor
