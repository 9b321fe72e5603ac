#include "common/byte_budget.h"

#include <algorithm>

namespace monitor {

void ByteBudget::recharge(std::size_t& charged, std::size_t now) {
  if (now == charged) return;
  if (now > charged)
    charge(now - charged);
  else
    release(charged - now);
  charged = now;
}

void ByteBudget::add_holder(Holder& holder) {
  if (std::find(holders_.begin(), holders_.end(), &holder) == holders_.end()) holders_.push_back(&holder);
}

void ByteBudget::remove_holder(Holder& holder) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), &holder), holders_.end());
}

std::size_t ByteBudget::reclaim() {
  std::size_t dropped = 0;
  while (over()) {
    Holder* oldest = nullptr;
    std::uint64_t oldest_stamp = 0;
    for (Holder* h : holders_) {
      const std::optional<std::uint64_t> stamp = h->oldest_activity();
      if (stamp && (!oldest || *stamp < oldest_stamp)) {
        oldest = h;
        oldest_stamp = *stamp;
      }
    }
    if (!oldest) break;
    oldest->drop_oldest();
    ++dropped;
  }
  return dropped;
}

}  // namespace monitor
