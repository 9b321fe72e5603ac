#include "monitor/hash_snapshot.h"

#include <algorithm>

namespace monitor {

SnapshotDiff diff_hash_snapshots(const OrderHashSnapshot& previous, const OrderHashSnapshot& current) {
  SnapshotDiff diff;
  for (const auto& [key, hash] : current) {
    auto it = previous.find(key);
    if (it == previous.end() || it->second != hash) diff.changed.push_back(key);
  }
  for (const auto& entry : previous) {
    if (!current.contains(entry.first)) diff.removed.push_back(entry.first);
  }
  std::sort(diff.changed.begin(), diff.changed.end());
  std::sort(diff.removed.begin(), diff.removed.end());
  return diff;
}

void snapshot_subset(OrderHashSnapshot& accepted, const OrderHashSnapshot& current, const OrderNumberSet& done) {
  std::erase_if(accepted, [&](const auto& entry) { return !current.contains(entry.first); });
  for (const std::string& key : done) {
    if (auto it = current.find(key); it != current.end()) accepted[key] = it->second;
  }
}

std::vector<std::string> sorted_key_union(const OrderHashSnapshot& a, const OrderHashSnapshot& b) {
  std::vector<std::string> keys = sorted_keys(a);
  for (const auto& entry : b) {
    if (!a.contains(entry.first)) keys.push_back(entry.first);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> sorted_keys(const OrderHashSnapshot& snapshot) {
  std::vector<std::string> keys;
  keys.reserve(snapshot.size());
  for (const auto& entry : snapshot) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace monitor
