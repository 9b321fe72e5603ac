// Completed web deliveries and their address rows in the legacy delivery table, and the ones that
// left the completed set, on the test MariaDB with the POS double.
#include "monitor/web_deliveries.h"

#include <gtest/gtest.h>

#include "db/legacy_table.h"
#include "mirror_fixture.h"
#include "monitor/legacy_delivery.h"
#include "monitor/removed_web_deliveries.h"
#include "order_persistence/delivery_address.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedErrors;
using Table = std::vector<std::vector<std::string>>;

class WebDeliveriesTest : public testing::MirrorTest {
 protected:
  LocalWindow window() const { return eastern_day_local_range(testing::kJuly4); }
  Result<OrderNumberSet> upsert(std::vector<std::string> orders) {
    return upsert_web_delivery_addresses(mirror(), orders, window(), testing::kJuly4);
  }
  OrderHashSnapshot poll() { return *poll_web_delivery_hashes(pos_, window()); }
  Status refresh(std::vector<std::string> removed, OrderHashSnapshot& known) {
    return refresh_removed_web_deliveries(mirror(), removed, known, poll(), window(), testing::kJuly4, false);
  }
  Table monitor_rows() {
    return legacy_table(
        "SELECT source_order_number, displayOrderNumber, address1, is_active, inactive_reason, "
        "source_missing_checks FROM `070424` WHERE capture_owner = 'mssql_web_monitor' ORDER BY id");
  }
  // Every column of the capture path's rows, as bytes.
  Table capture_rows() {
    return legacy_table(
        "SELECT id, HEX(CONCAT_WS('|', capture_owner, source_order_number, displayOrderNumber, `time`, "
        "address1, address2, city, state, zip, traveltime, is_active, inactive_reason, inactive_at, "
        "source_missing_since, source_missing_checks, payload)) FROM `070424` "
        "WHERE capture_owner = 'pcap_delivery' ORDER BY id");
  }
  void capture_row(std::int32_t number, const std::string& display) {
    auto done = legacy().connection().execute(
        "INSERT INTO `070424` (capture_owner, source_order_number, displayOrderNumber, `time`, address1, city, zip, "
        "payload) VALUES ('pcap_delivery', ?, ?, '2024-07-04 11:58:00', 'Capture St 1', 'Boston', '02139', '{}')",
        {number, display});
    ASSERT_TRUE(done.ok()) << done.error().chain();
  }
};

TEST_F(WebDeliveriesTest, OnlyCompletedWebDeliveriesOfTheWindowAreHashed) {
  add_web_delivery(5);
  add_web_delivery(6).orderStatusCode = "3";
  add_web_delivery(7).orderTypeCode = "2";
  add_web_delivery(8).displayOrderNumber = std::int64_t{1};
  add_web_delivery(9, LocalTime(date::local_days(testing::kJuly4) + 24h));  // midnight: the next day
  add_web_delivery(10, LocalTime(date::local_days(testing::kJuly4)));       // midnight: this day
  const OrderHashSnapshot hashes = poll();
  EXPECT_EQ(sorted_keys(hashes), (std::vector<std::string>{"10", "5"}));
  pos().customers.back().Address2 = "Apt 2";  // order 10's customer
  EXPECT_NE(poll().at("10"), hashes.at("10"));
}

TEST_F(WebDeliveriesTest, AddressRowsAreInsertedThenRefreshedInPlace) {
  add_web_delivery(5).displayOrderNumber = std::int64_t{42};
  add_web_delivery(6).orderStatusCode = "3";  // not completed: skipped
  add_web_delivery(7);
  pos().customers.back().Address1 = " ";  // every address part blank: skipped
  pos().customers.back().City.reset();
  pos().customers.back().Zip.reset();
  add_web_delivery(8);
  pos().customers.back() = {.orderNumber = 8, .customerId = 1, .Zip = "02139"};  // a zip is enough
  auto written = upsert({"5", "6", "7", "8", "+5"});
  ASSERT_TRUE(written.ok()) << written.error().chain();
  EXPECT_EQ(*written, (OrderNumberSet{"5", "8", "+5"}));
  EXPECT_EQ(monitor_rows(), (Table{{"5", "42", "12 Elm St", "1", "NULL", "0"}, {"8", "8", "", "1", "NULL", "0"}}));
  const std::string payload =
      *legacy_rows("SELECT payload FROM `070424` WHERE source_order_number = 5").rows[0][0].as_text();
  EXPECT_EQ(
      payload,
      "{\"address1\":\"12 Elm St\",\"address2\":\"\",\"captured_at\":\"2024-07-04 12:00:00\",\"city\":\"Boston\","
      "\"displayOrderNumber\":\"42\",\"orderNumber\":5,\"source\":\"mssql_poll\",\"state\":\"\",\"zip\":\"02139\"}");

  // A deactivated row comes back active with its counter cleared; `time` stays the first insert's.
  ASSERT_TRUE(legacy()
                  .connection()
                  .execute("UPDATE `070424` SET is_active = 0, inactive_reason = 'source_deleted', "
                           "source_missing_checks = 2 WHERE source_order_number = 5")
                  .ok());
  clock_.advance(90s);
  pos().customers[0].Address1 = "14 Elm St";
  ASSERT_TRUE(upsert({"5"}).ok());
  EXPECT_EQ(monitor_rows()[0], (std::vector<std::string>{"5", "42", "14 Elm St", "1", "NULL", "0"}));
  EXPECT_EQ(
      legacy_table("SELECT `time`, JSON_VALUE(payload, '$.captured_at') FROM `070424` WHERE source_order_number = 5"),
      (Table{{"2024-07-04 12:00:00.000000", "2024-07-04 12:01:30"}}));

  auto bad = upsert({" 5"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "Failed to parse orderNumber ' 5' as i32: invalid digit found in string");
}

TEST_F(WebDeliveriesTest, ARowWithoutOrderNumberIsFoundByItsTrimmedDisplayNumber) {
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  ASSERT_TRUE(legacy()
                  .connection()
                  .execute("INSERT INTO `070424` (capture_owner, displayOrderNumber, payload) VALUES "
                           "('mssql_web_monitor', ' 5', '{}')")
                  .ok());
  add_web_delivery(5);
  ASSERT_TRUE(upsert({"5"}).ok());
  EXPECT_EQ(monitor_rows(), (Table{{"5", "5", "12 Elm St", "1", "NULL", "0"}}));
}

TEST_F(WebDeliveriesTest, KnownDeliveriesComeFromTheMonitorsRowsAndTheMirror) {
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  for (auto [owner, number] :
       std::vector<std::pair<const char*, int>>{{" MSSQL_WEB_MONITOR ", 11}, {"pcap_delivery", 12}, {nullptr, 13}}) {
    ASSERT_TRUE(legacy()
                    .connection()
                    .execute("INSERT INTO `070424` (capture_owner, source_order_number) VALUES (?, ?)",
                             {owner ? SqlValue(owner) : SqlValue(), number})
                    .ok());
  }
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO orders (order_number, order_type_code, start_time_et, source) VALUES "
                           "(21, '7', '7/4/2024 6:04 PM', 'pcap_main'), (22, '7', '2024-07-04 18:04:00', ''), "
                           "(23, '7', '7/5/2024 6:04 PM', ''), (24, '2', '2024-07-04', '')")
                  .ok());
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO orders (order_number, order_type_code, promised_time_utc, source) VALUES "
                           "(25, ' 7 ', '2024-07-04 22:00:00', ''), (26, '7', '2024-07-05 05:00:00', '')")
                  .ok());
  auto known = list_day_web_deliveries(mirror(), testing::kJuly4);
  ASSERT_TRUE(known.ok()) << known.error().chain();
  EXPECT_EQ(*known, (OrderHashSnapshot{{"11", 0}, {"21", 0}, {"22", 0}, {"25", 0}}));
}

TEST_F(WebDeliveriesTest, ACaptureRowsDisplayNumberRefusedByTheUniqueKeyIsSkippedAndToldOncePerMinute) {
  ASSERT_TRUE(legacy().connection().execute(LegacyTableName::for_day(testing::kJuly4).sql(kLegacyCaptureCreate)).ok());
  capture_row(900, "5");
  add_web_delivery(5);
  add_web_delivery(6);
  RecordedErrors errors;
  for (int i = 0; i < 4; ++i) {
    auto written = upsert({"5", "6"});
    ASSERT_TRUE(written.ok()) << written.error().chain();
    EXPECT_EQ(*written, (OrderNumberSet{"6"}));
    clock_.advance(25s);
  }
  ASSERT_EQ(errors.messages().size(), 2u);  // at 0 s and at 75 s
  EXPECT_TRUE(errors.messages()[0].starts_with("Failed to insert web-delivery address 5: ")) << errors.messages()[0];
  EXPECT_EQ(monitor_rows().size(), 1u);
}

TEST_F(WebDeliveriesTest, ANoLongerCompletedDeliveryIsDeactivatedAtOnceAndReReadAndComesBack) {
  add_web_delivery(5);
  ASSERT_TRUE(upsert({"5"}).ok());
  OrderHashSnapshot known = {{"5", 0}};
  pos().order(5)->orderStatusCode = "5";
  ASSERT_TRUE(refresh({"5"}, known).ok());
  EXPECT_EQ(monitor_rows(), (Table{{"5", "5", "12 Elm St", "0", "source_no_longer_completed_web_delivery", "0"}}));
  EXPECT_EQ(value("SELECT order_status_code FROM orders WHERE order_number = 5"), "5");
  EXPECT_TRUE(known.empty());

  pos().order(5)->orderStatusCode = "4";
  ASSERT_TRUE(upsert({"5"}).ok());
  EXPECT_EQ(monitor_rows(), (Table{{"5", "5", "12 Elm St", "1", "NULL", "0"}}));
}

TEST_F(WebDeliveriesTest, ADeletedDeliveryIsDeactivatedOnlyAtTheSecondReadTenSecondsLater) {
  add_web_delivery(5);
  add_web_delivery(6);
  ASSERT_TRUE(upsert({"5", "6"}).ok());
  ASSERT_TRUE(sync_orders(mirror(), std::vector<std::string>{"5", "6"}, false, nullptr).ok());
  OrderHashSnapshot known = {{"5", 77}, {"6", 0}};
  pos().erase_order(5);

  ASSERT_TRUE(refresh({"5"}, known).ok());
  EXPECT_EQ(monitor_rows()[0], (std::vector<std::string>{"5", "5", "12 Elm St", "1", "NULL", "1"}));
  EXPECT_EQ(known.at("5"), 77);  // pending, with its old value
  clock_.advance(5s);
  ASSERT_TRUE(refresh({"5"}, known).ok());
  EXPECT_EQ(monitor_rows()[0][5], "1");
  clock_.advance(10s);
  ASSERT_TRUE(refresh({"5"}, known).ok());
  EXPECT_EQ(monitor_rows()[0], (std::vector<std::string>{"5", "5", "12 Elm St", "0", "source_deleted", "2"}));
  EXPECT_EQ(value("SELECT is_source_deleted FROM orders WHERE order_number = 5"), "1");
  EXPECT_FALSE(known.contains("5"));
  // The present delivery's counter was reset on every call; it never moved.
  EXPECT_EQ(monitor_rows()[1], (std::vector<std::string>{"6", "6", "12 Elm St", "1", "NULL", "0"}));
}

TEST_F(WebDeliveriesTest, AnOrderTheEligibilityReadFindsAgainStaysKnownAndUntouched) {
  add_web_delivery(5);
  ASSERT_TRUE(upsert({"5"}).ok());
  OrderHashSnapshot known = {{"5", 3}};
  const Table before = monitor_rows();
  ASSERT_TRUE(refresh_removed_web_deliveries(mirror(), std::vector<std::string>{"5"}, known, {}, window(),
                                             testing::kJuly4, false)
                  .ok());
  EXPECT_EQ(known, (OrderHashSnapshot{{"5", 3}}));
  EXPECT_EQ(monitor_rows(), before);
}

TEST_F(WebDeliveriesTest, CaptureRowsKeepTheirBytesWhateverTheMonitorDoes) {
  // The monitor's table (no unique key): capture rows for the same orders stand beside its rows.
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  capture_row(5, "5");
  capture_row(6, "6");
  capture_row(0, "7");
  const Table capture = capture_rows();
  add_web_delivery(5);
  add_web_delivery(6);
  add_web_delivery(7);
  ASSERT_TRUE(upsert({"5", "6", "7"}).ok());
  ASSERT_TRUE(sync_orders(mirror(), std::vector<std::string>{"5", "6", "7"}, false, nullptr).ok());
  OrderHashSnapshot known = {{"5", 0}, {"6", 0}, {"7", 0}};
  pos().order(6)->orderStatusCode = "3";
  pos().erase_order(7);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(refresh({"6", "7"}, known).ok());
    clock_.advance(15s);
  }
  ASSERT_TRUE(upsert({"5"}).ok());
  EXPECT_EQ(monitor_rows(), (Table{{"5", "5", "12 Elm St", "1", "NULL", "0"},
                                   {"6", "6", "12 Elm St", "0", "source_no_longer_completed_web_delivery", "0"},
                                   {"7", "7", "12 Elm St", "0", "source_deleted", "2"}}));
  EXPECT_EQ(capture_rows(), capture);

  // The capture path inserts no row for an order the monitor's row already stands for.
  testing::TestPoolSlot slot(legacy().url());
  DeliveryAddressWriter writer(slot.slot(), clock_);
  CapturedOrder order;
  order.attrs = {{"ordernumber", "5"}, {"displayordernumber", "5"}, {"address1", "Other St"}};
  auto saved = writer.save(order, "{}");
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
  EXPECT_EQ(*saved, DeliverySaveOutcome::already_present);
  EXPECT_EQ(capture_rows(), capture);
  EXPECT_EQ(monitor_rows().size(), 3u);
}

}  // namespace
}  // namespace monitor
