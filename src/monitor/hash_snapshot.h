// Order-hash snapshots: the order numbers of a business day (as decimal texts) with the 32-bit
// hash that SQL Server computed for each. The monitor compares two snapshots to find new, changed
// and vanished orders. Order-number lists are sorted in ascending byte order of the text, so
// "1000" comes before "999".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace monitor {

using OrderHashSnapshot = std::unordered_map<std::string, std::int32_t>;
using OrderNumberSet = std::unordered_set<std::string>;

// The key of an order number: its decimal text, "-5" for minus five.
inline std::string order_key(std::int32_t order_number) { return std::to_string(order_number); }

struct SnapshotDiff {
  std::vector<std::string> changed;  // keys of current that previous lacks or holds with another hash
  std::vector<std::string> removed;  // keys of previous that current lacks
};

SnapshotDiff diff_hash_snapshots(const OrderHashSnapshot& previous, const OrderHashSnapshot& current);

// Advances an accepted snapshot: drops every key that current lacks, then takes current's hash for
// every done key that current holds. Other kept keys keep their old hash, so a later diff reports
// them as changed again.
void snapshot_subset(OrderHashSnapshot& accepted, const OrderHashSnapshot& current, const OrderNumberSet& done);

// The keys of both snapshots, each once, sorted.
std::vector<std::string> sorted_key_union(const OrderHashSnapshot& a, const OrderHashSnapshot& b);

// The keys of one snapshot, sorted.
std::vector<std::string> sorted_keys(const OrderHashSnapshot& snapshot);

}  // namespace monitor
