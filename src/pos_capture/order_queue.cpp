#include "pos_capture/order_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace monitor {
namespace detail {

struct OrderChannel {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<CapturedOrder> orders;
  bool sender_open = true;
  bool receiver_open = true;
};

}  // namespace detail

OrderSender::OrderSender(std::shared_ptr<detail::OrderChannel> channel) : channel_(std::move(channel)) {}

OrderSender& OrderSender::operator=(OrderSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

OrderSender::~OrderSender() { close(); }

std::optional<CapturedOrder> OrderSender::send(CapturedOrder order) {
  if (!channel_) return order;
  {
    std::lock_guard lock(channel_->mu);
    if (!channel_->receiver_open) return order;
    channel_->orders.push_back(std::move(order));
  }
  channel_->ready.notify_one();
  return std::nullopt;
}

void OrderSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mu);
    channel_->sender_open = false;
  }
  channel_->ready.notify_all();
  channel_.reset();
}

OrderReceiver::OrderReceiver(std::shared_ptr<detail::OrderChannel> channel)
    : channel_(std::move(channel)) {}

OrderReceiver& OrderReceiver::operator=(OrderReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

OrderReceiver::~OrderReceiver() { close(); }

std::optional<CapturedOrder> OrderReceiver::receive() {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mu);
  channel_->ready.wait(lock, [&] { return !channel_->orders.empty() || !channel_->sender_open; });
  if (channel_->orders.empty()) return std::nullopt;
  CapturedOrder order = std::move(channel_->orders.front());
  channel_->orders.pop_front();
  return order;
}

std::optional<CapturedOrder> OrderReceiver::try_receive() {
  if (!channel_) return std::nullopt;
  std::lock_guard lock(channel_->mu);
  if (channel_->orders.empty()) return std::nullopt;
  CapturedOrder order = std::move(channel_->orders.front());
  channel_->orders.pop_front();
  return order;
}

void OrderReceiver::close() {
  if (!channel_) return;
  std::deque<CapturedOrder> dropped;
  {
    std::lock_guard lock(channel_->mu);
    channel_->receiver_open = false;
    dropped.swap(channel_->orders);
  }
  channel_.reset();
}

std::pair<OrderSender, OrderReceiver> make_order_queue() {
  auto channel = std::make_shared<detail::OrderChannel>();
  return {OrderSender(channel), OrderReceiver(channel)};
}

}  // namespace monitor
