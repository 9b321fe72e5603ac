#include "pos_capture/order_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace monitor {
namespace {

CapturedOrder numbered(int n) {
  CapturedOrder order;
  order.attrs["ordernumber"] = std::to_string(n);
  return order;
}

TEST(OrderQueue, DeliversInSendingOrderAndDrainsAfterTheSenderCloses) {
  auto [sender, receiver] = make_order_queue();
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(sender.send(numbered(n)));
  sender.close();
  for (int n = 1; n <= 3; ++n) {
    auto order = receiver.receive();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->attrs.at("ordernumber"), std::to_string(n));
  }
  EXPECT_FALSE(receiver.receive());  // empty and the sender gone: no wait
}

TEST(OrderQueue, SendAfterTheReceiverEndedHandsTheOrderBack) {
  auto [sender, receiver] = make_order_queue();
  EXPECT_FALSE(sender.send(numbered(1)));
  { OrderReceiver gone = std::move(receiver); }
  auto back = sender.send(numbered(2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attrs.at("ordernumber"), "2");
  EXPECT_TRUE(OrderSender().send(numbered(3)));  // a detached sender
}

TEST(OrderQueue, ReceiveWaitsForTheNextOrderOrTheSendersEnd) {
  auto [sender, receiver] = make_order_queue();
  std::vector<std::string> received;
  std::thread worker([&, r = std::move(receiver)]() mutable {
    while (auto order = r.receive()) received.push_back(order->attrs.at("ordernumber"));
  });
  for (int n = 1; n <= 100; ++n) ASSERT_FALSE(sender.send(numbered(n)));
  { OrderSender closing = std::move(sender); }
  worker.join();  // ends only once the sender is gone and the queue is empty
  ASSERT_EQ(received.size(), 100u);
  EXPECT_EQ(received.front(), "1");
  EXPECT_EQ(received.back(), "100");
}

TEST(OrderQueue, OrdersChargeTheBudgetUntilTheWorkerHasFinishedThem) {
  auto budget = std::make_shared<ByteBudget>();
  auto [sender, receiver] = make_order_queue();
  sender.use_budget(budget);
  CapturedOrder big = numbered(1);
  big.attrs["payload"] = std::string(10'000, 'x');
  ASSERT_FALSE(sender.send(big));
  ASSERT_FALSE(sender.send(numbered(2)));
  ASSERT_FALSE(sender.send(numbered(3)));
  const std::size_t all = budget->used();
  EXPECT_GT(all, 10'000u);
  EXPECT_EQ(sender.waiting_bytes(), all);

  ASSERT_TRUE(receiver.receive());
  EXPECT_EQ(budget->used(), all) << "the order being saved is still held";
  receiver.finished();
  const std::size_t two = budget->used();
  EXPECT_LT(two, all - 10'000);
  ASSERT_TRUE(receiver.receive());
  ASSERT_TRUE(receiver.try_receive());  // the one before counts as finished
  EXPECT_LT(budget->used(), two);
  receiver.close();  // the one in hand and anything queued go back too
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(sender.waiting_bytes(), 0u);
}

// An order handed over to be finished elsewhere (its save parts run on other threads) keeps its
// charge, also past later receives, until its release is called, once.
TEST(OrderQueue, AKeptChargeStaysUntilItsReleaseWhateverIsReceivedMeanwhile) {
  auto budget = std::make_shared<ByteBudget>();
  auto [sender, receiver] = make_order_queue();
  sender.use_budget(budget);
  CapturedOrder big = numbered(1);
  big.attrs["payload"] = std::string(10'000, 'x');
  ASSERT_FALSE(sender.send(big));
  ASSERT_FALSE(sender.send(numbered(2)));
  const std::size_t all = budget->used();

  ASSERT_TRUE(receiver.receive());
  std::function<void()> release_big = receiver.keep_charge();
  ASSERT_TRUE(receiver.receive());
  receiver.finished();
  EXPECT_GT(budget->used(), 10'000u) << "the kept order is still held";
  EXPECT_EQ(sender.waiting_bytes(), budget->used());
  release_big();
  release_big();  // a second call gives nothing back twice
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(sender.waiting_bytes(), 0u);
  EXPECT_GT(all, 10'000u);
}

}  // namespace
}  // namespace monitor
