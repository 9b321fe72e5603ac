#include "order_persistence/detailed_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/mysql_transaction.h"
#include "delivery_parser/attribute_list.h"
#include "diagnostics/error_log.h"
#include "order_persistence/catalog_names.h"
#include "order_persistence/capture_statements.h"
#include "order_persistence/catalog_upsert.h"
#include "order_persistence/delivery_address.h"
#include "order_persistence/persist_order.h"
#include "order_persistence/row_batch.h"
#include "order_persistence/synthetic_ids.h"
#include "order_records/cents.h"
#include "order_records/item_json.h"
#include "order_records/json_text.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

// How far a clash is re-hashed before the save gives up (each probe is one more 31-bit draw).
constexpr uint32_t kMaxIdProbes = 64;

SqlValue text_attribute(const AttributeMap& attrs, std::initializer_list<std::string_view> names) {
  auto value = first_attribute(attrs, names);
  return value ? SqlValue(*value) : SqlValue::null();
}

SqlValue int_attribute(const AttributeMap& attrs, std::initializer_list<std::string_view> names) {
  auto value = first_attribute(attrs, names);
  if (!value) return SqlValue::null();
  return SqlValue(parse_int_text(*value));
}

// An identity (display order number, customer id): exact, else NULL (never rounded or clamped).
SqlValue id_attribute(const AttributeMap& attrs, std::initializer_list<std::string_view> names) {
  auto value = first_attribute(attrs, names);
  if (!value) return SqlValue::null();
  return SqlValue(parse_exact_int_text(*value));
}

std::optional<double> dollars(std::optional<int64_t> cents) {
  if (!cents) return std::nullopt;
  return static_cast<double>(*cents) / 100.0;
}

SqlValue money_attribute(const AttributeMap& attrs, std::string_view name) {
  auto value = first_attribute(attrs, {name});
  if (!value) return SqlValue::null();
  return SqlValue(dollars(parse_money_cents(*value)));
}

std::optional<double> money_of_raw_attribute(const AttributeMap& attrs, const char* name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return std::nullopt;
  return dollars(parse_money_cents(it->second));
}

std::string attribute_json(const AttributeMap& attrs) {
  JsonText object = JsonText::object();
  for (const auto& [name, value] : attrs) object.set(name, JsonText::string(value));
  return object.dump();
}

// Chooses the id a line is written under: the first probe that no other order owns and that no
// other line of this save took. A clash is recorded.
class IdClaims {
 public:
  IdClaims(MysqlConnection& tx, int32_t order_number) : tx_(tx), order_number_(order_number) {}

  template <class Compute>
  Result<int32_t> claim(Compute compute) {
    int32_t first = compute(0);
    if (first > 0) {  // a POS id: shared with the monitor's row of the same line
      written_.insert(first);
      return first;
    }
    for (uint32_t probe = 0; probe < kMaxIdProbes; ++probe) {
      int32_t id = probe == 0 ? first : compute(probe);
      if (written_.contains(id)) continue;
      auto owner = owner_of(id);
      if (!owner) return std::move(owner).error();
      if (!*owner || **owner == order_number_) {
        if (probe != 0) {
          record_error("[PCAP] Synthetic order_detail_id " + std::to_string(first) + " of order " +
                       std::to_string(order_number_) + " is already used by another line; this line is stored as " +
                       std::to_string(id) + " instead");
        }
        written_.insert(id);
        return id;
      }
    }
    return Error("no free synthetic order_detail_id for a line of order " + std::to_string(order_number_));
  }

  const std::unordered_set<int32_t>& written() const { return written_; }

  // Reads the owners of the ids the save expects to write in one statement per 500 ids.
  Status prefetch(const std::vector<int32_t>& ids) {
    constexpr size_t kChunk = 500;
    for (size_t start = 0; start < ids.size(); start += kChunk) {
      size_t end = std::min(ids.size(), start + kChunk);
      std::string sql = "SELECT order_detail_id, order_number FROM order_items WHERE order_detail_id IN (";
      NamedParams params;
      for (size_t i = start; i < end; ++i) {
        std::string name = "id" + std::to_string(i - start);
        sql += (i == start ? ":" : ", :") + name;
        params.set(name, ids[i]);
        known_[ids[i]] = std::nullopt;
      }
      sql += ")";
      auto rows = tx_.query(sql, params);
      if (!rows) return std::move(rows).error();
      for (const auto& r : rows->rows) {
        auto id = r.at(0).as_int32();
        auto number = r.at(1).as_int32();
        if (id && number) known_[*id] = *number;
      }
    }
    return ok_status();
  }

 private:
  Result<std::optional<int32_t>> owner_of(int32_t id) {
    if (auto it = known_.find(id); it != known_.end()) return it->second;
    auto owner = tx_.query(kOwnerRead, NamedParams{{"order_detail_id", id}});
    if (!owner) return std::move(owner).error();
    if (owner->empty()) return std::optional<int32_t>();
    auto number = owner->rows.front().at(0).as_int32();
    if (!number) return std::move(number).error();
    return std::optional<int32_t>(*number);
  }

  MysqlConnection& tx_;
  int32_t order_number_;
  std::unordered_set<int32_t> written_;
  std::unordered_map<int32_t, std::optional<int32_t>> known_;  // prefetched owners (none: free)
};

// The ids the order's lines get when nothing clashes, for IdClaims::prefetch.
std::vector<int32_t> expected_synthetic_ids(int32_t order_number, const std::vector<CapturedItem>& items) {
  std::vector<int32_t> ids;
  const std::vector<size_t> occurrence = line_occurrences(items);
  for (size_t i = 0; i < items.size(); ++i) {
    int32_t item_id = synthetic_order_detail_id(order_number, items[i], occurrence[i]);
    if (item_id < 0) ids.push_back(item_id);
    const std::vector<size_t> entry_occurrence = entry_occurrences(items[i].modifications);
    for (size_t e = 0; e < items[i].modifications.size(); ++e)
      ids.push_back(synthetic_entry_id(item_id, items[i].modifications[e], entry_occurrence[e]));
  }
  return ids;
}

// The orderdetailid text of a line that reads as a number but not as an exact 32-bit one (12.5,
// 99999999999): such a line is refused, since rounding or clamping would make it another line.
std::optional<std::string> inexact_line_id(const CapturedItem& item) {
  if (item.orderdetailid) return std::nullopt;
  auto raw = item.attrs.find(is_xml_source_item(item) ? "1" : "orderdetailid");
  if (raw == item.attrs.end() || !parse_int_text(raw->second)) return std::nullopt;
  return raw->second;
}

// The ids of the order's stored rows, in the order the server gives them.
Result<std::vector<int32_t>> stored_row_ids(MysqlConnection& db, int32_t order_number) {
  auto rows = db.query(kIdRead, NamedParams{{"order_number", order_number}});
  if (!rows) return std::move(rows).error();
  std::vector<int32_t> ids;
  for (const auto& cells : rows->rows) {
    auto id = cells.at(0).as_int32();
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  return ids;
}

SqlParams item_row_values(const OrderItemRow& row) {
  return {row.order_detail_id, row.order_number, row.parent_order_detail_id, row.item_level, row.source_sequence,
          row.menu_definition_id, row.menu_id, row.menu_name, row.parent_menu_name, row.quantity, row.unit_price,
          row.line_subtotal, row.line_tax, row.line_discount, row.is_deleted, row.option_level, row.raw_item_json};
}

}  // namespace

Status upsert_order_item_row(MysqlConnection& tx, const OrderItemRow& row) {
  RowBatch one(kItemRowsUpsert);
  one.add(item_row_values(row));
  return one.flush(tx);
}

Status upsert_detailed_order(CapturePoolSlot& orders_pool, const CapturedOrder& order, const DetailedSaveFacts& facts) {
  auto conn = orders_pool.connection();
  if (!conn) return std::move(conn).error();
  auto tx = MysqlTransaction::begin(**conn);
  if (!tx) return std::move(tx).error();
  MysqlConnection& db = tx->connection();

  const std::optional<int32_t> order_number = source_order_number(order);
  if (!order_number) {
    record_error("[PCAP] zarn_orders upsert skipped because ordernumber is missing");
    return ok_status();  // the transaction is dropped unused
  }
  const AttributeMap& attrs = order.attrs;
  const std::string attrs_json = attribute_json(attrs);

  NamedParams header{{"order_number", *order_number},
                     {"display_order_number", id_attribute(attrs, {"displayordernumber"})},
                     {"start_time_et", text_attribute(attrs, {"starttime"})},
                     {"order_type_code", text_attribute(attrs, {"ordertypecode"})},
                     {"order_type_label", text_attribute(attrs, {"ordertypename"})},
                     {"order_status_code", text_attribute(attrs, {"orderstatuscode"})},
                     {"subtotal", money_attribute(attrs, "subtotal")},
                     {"tax", money_attribute(attrs, "tax")},
                     {"discount_amount", money_attribute(attrs, "discountamount")},
                     {"total", money_attribute(attrs, "total")},
                     {"delivery_charge", money_attribute(attrs, "deliverycharge")},
                     {"misc_charge", money_attribute(attrs, "misccharge")},
                     {"item_count", int_attribute(attrs, {"itemcount"})},
                     {"source", "pcap_main"},
                     {"raw_summary_json", attrs_json}};
  if (auto done = db.execute(kOrderUpsert, header); !done) return std::move(done).error();

  NamedParams customer{{"order_number", *order_number},
                       {"customer_id", id_attribute(attrs, {"customerid"})},
                       {"web_customer_id", id_attribute(attrs, {"webcustomerid"})},
                       {"customer_type", text_attribute(attrs, {"customertype"})},
                       {"first_name", text_attribute(attrs, {"firstname"})},
                       {"last_name", text_attribute(attrs, {"lastname"})},
                       {"business_name", text_attribute(attrs, {"businessname"})},
                       {"phone_number", text_attribute(attrs, {"phonenumber", "phone"})},
                       {"email_address", text_attribute(attrs, {"emailaddress", "customeremail"})},
                       {"address1", text_attribute(attrs, {"address1", "addr1"})},
                       {"address2", text_attribute(attrs, {"address2", "addr2"})},
                       {"city", text_attribute(attrs, {"city"})},
                       {"state", text_attribute(attrs, {"state"})},
                       {"zip", text_attribute(attrs, {"zip"})},
                       {"direction1", text_attribute(attrs, {"direction1", "directions1"})},
                       {"direction2", text_attribute(attrs, {"direction2", "directions2"})},
                       {"notes", text_attribute(attrs, {"customernotes", "note1", "note2", "note3"})},
                       {"raw_customer_json", attrs_json}};
  if (auto done = db.execute(kCustomerUpsert, customer); !done) return std::move(done).error();

  // Rows already stored may account for the whole order; an incomplete capture then only updates
  // the rows of its lines that are stored already (a line written by the database monitor under
  // its POS id must not come back beside it under a synthetic one).
  auto coverage = db.query(kCoverageRead, NamedParams{{"order_number", *order_number}});
  if (!coverage) return std::move(coverage).error();
  double stored_quantity = 0;
  if (!coverage->empty()) {
    if (auto text = coverage->rows.front().at(0).as_text()) stored_quantity = parse_money(*text).value_or(0);
  }
  std::optional<double> expected;
  if (auto text = first_attribute(attrs, {"itemcount"})) expected = parse_money(*text);
  const bool update_only = !facts.capture_complete && expected && stored_quantity + 0.001 >= *expected;
  std::unordered_set<int32_t> stored;
  if (update_only) {
    auto ids = stored_row_ids(db, *order_number);
    if (!ids) return std::move(ids).error();
    stored.insert(ids->begin(), ids->end());
  }
  auto writes = [&](int32_t id) { return !update_only || stored.contains(id); };

  bool complete = facts.capture_complete;
  IdClaims ids(db, *order_number);
  if (auto done = ids.prefetch(expected_synthetic_ids(*order_number, order.items)); !done) return done;
  const std::vector<size_t> occurrence = line_occurrences(order.items);
  RowBatch item_rows(kItemRowsUpsert);
  CatalogRows catalog;
  int32_t sequence = 1;
  for (size_t item_index = 0; item_index < order.items.size(); ++item_index, ++sequence) {
    const CapturedItem& captured = order.items[item_index];
    if (auto bad_id = inexact_line_id(captured)) {
      record_error("[PCAP] Display order " + display_order_for_messages(order) + ": the line " + captured.menuname +
                   " has the orderdetailid " +
                   *bad_id + ", which is not a whole number in the 32-bit range; the line is not saved");
      complete = false;  // its stored rows, if any, must not be taken for stale ones
      sequence += static_cast<int32_t>(captured.modifications.size());
      continue;
    }
    auto item_id = ids.claim([&](uint32_t probe) {
      return synthetic_order_detail_id(*order_number, captured, occurrence[item_index], probe);
    });
    if (!item_id) return std::move(item_id).error();
    const std::vector<size_t> entry_occurrence = entry_occurrences(captured.modifications);
    std::vector<int32_t> entry_ids;
    for (size_t entry_index = 0; entry_index < captured.modifications.size(); ++entry_index) {
      auto entry_id = ids.claim([&](uint32_t probe) {
        return synthetic_entry_id(*item_id, captured.modifications[entry_index], entry_occurrence[entry_index], probe);
      });
      if (!entry_id) return std::move(entry_id).error();
      entry_ids.push_back(*entry_id);
    }
    if (!writes(*item_id)) {
      sequence += static_cast<int32_t>(entry_ids.size());
      continue;
    }

    CapturedItem item = captured;
    if (menu_name_reads_database(item)) {  // the look-ups see what this save wrote before
      if (auto done = catalog.flush(db); !done) return done;
      if (auto done = item_rows.flush(db); !done) return done;
    }
    auto name = resolve_menu_name(db, item);
    if (!name) return std::move(name).error();
    item.menuname = std::move(*name);
    add_catalog_rows(item, catalog);

    OrderItemRow row;
    row.order_detail_id = *item_id;
    row.order_number = *order_number;
    row.item_level = is_add_on_item(item) ? "add_on_item" : "item";
    row.source_sequence = sequence;
    row.menu_definition_id = item.menudefinitionid;
    row.menu_id = item.menuid;
    row.menu_name = item.menuname;
    row.quantity = parse_money(item.quantity);
    row.unit_price = dollars(parse_money_cents(item.price));
    row.line_subtotal = dollars(item_line_total_cents(item));
    row.line_tax = money_of_raw_attribute(item.attrs, "tax");
    row.line_discount = money_of_raw_attribute(item.attrs, "discountamount");
    if (auto it = item.attrs.find("isdeleted"); it != item.attrs.end()) row.is_deleted = it->second;
    row.option_level = item.optionlevel;
    row.raw_item_json = build_raw_item_json(item);
    item_rows.add(item_row_values(row));

    std::vector<JsonText> entry_json = modifier_json(item.modifications);
    for (size_t entry_index = 0; entry_index < item.modifications.size(); ++entry_index) {
      const CapturedModifier& entry = item.modifications[entry_index];
      ++sequence;
      if (!writes(entry_ids[entry_index])) continue;
      OrderItemRow line;
      line.order_detail_id = entry_ids[entry_index];
      line.order_number = *order_number;
      line.parent_order_detail_id = *item_id;
      line.item_level = entry.kind;
      line.source_sequence = sequence;
      line.menu_name = entry.description;
      line.parent_menu_name = item.menuname;
      line.quantity = static_cast<double>(entry.quantity);
      line.unit_price = dollars(parse_money_cents(entry.price));
      if (line.unit_price) line.line_subtotal = *line.quantity * *line.unit_price;
      line.raw_item_json = entry_json[entry_index].dump();
      item_rows.add(item_row_values(line));
    }
  }
  if (auto done = catalog.flush(db); !done) return done;
  if (auto done = item_rows.flush(db); !done) return done;

  if (complete) {
    auto stored_ids = stored_row_ids(db, *order_number);
    if (!stored_ids) return std::move(stored_ids).error();
    for (int32_t id : *stored_ids) {
      if (ids.written().contains(id)) continue;
      auto removed = db.execute(kRemoval, NamedParams{{"order_number", *order_number}, {"order_detail_id", id}});
      if (!removed) return std::move(removed).error();
    }
  }

  const std::string display = std::string(first_attribute(attrs, {"displayordernumber"}).value_or("unknown"));
  std::string message = "PCAP printed order " + display + " with " + std::to_string(order.items.size()) + " item row(s)";
  NamedParams journal{{"order_number", *order_number},
                      {"event_type", "pcap_upsert"},
                      {"message", message},
                      {"payload_json", facts.validation_json}};
  if (auto done = db.execute(kJournalInsert, journal); !done) return std::move(done).error();
  return tx->commit();
}

}  // namespace monitor
