// The capture road as a whole: the monitor program, started in a network namespace with its
// deployment profile, captures a real TDS client's SQL batches to a SQL Server stand-in on its
// veth address and saves the orders they carry to a private MariaDB in the same namespace.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/store_time.h"
#include "support/road/capture_road.h"
#include "support/tds/tds_packets.h"

namespace monitor {
namespace {

using testing::road::eventually;
using testing::road::Rows;
using testing::tds::utf16le;

// A delivery order as the POS writes it: one order document with the customer and the address.
const std::string kDeliveryBatch =
    "EXEC dbo.PutOrderXml @xml = N'<order><summary ordernumber=\"4711\" displayordernumber=\"12\" "
    "ordertypecode=\"2\" firstname=\"José\" lastname=\"Núñez\" phone=\"555-0142\" address1=\"Straße 5\" "
    "city=\"Köln\" zip=\"50667\" subtotal=\"11.00\" tax=\"0.88\" total=\"11.88\" itemcount=\"2\"/>"
    "<item orderdetailid=\"9001\" menudefinitionid=\"501\" menuid=\"40\" menuname=\"Crème brûlée\" quantity=\"1\" "
    "price=\"4.00\" total=\"4.00\"><modifier modifierid=\"31\" modifiercontent=\"A\" modifiercontents=\"Extra piñon\"/>"
    "</item><item orderdetailid=\"9002\" menudefinitionid=\"502\" menuid=\"41\" menuname=\"Pad Thai\" quantity=\"1\" "
    "price=\"7.00\" total=\"7.00\"></item></order>'";
// A carry-out order: its numbered detail rows first, its summary later on another connection.
const std::string kCarryoutRowsBatch =
    "EXEC dbo.PutOrderDetailXml @xml = N'<vimo><o>1~4712</o><d>1~9101 2~0507 6~2 7~3.50 19~7.00</d>"
    "<m>1~17 2~No Onion</m></vimo>'";
const std::string kCarryoutSummaryBatch =
    "EXEC dbo.PutOrderXml @xml = N'<order><summary ordernumber=\"4712\" displayordernumber=\"13\" "
    "ordertypecode=\"1\" firstname=\"Zoë\" subtotal=\"7.00\" itemcount=\"2\"/></order>'";

// Standard error without the database monitor's failed runs: the stand-in speaks only what capture
// needs, so every run of the mirror fails here.
std::string without_mirror_failures(const std::string& err) {
  std::string other;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("] ERROR: Database monitor failed: ") == std::string::npos) other += line + "\n";
  }
  return other;
}

class CaptureRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = testing::road::missing_requirements()) GTEST_SKIP() << *missing;
    auto started = testing::road::CaptureRoad::start("e2e", "10.232", MONITOR_BINARY);
    ASSERT_TRUE(started.ok()) << started.error().display();
    road_ = std::move(*started);
  }

  int send(const std::vector<std::string>& batches) { return road_->send_batches(batches); }
  Rows rows(const std::string& sql) { return road_->rows(sql); }
  testing::road::MonitorInNamespace& monitor() { return road_->monitor(); }

  std::unique_ptr<testing::road::CaptureRoad> road_;
};

TEST_F(CaptureRoad, RealClientBatchesBecomeTheLegacyDeliveryRowAndTheOrderRows) {
  ASSERT_EQ(send({kDeliveryBatch, kCarryoutRowsBatch}), 0);
  ASSERT_EQ(send({kCarryoutSummaryBatch}), 0);
  const auto batches = road_->stand_in().batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].sql_utf16le, utf16le(kDeliveryBatch + "\n"));  // the client sent the text intact

  const std::string legacy_sql =
      "SELECT capture_owner, source_order_number, displayOrderNumber, address1, address2, city, zip, is_active, "
      "JSON_VALUE(payload, '$.summary.firstname') FROM delivery_monitor.`{}` WHERE source_order_number = 4711";
  auto legacy_rows = [&] {
    Rows found;
    for (const std::string& stamp : {road_->day_at_start(), eastern_day_stamp()}) {
      std::string sql = legacy_sql;
      sql.replace(sql.find("{}"), 2, stamp);
      if (found.empty()) found = rows(sql);
    }
    return found;
  };
  const std::string items_sql =
      "SELECT order_number, order_detail_id > 0, item_level, menu_name, COALESCE(parent_menu_name, 'NULL'), "
      "CAST(quantity AS CHAR), CAST(unit_price AS CHAR) FROM zarn_orders.order_items ORDER BY order_number, "
      "source_sequence";
  const Rows expected_items = {
      {"4711", "1", "item", "Crème brûlée", "NULL", "1", "4"},
      {"4711", "0", "modifier", "Extra piñon", "Crème brûlée", "1", "NULL"},
      {"4711", "1", "item", "Pad Thai", "NULL", "1", "7"},
      {"4712", "1", "item", "MenuDefinition 507", "NULL", "2", "3.5"},
      {"4712", "0", "modifier", "No Onion", "MenuDefinition 507", "1", "NULL"},
  };
  const bool saved = eventually([&] {
    return !legacy_rows().empty() && rows(items_sql) == expected_items &&
           rows("SELECT COUNT(*) FROM zarn_orders.orders") == Rows{{"2"}};
  });
  EXPECT_TRUE(saved) << "stderr:\n" << monitor().stderr_text();

  EXPECT_EQ(legacy_rows(),
            (Rows{{"pcap_delivery", "4711", "12", "Straße 5", "NULL", "Köln", "50667", "1", "José"}}));
  EXPECT_EQ(rows(items_sql), expected_items);
  EXPECT_EQ(rows("SELECT order_number, display_order_number, order_type_code, order_type_label, "
                 "CAST(subtotal AS CHAR), CAST(total AS CHAR), source FROM zarn_orders.orders "
                 "ORDER BY order_number"),
            (Rows{{"4711", "12", "2", "Delivery", "11", "11.88", "pcap_main"},
                  {"4712", "13", "1", "Carry-out", "7", "NULL", "pcap_main"}}));
  EXPECT_EQ(rows("SELECT order_number, first_name, last_name, phone_number, address1, city, zip "
                 "FROM zarn_orders.order_customers ORDER BY order_number"),
            (Rows{{"4711", "José", "Núñez", "555-0142", "Straße 5", "Köln", "50667"},
                  {"4712", "Zoë", "NULL", "NULL", "NULL", "NULL", "NULL"}}));

  EXPECT_EQ(monitor().terminate(), 0);
  const std::string err = monitor().stderr_text();
  EXPECT_EQ(without_mirror_failures(err), "");
  EXPECT_EQ(err.find("pos-secret"), std::string::npos);
}

// How often the text occurs in the program's standard error.
std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CaptureRoad, CaptureComesBackWhenTheInterfaceIsRemovedAndAddedAgain) {
  const std::string orders_sql = "SELECT order_number FROM zarn_orders.orders ORDER BY order_number";
  ASSERT_EQ(send({kCarryoutSummaryBatch}), 0);
  ASSERT_TRUE(eventually([&] { return rows(orders_sql) == Rows{{"4712"}}; })) << monitor().stderr_text();

  ASSERT_TRUE(road_->net().remove_link());
  ASSERT_TRUE(eventually([&] { return monitor().stderr_text().find("Monitor stopped: ") != std::string::npos; }))
      << monitor().stderr_text();
  ASSERT_TRUE(road_->net().add_link());
  ASSERT_TRUE(eventually([&] { return monitor().capturing(road_->net()); })) << monitor().stderr_text();

  ASSERT_EQ(send({kDeliveryBatch}), 0);
  EXPECT_TRUE(eventually([&] { return rows(orders_sql) == Rows{{"4711"}, {"4712"}}; })) << monitor().stderr_text();

  EXPECT_EQ(monitor().terminate(), 0);
  const std::string err = monitor().stderr_text();
  EXPECT_EQ(occurrences(err, "ERROR: Monitor stopped: Packet capture stopped: libpcap error: "), 1u) << err;
  EXPECT_EQ(occurrences(err, "ERROR: [PCAP] Packet capture resumed on interface " + road_->net().server_dev()), 1u) << err;
}

}  // namespace
}  // namespace monitor
