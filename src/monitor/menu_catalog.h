// The menu catalog sync: the POS's MenuDefinition and Menu tables copied into menus and
// menu_definitions of the order database (batches of at most 400 rows per statement), then the
// placeholder names of item lines replaced by the catalog's names. Runs once per monitor run; a
// failure is only recorded by the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/mssql_query.h"
#include "db/mysql_pool.h"

namespace monitor {

inline constexpr std::size_t kMenuCatalogBatch = 400;

Status sync_menu_catalog(MssqlSession& session, MysqlPool& orders_pool);

// The first of the web name and the menu name that is not blank (trimmed), else
// "MenuDefinition {definition id}".
std::string menu_catalog_name(std::int32_t menu_definition_id, std::string_view web_name, std::string_view menu_name);

}  // namespace monitor
