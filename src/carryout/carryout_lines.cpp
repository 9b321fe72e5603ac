#include "carryout/carryout_lines.h"

#include <string>

#include "common/text.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

const std::string* field(const FieldMap& fields, const char* number) {
  auto it = fields.find(number);
  return it == fields.end() ? nullptr : &it->second;
}

std::string_view trimmed_field(const FieldMap& fields, const char* number) {
  const std::string* value = field(fields, number);
  return value ? trim_unicode_whitespace(*value) : std::string_view();
}

// A price that reads as exactly zero cents is no price.
std::string entry_price(const std::string* value) {
  if (!value) return {};
  auto cents = parse_money_cents(*value);
  if (cents && *cents == 0) return {};
  return *value;
}

}  // namespace

bool is_live_detail_row(const CarryoutRow& row) {
  const std::string* deleted = field(row.fields, "12");
  return !(deleted && (*deleted == "1" || *deleted == "y" || *deleted == "Y"));
}

std::string modifier_prefix_code(std::string_view text) {
  std::string code = std::string(trim_unicode_whitespace(text));
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (code.size() == 1 && std::string_view("ALMNW").find(code[0]) != std::string_view::npos) return code;
  return {};
}

std::string_view modifier_prefix_word(std::string_view code) {
  if (code == "A") return "Add";
  if (code == "L") return "Less";
  if (code == "M") return "More";
  if (code == "N") return "No";
  if (code == "W") return "Want";
  return {};
}

CapturedItem item_attributes_from_fields(const CarryoutRow& row, size_t position, std::string_view key) {
  const FieldMap& f = row.fields;
  CapturedItem item;
  const std::string* detail_id = field(f, "1");
  const std::string* menu_definition = field(f, "2");
  if (detail_id) item.orderdetailid = parse_exact_int_text(*detail_id);
  if (menu_definition) item.menudefinitionid = parse_exact_int_text(*menu_definition);

  std::string_view quantity_field = trimmed_field(f, "6");
  std::string quantity = quantity_field.empty() ? "1" : *field(f, "6");
  const std::string* price_field = field(f, "7");
  std::string price = price_field ? *price_field : std::string();
  std::string total = trimmed_field(f, "19").empty() ? price : *field(f, "19");

  item.menuname = item.menudefinitionid ? "MenuDefinition " + std::to_string(*item.menudefinitionid)
                                        : "Carryout item " + std::to_string(position + 1);
  item.attrs = AttributeMap(f.begin(), f.end());
  item.attrs.insert_or_assign("source", "putorderdetailxml");
  item.attrs.insert_or_assign("quantity", quantity);
  item.attrs.insert_or_assign("price", price);
  item.attrs.insert_or_assign("total", total);
  if (menu_definition) item.attrs.insert_or_assign("menudefinitionid", *menu_definition);
  if (const std::string* tax = field(f, "15")) item.attrs.insert_or_assign("tax", *tax);
  if (const std::string* discount = field(f, "20")) item.attrs.insert_or_assign("discountamount", *discount);
  if (const std::string* deleted = field(f, "12")) item.attrs.insert_or_assign("isdeleted", *deleted);

  item.line_key = "vimo|" + std::string(key) + "|" + std::to_string(position) + "|" +
                  (detail_id ? *detail_id : std::string()) + "|" +
                  (menu_definition ? *menu_definition : std::string()) + "|" + quantity + "|" + price;
  for (size_t j = 0; j < row.parts.size(); ++j) vimo_row_to_modifier(item.modifications, row.parts[j], j);
  item.quantity = std::move(quantity);
  item.price = std::move(price);
  item.total_price = std::move(total);
  return item;
}

void vimo_row_to_modifier(std::vector<CapturedModifier>& list, const CarryoutPart& part, size_t position) {
  const FieldMap& f = part.fields;
  if (part.kind == "P") {
    std::string_view prefix = trimmed_field(f, "4");
    std::string code = modifier_prefix_code(prefix);
    std::string text;
    if (!prefix.empty()) {
      text = code.empty() ? std::string(prefix) : std::string(modifier_prefix_word(code));
    } else {
      std::string_view menu_definition = trimmed_field(f, "2");
      if (menu_definition.empty()) return;
      text = "MenuDefinition " + std::string(menu_definition);
    }
    auto quantity = parse_unsigned_decimal(trimmed_field(f, "6"), UINT32_MAX);
    uint32_t count = quantity && *quantity > 0 ? static_cast<uint32_t>(*quantity) : 1;
    push_captured_modifier(list, std::nullopt, std::move(code), std::move(text), entry_price(field(f, "7")),
                           count, "option", "vimo:P:" + std::to_string(position));
    return;
  }
  std::string_view id_text = trimmed_field(f, "1"), name = trimmed_field(f, "2");
  if (id_text.empty() && name.empty()) return;
  push_captured_modifier(list, parse_signed_decimal32(id_text), modifier_prefix_code(name),
                         name.empty() ? std::string("Modifier") : std::string(name), entry_price(field(f, "3")), 1,
                         "modifier", "vimo:M:" + std::to_string(position));
}

}  // namespace monitor
