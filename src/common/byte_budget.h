// One budget for the bytes that captured traffic can make the program hold: connection buffers,
// the merge's accumulated orders and the orders waiting to be saved each charge what they hold
// and give it back when they let go of it. Holders whose entries may be dropped register with
// the budget; above the limit the least recently active of their entries go first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace monitor {

class ByteBudget {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{256} * 1024 * 1024;

  // Something that holds charged entries it can drop to make room.
  class Holder {
   public:
    virtual ~Holder() = default;
    // The activity stamp (next_stamp) of the least recently active entry that can be dropped;
    // none when there is no such entry.
    virtual std::optional<std::uint64_t> oldest_activity() const = 0;
    // Drops that entry; its charge goes back to the budget.
    virtual void drop_oldest() = 0;
  };

  explicit ByteBudget(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Charges and releases may come from any thread.
  void charge(std::size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void release(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
  // Moves a holder's charge from `charged` to `now` and stores `now` in it.
  void recharge(std::size_t& charged, std::size_t now);

  std::size_t used() const { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }
  bool over() const { return used() > limit_; }

  // The rest belongs to the one thread that owns the holders (the capture loop's).
  // A new activity stamp, larger than every earlier one.
  std::uint64_t next_stamp() { return ++stamp_; }
  void add_holder(Holder& holder);
  void remove_holder(Holder& holder);
  // While over the limit, drops the least recently active entry of all holders; returns how many
  // entries were dropped.
  std::size_t reclaim();

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::uint64_t stamp_ = 0;
  std::vector<Holder*> holders_;
};

}  // namespace monitor
