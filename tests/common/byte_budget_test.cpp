#include "common/byte_budget.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace monitor {
namespace {

// Entries of given sizes, oldest first; dropping one gives its charge back.
class Entries final : public ByteBudget::Holder {
 public:
  Entries(ByteBudget& budget, std::string name, std::vector<std::string>& journal)
      : budget_(budget), name_(std::move(name)), journal_(journal) {
    budget_.add_holder(*this);
  }
  ~Entries() override { budget_.remove_holder(*this); }
  void add(std::size_t bytes) {
    budget_.charge(bytes);
    entries_.push_back({budget_.next_stamp(), bytes});
  }
  std::optional<std::uint64_t> oldest_activity() const override {
    if (entries_.empty()) return std::nullopt;
    return entries_.front().stamp;
  }
  void drop_oldest() override {
    journal_.push_back(name_ + " " + std::to_string(entries_.front().bytes));
    budget_.release(entries_.front().bytes);
    entries_.pop_front();
  }

 private:
  struct Entry {
    std::uint64_t stamp;
    std::size_t bytes;
  };
  ByteBudget& budget_;
  std::string name_;
  std::vector<std::string>& journal_;
  std::deque<Entry> entries_;
};

TEST(ByteBudget, AboveTheLimitTheLeastRecentlyActiveEntriesOfAllHoldersGoFirst) {
  ByteBudget budget(100);
  std::vector<std::string> dropped;
  Entries flows(budget, "flow", dropped), orders(budget, "order", dropped);
  flows.add(30);
  orders.add(40);
  flows.add(20);
  orders.add(25);
  EXPECT_EQ(budget.used(), 115u);
  EXPECT_TRUE(budget.over());
  EXPECT_EQ(budget.reclaim(), 1u);
  EXPECT_EQ(dropped, std::vector<std::string>{"flow 30"});
  EXPECT_EQ(budget.used(), 85u);
  EXPECT_EQ(budget.reclaim(), 0u);  // within the limit: nothing goes

  budget.charge(100);  // held by no holder: all that can go goes
  EXPECT_EQ(budget.reclaim(), 3u);
  EXPECT_EQ(dropped, (std::vector<std::string>{"flow 30", "order 40", "flow 20", "order 25"}));
  EXPECT_EQ(budget.used(), 100u);
}

TEST(ByteBudget, RechargeMovesAHoldersChargeBothWays) {
  ByteBudget budget(1000);
  std::size_t charged = 0;
  budget.recharge(charged, 300);
  budget.recharge(charged, 120);
  EXPECT_EQ(charged, 120u);
  EXPECT_EQ(budget.used(), 120u);
  budget.recharge(charged, 0);
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace monitor
