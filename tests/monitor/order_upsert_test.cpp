// The monitor's order upsert on the test MariaDB, and how it meets what the capture path wrote.
#include "monitor/order_upsert.h"

#include <gtest/gtest.h>

#include "mirror_fixture.h"
#include "order_persistence/detailed_order.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::cell_text;
using testing::RecordedErrors;

DetailLine line(std::int32_t id, std::string name, std::optional<std::int32_t> menu_id,
                std::optional<std::int32_t> definition_id, std::string deleted = "N") {
  DetailLine l;
  l.order_detail_id = id;
  l.menu_name = std::move(name);
  l.quantity = "1.00";
  l.price = "4.50";
  l.line_total = "4.50";
  l.is_deleted = std::move(deleted);
  l.menu_id = menu_id;
  l.menu_definition_id = definition_id;
  return l;
}

DetailedOrder order(std::int32_t number) {
  DetailedOrder o;
  o.order_number = number;
  o.display_order_number = std::to_string(number - 1000);
  o.start_time_utc = "2024-07-04 17:05:09.123";
  o.start_time_et = "2024-07-04 13:05:09.123 -04:00";
  o.order_type_code = "2";
  o.order_type_label = "Delivery";
  o.order_status_code = "3";
  o.subtotal = "9.00";
  o.tax = "0.00";
  o.discount_amount = "n/a";
  o.total = "9.00";
  o.delivery_charge = "0.00";
  o.misc_charge = "0.00";
  o.item_count = 2;
  o.source_detail_count = 3;
  o.customer = DetailedOrderCustomer{7, "Zoë", "Park", "", "555-0100", "12 Elm St", "", "Boston", "MA", "02139"};
  o.details = {line(500, "Egg Roll", 10, 100), line(501, "Gone", 11, 101, "Y"), line(502, "Soup", std::nullopt, 102)};
  o.details[2].master_order_detail_id = 500;
  for (std::size_t i = 0; i < o.details.size(); ++i) o.details[i].source_sequence = static_cast<std::uint32_t>(i + 1);
  return o;
}

using OrderUpsertTest = testing::MirrorTest;

TEST_F(OrderUpsertTest, WritesTheOrderItsCustomerCatalogAndLines) {
  ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, order(2001), false).ok());
  EXPECT_EQ(row("SELECT display_order_number, subtotal, tax, discount_amount, source, is_source_deleted, "
                "mssql_missing_checks, mssql_last_seen_at IS NOT NULL FROM orders"),
            (std::vector<std::string>{"1001", "9", "0", "NULL", "mssql_monitor", "0", "0", "1"}));
  EXPECT_EQ(
      row("SELECT customer_id, first_name, business_name, address2, raw_customer_json FROM order_customers"),
      (std::vector<std::string>{"7", "Zoë", "NULL", "NULL",
                                "{\"address1\":\"12 Elm St\",\"address2\":\"\",\"businessName\":\"\","
                                "\"city\":\"Boston\",\"customerId\":7,\"firstName\":\"Zoë\",\"lastName\":\"Park\","
                                "\"phoneNumber\":\"555-0100\",\"state\":\"MA\",\"zip\":\"02139\"}"}));
  // The deleted line writes its item row but no catalog rows; the line without a menu id only
  // its definition.
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM menu_definitions"), 2);
  EXPECT_EQ(row("SELECT menu_id, definition_price FROM menu_definitions WHERE menu_definition_id = 102"),
            (std::vector<std::string>{"NULL", "4.5"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_number = 2001"), 3);
  EXPECT_EQ(row("SELECT item_level, parent_order_detail_id, parent_menu_name, raw_item_json FROM order_items "
                "WHERE order_detail_id = 502"),
            (std::vector<std::string>{"option", "500", "Egg Roll",
                                      "{\"isDeleted\":\"N\",\"lineTotal\":\"4.50\",\"masterOrderDetailId\":500,"
                                      "\"menuDefinitionId\":102,\"menuId\":null,\"menuName\":\"Soup\","
                                      "\"orderDetailId\":502,\"price\":\"4.50\",\"quantity\":\"1.00\","
                                      "\"sourceSequence\":3}"}));
  EXPECT_EQ(value("SELECT raw_summary_json FROM orders"),
            "{\"deliveryCharge\":\"0.00\",\"discountAmount\":\"n/a\",\"displayOrderNumber\":\"1001\",\"itemCount\":2,"
            "\"miscCharge\":\"0.00\",\"orderNumber\":2001,\"orderStatusCode\":\"3\",\"orderTypeCode\":\"2\","
            "\"orderTypeLabel\":\"Delivery\",\"promisedTimeUtc\":null,\"sourceDetailCount\":3,"
            "\"startTimeEt\":\"2024-07-04 13:05:09.123 -04:00\",\"startTimeUtc\":\"2024-07-04 17:05:09.123\","
            "\"subtotal\":\"9.00\",\"tax\":\"0.00\",\"total\":\"9.00\"}");
}

TEST_F(OrderUpsertTest, AWriteAgainUpdatesRowsAndKeepsWhatItDoesNotName) {
  ASSERT_TRUE(conn().execute("INSERT INTO menu_definitions (menu_definition_id, menu_id) VALUES (102, 77)").ok());
  ASSERT_TRUE(conn().execute("INSERT INTO order_customers (order_number, first_name) VALUES (2001, 'Old')").ok());
  ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, order(2001), false).ok());
  ASSERT_TRUE(conn()
                  .execute("UPDATE orders SET is_source_deleted = 1, source_deleted_at = UTC_TIMESTAMP(3), "
                           "mssql_missing_checks = 2")
                  .ok());
  DetailedOrder again = order(2001);
  again.customer.reset();
  again.details.pop_back();
  again.order_status_code = "4";
  ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, again, false).ok());
  EXPECT_EQ(row("SELECT order_status_code, is_source_deleted, source_deleted_at, mssql_missing_checks FROM orders"),
            (std::vector<std::string>{"4", "0", "NULL", "0"}));
  // No customer this time: the row stays; a line the order no longer has stays; a NULL menu id
  // never erases a known one.
  EXPECT_EQ(value("SELECT first_name FROM order_customers"), "Zoë");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 3);
  EXPECT_EQ(value("SELECT menu_id FROM menu_definitions WHERE menu_definition_id = 102"), "77");
}

TEST_F(OrderUpsertTest, TakingOverACaptureWrittenOrderKeepsTheCaptureOnlyColumns) {
  testing::TestPoolSlot slot(db().url());
  CapturedOrder captured;
  captured.attrs = {{"ordernumber", "2001"},
                    {"displayordernumber", "1001"},
                    {"starttime", "7/4/2024 1:05:09 PM"},
                    {"ordertypecode", "2"},
                    {"itemcount", "1"},
                    {"customerid", "7"},
                    {"webcustomerid", "88"},
                    {"customertype", "Web"},
                    {"emailaddress", "zoe@example.com"},
                    {"direction1", "Back door"},
                    {"direction2", "Ring twice"},
                    {"customernotes", "No onions"},
                    {"address1", "12 Elm St"}};
  CapturedItem item = testing::item("Egg Roll", "1", "4.50");
  item.orderdetailid = 500;
  item.attrs = {{"tax", "0.31"}, {"discountamount", "0.25"}};
  item.optionlevel = 2;
  captured.items = {item};
  ASSERT_TRUE(upsert_detailed_order(slot.slot(), captured, {"{}", true}).ok());
  const std::string capture_columns =
      "SELECT c.web_customer_id, c.customer_type, c.email_address, c.direction1, c.direction2, c.notes, "
      "HEX(CONCAT_WS('|', c.web_customer_id, c.customer_type, c.email_address, c.direction1, c.direction2, c.notes)) "
      "FROM order_customers AS c";
  const std::vector<std::string> before = row(capture_columns);
  const std::vector<std::string> item_before =
      row("SELECT line_tax, line_discount, option_level FROM order_items WHERE order_detail_id = 500");

  ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, order(2001), false).ok());
  EXPECT_EQ(row(capture_columns), before);
  EXPECT_EQ(before[2], "zoe@example.com");
  EXPECT_EQ(row("SELECT line_tax, line_discount, option_level FROM order_items WHERE order_detail_id = 500"),
            item_before);
  EXPECT_EQ(item_before, (std::vector<std::string>{"0.31", "0.25", "2"}));
  EXPECT_EQ(row("SELECT source, start_time_et, is_source_deleted, mssql_missing_checks FROM orders"),
            (std::vector<std::string>{"mssql_monitor", "2024-07-04 13:05:09.123 -04:00", "0", "0"}));
  // The capture's line with the POS id and the monitor's line are one row.
  EXPECT_EQ(row("SELECT menu_name, order_number FROM order_items WHERE order_detail_id = 500"),
            (std::vector<std::string>{"Egg Roll", "2001"}));
}

TEST_F(OrderUpsertTest, AFailingThirdLineLeavesTheEarlierStatementsWritten) {
  ASSERT_TRUE(conn()
                  .execute("CREATE TRIGGER refuse_third BEFORE INSERT ON order_items FOR EACH ROW "
                           "BEGIN IF NEW.source_sequence = 3 THEN "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'third line refused'; END IF; END")
                  .ok());
  Status s = upsert_order_to_mysql(*orders_pool_, order(2001), false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "failed to upsert zarn_orders.order_items");
  EXPECT_NE(s.error().chain().find("third line refused"), std::string::npos);
  EXPECT_FALSE(upsert_failure_ends_run(s.error()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_customers"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM menu_definitions"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 2);
}

TEST_F(OrderUpsertTest, AJournalThatCannotBeWrittenIsOnlyRecorded) {
  ASSERT_TRUE(conn().execute("DROP TABLE order_sync_events").ok());
  RecordedErrors errors;
  ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, order(2001), true).ok());
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_TRUE(errors.messages()[0].starts_with("Order 2001 was persisted, but its sync event could not be recorded: "))
      << errors.messages()[0];
}

TEST_F(OrderUpsertTest, ALostConnectionEndsTheRunAndARefusedValueDoesNot) {
  // A database whose column is narrower than the value (strict mode refuses it).
  ASSERT_TRUE(conn().execute("ALTER TABLE orders MODIFY order_status_code TEXT NULL").ok());
  DetailedOrder long_status = order(2001);
  long_status.order_status_code = std::string(70'000, 'x');  // longer than a TEXT column
  Status refused = upsert_order_to_mysql(*orders_pool_, long_status, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "failed to upsert zarn_orders.orders");
  EXPECT_FALSE(upsert_failure_ends_run(refused.error()));

  auto dead = MysqlPool::create("mysql://nobody:x@127.0.0.1:1/none?connect_timeout=1");
  ASSERT_TRUE(dead.ok());
  Status lost = upsert_order_to_mysql(**dead, order(2001), false);
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(upsert_failure_ends_run(lost.error())) << lost.error().chain();
}

}  // namespace
}  // namespace monitor
