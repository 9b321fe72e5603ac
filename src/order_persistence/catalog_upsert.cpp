#include "order_persistence/catalog_upsert.h"

#include "order_persistence/capture_statements.h"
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

Status upsert_catalog_from_item(MysqlConnection& tx, const CapturedItem& item) {
  if (!item.menuid && !item.menudefinitionid) return ok_status();
  const std::string raw = build_raw_item_json(item);
  if (item.menuid) {
    NamedParams menu{{"menu_id", *item.menuid},
                     {"menu_name", item.menuname},
                     {"menu_web_name", attribute(item, {"menuwebname", "displayname"})},
                     {"menu_name_foreign", attribute(item, {"menunameforeign"})},
                     {"menu_type_code", attribute(item, {"menutype"})},
                     {"is_web_item", attribute(item, {"iswebitem"})},
                     {"is_deleted", attribute(item, {"isdeleted"})},
                     {"raw_menu_json", raw}};
    if (auto done = tx.execute(kMenuUpsert, menu); !done) return std::move(done).error();
  }
  if (item.menudefinitionid) {
    std::optional<double> price;
    if (auto cents = parse_money_cents(item.price)) price = static_cast<double>(*cents) / 100.0;
    NamedParams definition{{"menu_definition_id", *item.menudefinitionid},
                           {"menu_id", item.menuid},
                           {"definition_price", price},
                           {"is_disabled", attribute(item, {"isdisabled"})},
                           {"is_deleted", attribute(item, {"isdeleted"})},
                           {"raw_menu_definition_json", raw}};
    if (auto done = tx.execute(kDefinitionUpsert, definition); !done) return std::move(done).error();
  }
  return ok_status();
}

}  // namespace monitor
