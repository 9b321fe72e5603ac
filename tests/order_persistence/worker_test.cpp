// The worker thread over the real order queue: queue order, pending counter, drain after close.
#include "order_persistence/order_persistence_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/thread_name.h"
#include "db/mysql_error.h"
#include "support/clock/fake_clock.h"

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

CapturedOrder numbered(const char* number) {
  CapturedOrder order;
  order.attrs["ordernumber"] = number;
  order.attrs["displayordernumber"] = number;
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
  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready) << "the worker did not end after the queue closed";
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"1@order-persistence", "2@order-persistence", "2@order-persistence",
                                                  "2@order-persistence", "3@order-persistence"}));
  EXPECT_EQ(pending->load(), 0u);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{1s, 1s}));
}

}  // namespace
}  // namespace monitor
