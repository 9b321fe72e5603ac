#include "monitor/menu_catalog.h"

#include <map>
#include <vector>

#include "monitor/mirror_text.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

constexpr std::string_view kCatalogRead =
    "WITH latest_menu_definition AS (SELECT md.*, ROW_NUMBER() OVER (PARTITION BY md.menuDefinitionId "
    "ORDER BY md.WebmenuDefinitionId DESC) AS row_rank FROM dbo.MenuDefinition AS md) "
    "SELECT md.menuDefinitionId, md.menuId, COALESCE(m.MenuWebName, '') AS MenuWebName, "
    "COALESCE(m.menuName, '') AS menuName, COALESCE(m.menuNameForeign, '') AS menuNameForeign, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(md.price, 0))) AS definitionPrice, "
    "COALESCE(md.isDisabled, '') AS definitionIsDisabled, COALESCE(md.isDeleted, '') AS definitionIsDeleted, "
    "COALESCE(m.isDeleted, '') AS menuIsDeleted "
    "FROM latest_menu_definition AS md OUTER APPLY (SELECT TOP 1 menu.MenuWebName, menu.menuName, "
    "menu.menuNameForeign, menu.isDeleted FROM dbo.Menu AS menu WHERE menu.menuId = md.menuId "
    "ORDER BY menu.WebmenuId DESC) AS m "
    "WHERE md.row_rank = 1 ORDER BY md.menuDefinitionId";

constexpr std::string_view kMenusInsert =
    "INSERT INTO menus (menu_id, menu_name, menu_web_name, menu_name_foreign, is_deleted) ";
constexpr std::string_view kMenusUpdate =
    " ON DUPLICATE KEY UPDATE menu_name = VALUES(menu_name), menu_web_name = VALUES(menu_web_name), "
    "menu_name_foreign = VALUES(menu_name_foreign), is_deleted = VALUES(is_deleted)";
constexpr std::string_view kDefinitionsInsert =
    "INSERT INTO menu_definitions (menu_definition_id, menu_id, definition_price, is_disabled, is_deleted) ";
constexpr std::string_view kDefinitionsUpdate =
    " ON DUPLICATE KEY UPDATE menu_id = VALUES(menu_id), definition_price = VALUES(definition_price), "
    "is_disabled = VALUES(is_disabled), is_deleted = VALUES(is_deleted)";

constexpr std::string_view kNameBackfill =
    "UPDATE order_items AS oi INNER JOIN menu_definitions AS md ON md.menu_definition_id = oi.menu_definition_id "
    "INNER JOIN menus AS m ON m.menu_id = md.menu_id SET oi.menu_id = md.menu_id, oi.menu_name = m.menu_name "
    "WHERE m.menu_name IS NOT NULL AND TRIM(m.menu_name) <> '' AND (oi.menu_name IS NULL OR TRIM(oi.menu_name) = '' "
    "OR oi.menu_name LIKE 'MenuDefinition %' OR oi.menu_name LIKE 'Carryout item %')";

struct MenuCatalogRow {
  std::string name;
  std::string menu_name_foreign;
  std::string definition_price;
  std::string definition_is_disabled;
  std::string definition_is_deleted;
  std::string menu_is_deleted;
  std::int32_t menu_definition_id = 0;
  std::int32_t menu_id = 0;
};

SqlValue empty_as_null(const std::string& text) { return text.empty() ? SqlValue::null() : SqlValue(text); }

// A text cell (NULL gives the default); any other kind of value is a failed read.
Result<std::string> text_cell(const MssqlRow& row, std::size_t column, std::string_view if_null) {
  if (column < row.cells.size() && !row.is_null(column) && !std::holds_alternative<std::string>(row.cells[column])) {
    return Error("column " + std::to_string(column) + ": the value is not text");
  }
  auto v = row.get_text(column);
  if (!v) return std::move(v).error();
  return *v ? pos_text(**v) : std::string(if_null);
}

Result<std::vector<MenuCatalogRow>> read_catalog(MssqlSession& session) {
  auto rows = query_mssql(session, kCatalogRead, {});
  if (!rows) return std::move(rows).error().context("failed to fetch MenuDefinition/Menu catalog");
  std::vector<MenuCatalogRow> catalog;
  MssqlRow row;
  for (;;) {
    auto more = (*rows)->next(row);
    if (!more) return std::move(more).error();
    if (!*more) return catalog;
    auto definition = row.get_int32(0);
    if (!definition) return std::move(definition).error();
    auto menu = row.get_int32(1);
    if (!menu) return std::move(menu).error();
    std::string texts[7];
    static constexpr std::string_view kDefaults[7] = {"", "", "", "0.00", "", "", ""};
    for (std::size_t i = 0; i < 7; ++i) {
      auto t = text_cell(row, i + 2, kDefaults[i]);
      if (!t) return std::move(t).error();
      texts[i] = std::move(*t);
    }
    if (!*definition || !*menu) continue;
    catalog.push_back(MenuCatalogRow{menu_catalog_name(**definition, texts[0], texts[1]), texts[2], texts[3], texts[4],
                                     texts[5], texts[6], **definition, **menu});
  }
}

// Runs INSERT ... VALUES (?, ?, ?, ?, ?), ... ON DUPLICATE KEY UPDATE ... over the rows in batches.
template <class Row, class Bind>
Status upsert_batches(MysqlPool& pool, const std::vector<const Row*>& rows, std::string_view insert,
                      std::string_view update, Bind bind, std::string_view failure) {
  for (std::size_t start = 0; start < rows.size(); start += kMenuCatalogBatch) {
    const std::size_t end = std::min(rows.size(), start + kMenuCatalogBatch);
    std::string sql(insert);
    sql += "VALUES ";
    SqlParams params;
    params.reserve((end - start) * 5);
    for (std::size_t i = start; i < end; ++i) {
      sql += i == start ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
      bind(*rows[i], params);
    }
    sql += update;
    auto conn = pool.acquire();
    if (!conn) return std::move(conn).error().context(std::string(failure));
    auto done = (*conn)->execute(sql, params);
    if (!done) return std::move(done).error().context(std::string(failure));
  }
  return ok_status();
}

}  // namespace

std::string menu_catalog_name(std::int32_t menu_definition_id, std::string_view web_name, std::string_view menu_name) {
  for (std::string_view name : {web_name, menu_name}) {
    const std::string_view trimmed = trim_unicode_whitespace(name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "MenuDefinition " + std::to_string(menu_definition_id);
}

Status sync_menu_catalog(MssqlSession& session, MysqlPool& orders_pool) {
  auto catalog = read_catalog(session);
  if (!catalog) return std::move(catalog).error();

  // A menu takes the values of its definition with the highest id (the catalog is in id order).
  std::map<std::int32_t, const MenuCatalogRow*> by_menu;
  for (const auto& row : *catalog) by_menu[row.menu_id] = &row;
  std::vector<const MenuCatalogRow*> menus;
  menus.reserve(by_menu.size());
  for (const auto& entry : by_menu) menus.push_back(entry.second);
  Status s = upsert_batches(
      orders_pool, menus, kMenusInsert, kMenusUpdate,
      [](const MenuCatalogRow& r, SqlParams& p) {
        p.insert(p.end(),
                 {r.menu_id, r.name, r.name, empty_as_null(r.menu_name_foreign), empty_as_null(r.menu_is_deleted)});
      },
      "failed to sync zarn_orders.menus catalog");
  if (!s) return s;

  std::vector<const MenuCatalogRow*> definitions;
  definitions.reserve(catalog->size());
  for (const auto& row : *catalog) definitions.push_back(&row);
  s = upsert_batches(
      orders_pool, definitions, kDefinitionsInsert, kDefinitionsUpdate,
      [](const MenuCatalogRow& r, SqlParams& p) {
        p.insert(p.end(), {r.menu_definition_id, r.menu_id, SqlValue(parse_money(r.definition_price)),
                           empty_as_null(r.definition_is_disabled), empty_as_null(r.definition_is_deleted)});
      },
      "failed to sync zarn_orders.menu_definitions catalog");
  if (!s) return s;

  auto conn = orders_pool.acquire();
  if (!conn) return std::move(conn).error().context("failed to backfill packet carry-out item names");
  auto backfill = (*conn)->execute(kNameBackfill);
  if (!backfill) return std::move(backfill).error().context("failed to backfill packet carry-out item names");
  return ok_status();
}

}  // namespace monitor
