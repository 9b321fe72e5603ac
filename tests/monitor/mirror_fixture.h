// Shared pieces of the database monitor's tests: a fresh zarn_orders database and a fresh
// monitoring database on the test MariaDB with the monitor's two pools over them, the POS double,
// a fake clock, and builders of POS orders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/mirror_context.h"
#include "monitor/run_loop.h"
#include "order_persistence/persist_test_support.h"
#include "support/clock/fake_clock.h"
#include "support/mysql/test_database.h"
#include "support/pos_double/pos_double.h"

namespace monitor::testing {

using namespace std::chrono_literals;

// 2024-07-04 16:00:00 UTC, noon in the store: business day 2024-07-04.
inline const Clock::Utc kNoonJuly4 = date::sys_days(date::year{2024} / 7 / 4) + 16h;
inline const BusinessDay kJuly4 = date::year{2024} / 7 / 4;

// One detail line of a POS order under construction.
struct Line {
  std::string name;
  double quantity = 1;
  double price = 5;
  std::optional<std::int32_t> menu_definition_id;
  std::optional<std::int32_t> master;  // the parent's detail id: an option line
  std::string deleted = "N";
};

class MirrorTest : public MysqlDatabaseTest {
 protected:
  TestSchema schema() const override { return TestSchema::zarn_orders; }

  void SetUp() override {
    MysqlDatabaseTest::SetUp();
    if (IsSkipped()) return;
    auto legacy = TestDatabase::create(TestSchema::none);
    ASSERT_TRUE(legacy.ok()) << legacy.error().chain();
    legacy_ = std::move(*legacy);
    auto orders = MysqlPool::create(db().url(), monitor_pool_options(), clock_);
    ASSERT_TRUE(orders.ok()) << orders.error().chain();
    orders_pool_ = *orders;
    auto monitoring = MysqlPool::create(legacy_->url(), monitor_pool_options(), clock_);
    ASSERT_TRUE(monitoring.ok()) << monitoring.error().chain();
    monitoring_pool_ = *monitoring;
    context_ =
        std::make_unique<MirrorContext>(MirrorContext{pos_, *monitoring_pool_, *orders_pool_, clock_, failures_});
  }
  void TearDown() override {
    context_.reset();
    orders_pool_.reset();
    monitoring_pool_.reset();
    legacy_.reset();
    MysqlDatabaseTest::TearDown();
  }

  MirrorContext& mirror() { return *context_; }
  PosData& pos() { return pos_.data(); }
  TestDatabase& legacy() { return *legacy_; }

  // A complete order: display number = order number, carry-out ("1"), status "3", started at
  // `start` (default: 15:00 UTC on 4 July), one customer, lines with detail ids number*100+i (an
  // option line's master id is counted among them), item count = the live top-level quantities.
  PosOrder& add_order(std::int32_t number, std::vector<Line> lines = {{"Dish"}},
                      std::optional<UtcTime> start = std::nullopt) {
    PosOrder o;
    o.orderNumber = number;
    o.displayOrderNumber = std::int64_t{number};
    o.startTime = start ? *start : UtcTime(date::sys_days(kJuly4) + 15h + 30min);
    o.orderTypeCode = "1";
    o.orderStatusCode = "3";
    o.subtotal = 10;
    o.tax = 0.7;
    o.total = 10.7;
    double count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      PosDetail d;
      d.orderNumber = number;
      d.orderDetailId = number * 100 + static_cast<std::int32_t>(i);
      d.masterOrderDetailId = l.master;
      d.menuDefinitionId = l.menu_definition_id;
      d.displayName = l.name;
      d.quantity = l.quantity;
      d.price = l.price;
      d.isDeleted = l.deleted;
      pos().details.push_back(d);
      if (!l.master && l.deleted != "Y") count += l.quantity;
    }
    o.itemCount = std::int64_t(count);
    PosCustomer c;
    c.orderNumber = number;
    c.customerId = 7000 + number;
    c.firstName = "Zoë";
    c.lastName = "Park";
    c.Address1 = "12 Elm St";
    c.City = "Boston";
    c.Zip = "02139";
    pos().customers.push_back(c);
    pos().orders.push_back(o);
    return *pos().order(number);
  }

  // A completed web delivery (type "7", status "4") promised at `promised` in store time
  // (default: 14:00 on 4 July).
  PosOrder& add_web_delivery(std::int32_t number, std::optional<LocalTime> promised = std::nullopt,
                             std::vector<Line> lines = {{"Dish"}}) {
    PosOrder& o = add_order(number, std::move(lines));
    o.orderTypeCode = "7";
    o.orderStatusCode = "4";
    o.promisedDateTime = promised ? *promised : LocalTime(date::local_days(kJuly4) + 14h);
    return o;
  }

  // The legacy delivery table of 4 July, as the statements name it.
  static std::string july4_table() { return "`070424`"; }

  // Rows of the legacy database.
  SqlRows legacy_rows(std::string_view sql, const SqlParams& params = {}) {
    auto r = legacy().connection().query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().chain());
    return r.ok() ? std::move(r).value() : SqlRows{};
  }
  std::vector<std::vector<std::string>> legacy_table(std::string_view sql, const SqlParams& params = {}) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : legacy_rows(sql, params).rows) {
      std::vector<std::string> cells;
      for (const auto& c : r) cells.push_back(cell_text(c));
      out.push_back(std::move(cells));
    }
    return out;
  }

  SqlRows rows(std::string_view sql, const SqlParams& params = {}) {
    auto r = conn().query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().chain());
    return r.ok() ? std::move(r).value() : SqlRows{};
  }
  // The first cell of a query as text ("NULL" for NULL, "" without a row).
  std::string value(std::string_view sql, const SqlParams& params = {}) {
    SqlRows r = rows(sql, params);
    return r.empty() ? std::string() : cell_text(r.rows[0][0]);
  }
  // The first row of a query as texts (none without a row).
  std::vector<std::string> row(std::string_view sql, const SqlParams& params = {}) {
    SqlRows r = rows(sql, params);
    std::vector<std::string> out;
    if (!r.empty()) {
      for (const auto& c : r.rows[0]) out.push_back(cell_text(c));
    }
    return out;
  }
  std::int64_t count(std::string_view sql, const SqlParams& params = {}) {
    SqlRows r = rows(sql, params);
    return r.empty() ? -1 : *r.rows[0][0].as_int64();
  }

  FakeClock clock_{kNoonJuly4};
  PosDouble pos_;
  OrderFailureLog failures_;
  std::unique_ptr<TestDatabase> legacy_;
  std::shared_ptr<MysqlPool> orders_pool_;
  std::shared_ptr<MysqlPool> monitoring_pool_;
  std::unique_ptr<MirrorContext> context_;
};

}  // namespace monitor::testing
