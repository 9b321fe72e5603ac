// An outage of one part's database on a real MariaDB, the server taken away by a forwarder the
// test switches off: the other part and later orders are saved meanwhile, and once the server is
// back every order is saved once, in its order of arrival.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "order_persistence/database_save_steps.h"
#include "order_persistence/order_persistence_worker.h"
#include "persist_test_support.h"
#include "settings/mysql_url.h"
#include "support/clock/yielding_clock.h"
#include "support/mysql/switchable_forwarder.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

class OutageTest : public testing::MysqlDatabaseTest, public ::testing::WithParamInterface<SavePart> {
 protected:
  testing::TestSchema schema() const override { return testing::TestSchema::zarn_orders; }

  int64_t count(const std::string& sql) {
    auto rows = conn().query(sql);
    if (!rows || rows->empty()) return -1;
    auto n = rows->rows[0][0].as_int64();
    return n ? *n : -1;
  }
  std::string text(const std::string& sql) {
    auto rows = conn().query(sql);
    if (!rows || rows->empty()) return "(none)";
    return testing::cell_text(rows->rows[0][0]);
  }
  std::string legacy_table() {
    return text("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                "table_name REGEXP '^[0-9]{6}$'");
  }
  // Rows saved so far by the part.
  int64_t saved(SavePart part) {
    if (part == SavePart::detailed) return count("SELECT COUNT(*) FROM orders");
    std::string table = legacy_table();
    return table == "(none)" ? 0 : count("SELECT COUNT(*) FROM `" + table + "`");
  }
  template <class Done>
  static bool eventually(Done done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
};

std::string part_name(SavePart part) { return part == SavePart::delivery ? "Delivery" : "Detailed"; }

}  // namespace

// Test names as CTest shows them.
inline void PrintTo(SavePart part, std::ostream* os) { *os << part_name(part); }

namespace {

TEST_P(OutageTest, TheOtherPartGoesOnAndAllAreSavedOnceInOrder) {
  const SavePart down = GetParam();
  const SavePart other = down == SavePart::delivery ? SavePart::detailed : SavePart::delivery;
  auto parsed = parse_mysql_url(db().url());
  ASSERT_TRUE(parsed.ok());
  testing::SwitchableForwarder forwarder(parsed->host, parsed->port);
  ASSERT_TRUE(forwarder.ok());
  forwarder.set_on(false);
  const std::string away = forwarder.url_through(db().url());
  testing::TestPoolSlot delivery_pool(down == SavePart::delivery ? away : db().url());
  testing::TestPoolSlot orders_pool(down == SavePart::detailed ? away : db().url());
  testing::YieldingClock clock;
  ModifierNameCache names(clock);
  CaptureJudgement judgement{[](const CapturedOrder&) { return std::string("{}"); },
                             [](const CapturedOrder&) { return false; }};
  testing::RecordedErrors errors;
  auto started = start_order_persistence_worker(
      std::make_unique<DatabaseSaveSteps>(delivery_pool.slot(), orders_pool.slot(), names, clock, judgement), clock);
  ASSERT_TRUE(started.ok());
  CaptureState state = std::move(started).value();

  constexpr int kOrders = 6;
  for (int i = 1; i <= kOrders; ++i) {
    CapturedOrder order;
    order.attrs = {{"ordernumber", std::to_string(7500 + i)}, {"displayordernumber", std::to_string(i)},
                   {"ordertypecode", "2"}, {"address1", std::to_string(i) + " Main St"}};
    order.items.push_back(testing::item("Egg Roll", "1", "1.50"));
    state.pending->fetch_add(1);
    ASSERT_FALSE(state.order_sender.send(std::move(order)).has_value());
  }
  ASSERT_TRUE(eventually([&] { return saved(other) == kOrders; })) << "the other part was held";
  EXPECT_EQ(saved(down), 0);
  EXPECT_EQ(state.pending->load(), static_cast<size_t>(kOrders));

  forwarder.set_on(true);
  ASSERT_TRUE(eventually([&] { return state.pending->load() == 0; })) << "the part did not catch up";
  EXPECT_EQ(saved(down), kOrders);
  EXPECT_EQ(saved(other), kOrders);
  // Once each, in the order of arrival.
  const std::string expected = "7501,7502,7503,7504,7505,7506";
  EXPECT_EQ(text("SELECT GROUP_CONCAT(order_number ORDER BY id) FROM order_sync_events"), expected);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(source_order_number ORDER BY id) FROM `" + legacy_table() + "`"), expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), kOrders);
  EXPECT_GE(errors.count_containing("waits for MySQL (connection refused)"), 1u);
  EXPECT_EQ(errors.count_containing("MySQL answers again for "), 1u);
  EXPECT_EQ(errors.count_containing("failed for display order"), 0u) << "an outage uses no attempt";
}

INSTANTIATE_TEST_SUITE_P(Parts, OutageTest, ::testing::Values(SavePart::delivery, SavePart::detailed),
                         [](const auto& info) { return part_name(info.param); });

}  // namespace
}  // namespace monitor
