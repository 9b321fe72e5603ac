// Better names for captured lines, taken from the order database before a save: item names of
// numbered POS rows from earlier item rows of the same menu definition or from the menu catalog,
// modifier names from the modifiers table (cached for 300 s), and a size prefix for soups priced
// by size.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "db/mysql_connection.h"
#include "order_persistence/capture_pools.h"
#include "order_records/captured_records.h"

namespace monitor {

using ModifierNameMap = std::unordered_map<int32_t, std::string>;

inline constexpr std::chrono::seconds kModifierNameCacheLifetime{300};

// The modifiers table, read whole and kept for kModifierNameCacheLifetime (whole seconds on the
// clock's monotonic time). A failed load changes nothing.
class ModifierNameCache {
 public:
  explicit ModifierNameCache(Clock& clock);
  ModifierNameCache(const ModifierNameCache&) = delete;
  ModifierNameCache& operator=(const ModifierNameCache&) = delete;

  // The cached names, reloaded through conn first when the cache is stale. The lock is held for
  // the reload. Rows whose id is NULL or whose name is NULL are skipped.
  Result<std::shared_ptr<const ModifierNameMap>> names(MysqlConnection& conn);

 private:
  Clock& clock_;
  std::mutex mu_;
  std::shared_ptr<const ModifierNameMap> map_ = std::make_shared<ModifierNameMap>();
  std::optional<Clock::Steady> loaded_at_;
};

// The program's cache (system clock).
ModifierNameCache& process_modifier_name_cache();

// "Sm " or "Lg " in front of a soup name whose price is the small or large price of its kind
// (an existing size word is replaced); otherwise the name trimmed.
std::string apply_soup_size_prefix(std::string_view name, std::string_view price);

// Replaces the entry's description with its catalog name (with the code's prefix word: A Add,
// L Less, M More, N No, W Want), unless the entry has no id or the name is unknown, empty or "-".
void apply_modifier_catalog_name(const ModifierNameMap& names, CapturedModifier& entry);

// True when any entry of any item, or any detail modification, carries a modifier id.
bool has_flagged_line(const std::vector<CapturedItem>& items, const std::vector<CapturedModifier>& detail_modifications);

// The name to store for an item: for a numbered-row item with a menu definition, the most common
// recent name of that definition's earlier item rows, else its catalog name, else its own; the
// soup prefix applied in every case. Reads only.
Result<std::string> resolve_menu_name(MysqlConnection& conn, const CapturedItem& item);
// True when resolve_menu_name reads the database for the item.
bool menu_name_reads_database(const CapturedItem& item);

// The pre-pass over an order's working copy before each detailed save. Every failure is recorded
// and leaves the names as they were before the failing step, except one: when the database cannot
// be reached at all (a connection-class failure), nothing is recorded and that error is returned,
// so the caller can wait for the server instead of saving with unresolved names.
Status resolve_catalog_names(CapturePoolSlot& orders_pool, ModifierNameCache& cache, CapturedOrder& order);

}  // namespace monitor
