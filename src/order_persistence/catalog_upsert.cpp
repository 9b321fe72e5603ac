#include "order_persistence/catalog_upsert.h"

#include <optional>
#include <string>

#include "delivery_parser/attribute_list.h"
#include "order_records/item_json.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

SqlValue attribute(const CapturedItem& item, std::initializer_list<std::string_view> names) {
  auto value = first_attribute(item.attrs, names);
  return value ? SqlValue(*value) : SqlValue::null();
}

}  // namespace

Status CatalogRows::flush(MysqlConnection& tx) {
  if (auto done = menus.flush(tx); !done) return done;
  return definitions.flush(tx);
}

void add_catalog_rows(const CapturedItem& item, CatalogRows& rows) {
  if (!item.menuid && !item.menudefinitionid) return;
  const std::string raw = build_raw_item_json(item);
  if (item.menuid) {
    rows.menus.add({*item.menuid, item.menuname, attribute(item, {"menuwebname", "displayname"}),
                    attribute(item, {"menunameforeign"}), attribute(item, {"menutype"}),
                    attribute(item, {"iswebitem"}), attribute(item, {"isdeleted"}), raw});
  }
  if (item.menudefinitionid) {
    std::optional<double> price;
    if (auto cents = parse_money_cents(item.price)) price = static_cast<double>(*cents) / 100.0;
    rows.definitions.add({*item.menudefinitionid, item.menuid, price, attribute(item, {"isdisabled"}),
                          attribute(item, {"isdeleted"}), raw});
  }
}

Status upsert_catalog_from_item(MysqlConnection& tx, const CapturedItem& item) {
  CatalogRows rows;
  add_catalog_rows(item, rows);
  return rows.flush(tx);
}

}  // namespace monitor
