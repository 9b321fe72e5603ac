// The worker threads over the real order queue: queue order, pending counter, drain after close,
// and the two parts of the saves going on independently of each other.
#include "order_persistence/order_persistence_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/thread_name.h"
#include "db/mysql_error.h"
#include "persist_test_support.h"
#include "support/clock/fake_clock.h"
#include "support/clock/yielding_clock.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// Saves nothing; remembers the order numbers in the order seen and the thread they ran on.
class RecordingSteps final : public OrderSaveSteps {
 public:
  RecordingSteps(std::promise<std::vector<std::string>> finished, std::future<void> gate)
      : finished_(std::move(finished)), gate_(std::move(gate)) {}
  ~RecordingSteps() override { finished_.set_value(seen_); }

  Status save_delivery_address(const CapturedOrder&) override { return ok_status(); }
  Status resolve_catalog_names(CapturedOrder&) override { return ok_status(); }
  Status upsert_detailed_order(const CapturedOrder& order) override {
    gate_.wait();  // holds the first order until the test has queued them all
    seen_.push_back(order.attrs.at("ordernumber") + "@" + current_thread_name());
    if (order.attrs.at("ordernumber") == "2") return Error("refused").with_code({kMysqlServerDomain, 1146, ""});
    return ok_status();
  }

 private:
  std::promise<std::vector<std::string>> finished_;
  std::shared_future<void> gate_;
  std::vector<std::string> seen_;
};

CapturedOrder numbered(const std::string& number, bool delivery = false) {
  CapturedOrder order;
  order.attrs["ordernumber"] = number;
  order.attrs["displayordernumber"] = number;
  if (delivery) order.attrs["ordertypecode"] = "2";
  return order;
}

TEST(OrderPersistenceWorker, SavesInQueueOrderAndDrainsAfterTheStateIsDropped) {
  std::promise<std::vector<std::string>> finished;
  auto seen = finished.get_future();
  std::promise<void> gate;
  testing::FakeClock clock;
  auto started = start_order_persistence_worker(std::make_unique<RecordingSteps>(std::move(finished), gate.get_future()), clock);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  std::shared_ptr<PendingCounter> pending;
  {
    CaptureState state = std::move(started).value();
    pending = state.pending;
    EXPECT_EQ(pending->load(), 0u);
    for (const char* n : {"1", "2", "3"}) {
      pending->fetch_add(1);
      ASSERT_FALSE(state.order_sender.send(numbered(n)).has_value());
    }
    EXPECT_EQ(pending->load(), 3u);
  }  // the sending side goes away with the state; the worker still saves what was queued
  gate.set_value();
  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready) << "the workers did not end after the queue closed";
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"1@order-detailed", "2@order-detailed", "2@order-detailed",
                                                  "2@order-detailed", "3@order-detailed"}));
  EXPECT_EQ(pending->load(), 0u);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{1s, 1s}));
}

// One part's server is away (or slow) until the test lets it answer; the other part records the
// orders it saves.
class HeldPartSteps final : public OrderSaveSteps {
 public:
  enum class Hold { outage, slow };
  HeldPartSteps(SavePart held, Hold hold) : held_(held), hold_(hold) {}

  Status save_delivery_address(const CapturedOrder& order) override { return step(SavePart::delivery, order); }
  Status resolve_catalog_names(CapturedOrder&) override { return ok_status(); }
  Status upsert_detailed_order(const CapturedOrder& order) override { return step(SavePart::detailed, order); }

  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `part` has saved `count` orders; false after 30 s.
  bool wait_saved(SavePart part, size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 30s, [&] { return saved(part).size() >= count; });
  }
  std::vector<std::string> saved_by(SavePart part) {
    std::lock_guard lock(mu_);
    return saved(part);
  }
  int tries(SavePart part) {
    std::lock_guard lock(mu_);
    return part == SavePart::delivery ? delivery_tries_ : detailed_tries_;
  }

 private:
  std::vector<std::string>& saved(SavePart part) { return part == SavePart::delivery ? delivery_ : detailed_; }
  Status step(SavePart part, const CapturedOrder& order) {
    std::unique_lock lock(mu_);
    ++(part == SavePart::delivery ? delivery_tries_ : detailed_tries_);
    if (part == held_ && !released_) {
      if (hold_ == Hold::outage) {
        return Error("MySQL connection to 127.0.0.1:3306 failed")
            .context("held")
            .with_code({kMysqlClientDomain, 2003, "HY000"});
      }
      changed_.wait(lock, [&] { return released_; });  // a statement that takes its time
    }
    saved(part).push_back(order.attrs.at("ordernumber"));
    changed_.notify_all();
    return ok_status();
  }

  const SavePart held_;
  const Hold hold_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> delivery_, detailed_;
  int delivery_tries_ = 0, detailed_tries_ = 0;
};

struct HeldCase {
  const char* name;
  SavePart held;
  HeldPartSteps::Hold hold;
};

inline void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldPart : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPart, TheOtherPartAndLaterOrdersGoOnThenAllAreSavedOnceInOrder) {
  const HeldCase& c = GetParam();
  const SavePart other = c.held == SavePart::delivery ? SavePart::detailed : SavePart::delivery;
  testing::YieldingClock clock;
  auto owned = std::make_unique<HeldPartSteps>(c.held, c.hold);
  HeldPartSteps& steps = *owned;
  testing::RecordedErrors errors;
  auto started = start_order_persistence_worker(std::move(owned), clock);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  CaptureState state = std::move(started).value();
  const std::vector<std::string> numbers = {"7501", "7502", "7503", "7504"};
  for (const auto& n : numbers) {
    state.pending->fetch_add(1);
    ASSERT_FALSE(state.order_sender.send(numbered(n, /*delivery=*/true)).has_value());
  }
  ASSERT_TRUE(steps.wait_saved(other, numbers.size())) << "the other part was held";
  EXPECT_TRUE(steps.saved_by(c.held).empty());
  EXPECT_EQ(state.pending->load(), numbers.size()) << "orders waiting for a part count as pending";
  if (c.hold == HeldPartSteps::Hold::outage) {
    // The server is tried again and again without using up the held order's attempts.
    while (steps.tries(c.held) < 5) std::this_thread::sleep_for(1ms);
  }

  steps.release();
  ASSERT_TRUE(steps.wait_saved(c.held, numbers.size()));
  for (int i = 0; i < 3000 && state.pending->load() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(state.pending->load(), 0u);
  EXPECT_EQ(steps.saved_by(c.held), numbers);
  EXPECT_EQ(steps.saved_by(other), numbers);
  EXPECT_EQ(errors.count_containing("was not fully saved"), 0u);
  if (c.hold == HeldPartSteps::Hold::outage) {
    const size_t outage_lines = errors.count_containing("waits for MySQL (cannot connect)");
    EXPECT_GE(outage_lines, 1u);
    EXPECT_LT(outage_lines, static_cast<size_t>(steps.tries(c.held)) - 4) << "recorded at most once a minute";
    EXPECT_EQ(errors.count_containing("held: MySQL connection to 127.0.0.1:3306 failed"), outage_lines)
        << "the whole chain";
    EXPECT_EQ(errors.count_containing("MySQL answers again for"), 1u);
    EXPECT_EQ(errors.count_containing("; saving 4 waiting order(s)"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, HeldPart,
                         ::testing::Values(HeldCase{"DeliveryOutage", SavePart::delivery, HeldPartSteps::Hold::outage},
                                           HeldCase{"DetailedOutage", SavePart::detailed, HeldPartSteps::Hold::outage},
                                           HeldCase{"SlowDelivery", SavePart::delivery, HeldPartSteps::Hold::slow},
                                           HeldCase{"SlowDetailed", SavePart::detailed, HeldPartSteps::Hold::slow}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace monitor
