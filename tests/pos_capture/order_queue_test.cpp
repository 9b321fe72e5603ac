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

}  // namespace
}  // namespace monitor
