#include "pos_capture/order_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "order_records/record_bytes.h"

namespace monitor {
namespace detail {

struct OrderChannel {
  struct Entry {
    CapturedOrder order;
    std::size_t bytes;  // its charge
  };

  std::mutex mu;
  std::condition_variable ready;
  std::deque<Entry> orders;
  bool sender_open = true;
  bool receiver_open = true;
  std::shared_ptr<ByteBudget> budget;
  std::size_t queued_bytes = 0;   // charged by the orders in the queue
  std::size_t in_hand_bytes = 0;  // charged by the order the receiver took last
  std::size_t kept_bytes = 0;     // charged by orders handed over with keep_charge

  // Takes the front order; the one taken before counts as finished. Holds mu.
  CapturedOrder take() {
    release(in_hand_bytes);
    Entry entry = std::move(orders.front());
    orders.pop_front();
    queued_bytes -= entry.bytes;
    in_hand_bytes = entry.bytes;
    return std::move(entry.order);
  }
  void release(std::size_t& bytes) {
    if (budget) budget->release(bytes);
    bytes = 0;
  }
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
  const std::size_t bytes = captured_order_bytes(order);
  return send(std::move(order), bytes);
}

std::optional<CapturedOrder> OrderSender::send(CapturedOrder order, std::size_t bytes) {
  if (!channel_) return order;
  {
    std::lock_guard lock(channel_->mu);
    if (!channel_->receiver_open) return order;
    if (!channel_->budget) bytes = 0;
    if (bytes > 0) {
      channel_->budget->charge(bytes);
      channel_->queued_bytes += bytes;
    }
    channel_->orders.push_back({std::move(order), bytes});
  }
  channel_->ready.notify_one();
  return std::nullopt;
}

void OrderSender::use_budget(std::shared_ptr<ByteBudget> budget) {
  if (!channel_) return;
  std::lock_guard lock(channel_->mu);
  channel_->budget = std::move(budget);
}

std::size_t OrderSender::waiting_bytes() const {
  if (!channel_) return 0;
  std::lock_guard lock(channel_->mu);
  return channel_->queued_bytes + channel_->in_hand_bytes + channel_->kept_bytes;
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
  channel_->release(channel_->in_hand_bytes);
  channel_->ready.wait(lock, [&] { return !channel_->orders.empty() || !channel_->sender_open; });
  if (channel_->orders.empty()) return std::nullopt;
  return channel_->take();
}

std::optional<CapturedOrder> OrderReceiver::try_receive() {
  if (!channel_) return std::nullopt;
  std::lock_guard lock(channel_->mu);
  if (channel_->orders.empty()) return std::nullopt;
  return channel_->take();
}

void OrderReceiver::finished() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mu);
  channel_->release(channel_->in_hand_bytes);
}

std::function<void()> OrderReceiver::keep_charge() {
  if (!channel_) return [] {};
  std::lock_guard lock(channel_->mu);
  const std::size_t bytes = std::exchange(channel_->in_hand_bytes, 0);
  channel_->kept_bytes += bytes;
  return [channel = channel_, bytes, done = std::make_shared<std::atomic<bool>>(false)] {
    if (done->exchange(true)) return;
    std::lock_guard lock(channel->mu);
    channel->kept_bytes -= bytes;
    if (channel->budget) channel->budget->release(bytes);
  };
}

void OrderReceiver::close() {
  if (!channel_) return;
  std::deque<detail::OrderChannel::Entry> dropped;
  {
    std::lock_guard lock(channel_->mu);
    channel_->receiver_open = false;
    dropped.swap(channel_->orders);
    channel_->release(channel_->queued_bytes);
    channel_->release(channel_->in_hand_bytes);
  }
  channel_.reset();
}

std::pair<OrderSender, OrderReceiver> make_order_queue() {
  auto channel = std::make_shared<detail::OrderChannel>();
  return {OrderSender(channel), OrderReceiver(channel)};
}

}  // namespace monitor
