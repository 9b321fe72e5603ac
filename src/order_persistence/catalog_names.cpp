#include "order_persistence/catalog_names.h"

#include <array>

#include "common/text.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_statements.h"
#include "order_persistence/save_failure.h"
#include "order_records/item_json.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

struct SoupPrice {
  std::vector<std::vector<std::string_view>> words;  // every group must match; any word of a group
  int64_t small_cents;
  int64_t large_cents;
};

const std::vector<SoupPrice>& soup_prices() {
  static const std::vector<SoupPrice> table = {
      {{{"wonton"}, {"egg drop"}}, 525, 1000},
      {{{"hot"}, {"sour"}}, 475, 900},
      {{{"chef special"}, {"seafood"}}, 925, 1800},
      {{{"house special"}}, 825, 1600},
      {{{"corn"}, {"minced"}, {"chicken"}}, 625, 1150},
      {{{"mixed"}, {"veg", "vegetable"}, {"tofu"}}, 550, 1050},
      {{{"chicken"}, {"noodle", "rice"}}, 525, 1000},
      {{{"egg drop"}}, 400, 750},
      {{{"wonton"}}, 425, 800},
  };
  return table;
}

bool matches(const SoupPrice& row, std::string_view test) {
  for (const auto& group : row.words) {
    bool any = false;
    for (std::string_view word : group) any = any || test.find(word) != std::string_view::npos;
    if (!any) return false;
  }
  return true;
}

// The name without one leading size word and the white space after it (at least one
// white-space character must follow the word).
std::string_view strip_size_word(std::string_view name) {
  for (std::string_view word : {"sm", "small", "lg", "large"}) {
    if (name.size() <= word.size() || !iequals_ascii(name.substr(0, word.size()), word)) continue;
    size_t pos = word.size();
    size_t after = pos;
    size_t seen = 0;
    while (after < name.size()) {
      size_t next = after;
      if (!is_unicode_whitespace(next_code_point(name, next))) break;
      after = next;
      ++seen;
    }
    if (seen > 0) return name.substr(after);
  }
  return name;
}

std::string_view prefix_word(std::string_view code) {
  if (code.size() != 1) return {};
  switch (code[0]) {
    case 'A': return "Add";
    case 'L': return "Less";
    case 'M': return "More";
    case 'N': return "No";
    case 'W': return "Want";
    default: return {};
  }
}

}  // namespace

std::string apply_soup_size_prefix(std::string_view name, std::string_view price) {
  std::string_view trimmed = trim_unicode_whitespace(name);
  std::string test;
  test.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c == '&') {
      test += " and ";
    } else {
      test += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  if (test.find("soup") == std::string::npos) return std::string(trimmed);
  const SoupPrice* row = nullptr;
  for (const auto& candidate : soup_prices()) {
    if (matches(candidate, test)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return std::string(trimmed);
  auto cents = parse_money_cents(price);
  std::string_view prefix;
  if (cents == row->small_cents) {
    prefix = "Sm";
  } else if (cents == row->large_cents) {
    prefix = "Lg";
  } else {
    return std::string(trimmed);
  }
  std::string out(prefix);
  out += ' ';
  out += strip_size_word(trimmed);
  return out;
}

void apply_modifier_catalog_name(const ModifierNameMap& names, CapturedModifier& entry) {
  if (!entry.modifier_id || names.empty()) return;
  auto it = names.find(*entry.modifier_id);
  if (it == names.end()) return;
  std::string_view name = trim_unicode_whitespace(it->second);
  if (name.empty() || name == "-") return;
  std::string_view word = prefix_word(entry.modifier_code);
  if (word.empty()) {
    entry.description = std::string(name);
    return;
  }
  bool has_word = iequals_ascii(name, word) ||
                  (name.size() > word.size() && iequals_ascii(name.substr(0, word.size()), word) &&
                   name[word.size()] == ' ');
  entry.description = has_word ? std::string(name) : std::string(word) + " " + std::string(name);
}

bool has_flagged_line(const std::vector<CapturedItem>& items, const std::vector<CapturedModifier>& detail_modifications) {
  for (const auto& item : items)
    for (const auto& entry : item.modifications)
      if (entry.modifier_id) return true;
  for (const auto& entry : detail_modifications)
    if (entry.modifier_id) return true;
  return false;
}

ModifierNameCache::ModifierNameCache(Clock& clock) : clock_(clock) {}

Result<std::shared_ptr<const ModifierNameMap>> ModifierNameCache::names(MysqlConnection& conn) {
  std::lock_guard lock(mu_);
  Clock::Steady now = clock_.steady_now();
  bool stale = !loaded_at_ ||
               std::chrono::duration_cast<std::chrono::seconds>(now - *loaded_at_) >= kModifierNameCacheLifetime;
  if (!stale) return map_;
  auto rows = conn.query(kModifierQuery);
  if (!rows) return std::move(rows).error();
  auto fresh = std::make_shared<ModifierNameMap>();
  for (const auto& row : rows->rows) {
    if (row.size() < 2) continue;
    auto id = row[0].as_int32();
    auto name = row[1].as_text();
    if (!id || !name) continue;
    (*fresh)[*id] = std::move(*name);
  }
  map_ = std::move(fresh);
  loaded_at_ = now;
  return map_;
}

ModifierNameCache& process_modifier_name_cache() {
  static ModifierNameCache* cache = new ModifierNameCache(system_clock());
  return *cache;
}

bool menu_name_reads_database(const CapturedItem& item) { return is_xml_source_item(item) && item.menudefinitionid; }

Result<std::string> resolve_menu_name(MysqlConnection& conn, const CapturedItem& item) {
  if (!menu_name_reads_database(item)) return apply_soup_size_prefix(item.menuname, item.price);
  static const std::string kVimoSourceMarker = "%\"source\":\"putorderdetailxml\"%";
  auto history = conn.query(kHistoryQuery, NamedParams{{"menu_definition_id", *item.menudefinitionid},
                                                       {"vimo_source_marker", kVimoSourceMarker}});
  if (!history) return std::move(history).error();
  std::vector<std::string> names;
  names.reserve(history->size());
  for (const auto& row : history->rows) {
    if (auto text = row.at(0).as_text()) names.push_back(std::move(*text));
  }
  if (auto chosen = distinct_menu_names(names)) return apply_soup_size_prefix(*chosen, item.price);

  auto catalog = conn.query(kCatalogQuery, NamedParams{{"menu_definition_id", *item.menudefinitionid}});
  if (!catalog) return std::move(catalog).error();
  if (!catalog->empty()) {
    if (auto text = catalog->rows.front().at(0).as_text()) return apply_soup_size_prefix(*text, item.price);
  }
  return apply_soup_size_prefix(item.menuname, item.price);
}

Status resolve_catalog_names(CapturePoolSlot& orders_pool, ModifierNameCache& cache, CapturedOrder& order) {
  for (auto& item : order.items) item.menuname = apply_soup_size_prefix(item.menuname, item.price);
  bool needs_menu = false;
  for (const auto& item : order.items) needs_menu = needs_menu || is_xml_source_item(item);
  bool needs_modifiers = has_flagged_line(order.items, order.detail_modifications);
  if (!needs_menu && !needs_modifiers) return ok_status();

  auto conn = orders_pool.connection();
  if (!conn) {
    if (waits_for_server(conn.error())) return std::move(conn).error();
    record_error("[PCAP] Catalog-name resolution could not connect to zarn_orders: " + conn.error().chain());
    return ok_status();
  }
  if (needs_menu) {
    for (auto& item : order.items) {
      if (is_xml_source_item(item) && item.menudefinitionid) {
        auto name = resolve_menu_name(**conn, item);
        if (name) {
          item.menuname = std::move(*name);
        } else {
          record_error("[PCAP] Menu-name resolution failed for MenuDefinition " +
                       std::to_string(*item.menudefinitionid) + ": " + name.error().chain());
        }
      } else {
        item.menuname = apply_soup_size_prefix(item.menuname, item.price);
      }
    }
  }
  if (needs_modifiers) {
    auto names = cache.names(**conn);
    if (!names) {
      record_error("[PCAP] Modifier-name resolution failed; XML names will be retained: " + names.error().chain());
      return ok_status();
    }
    for (auto& item : order.items)
      for (auto& entry : item.modifications) apply_modifier_catalog_name(**names, entry);
    for (auto& entry : order.detail_modifications) apply_modifier_catalog_name(**names, entry);
  }
  return ok_status();
}

}  // namespace monitor
