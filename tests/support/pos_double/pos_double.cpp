#include "support/pos_double/pos_double.h"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "common/text.h"
#include "support/pos_double/pos_statements.h"

namespace monitor::testing {
namespace {

using namespace pos_text;

class VectorRows final : public MssqlRows {
 public:
  VectorRows(std::vector<MssqlRow> rows, std::optional<PosFault> fault)
      : rows_(std::move(rows)), fault_(std::move(fault)) {}
  Result<bool> next(MssqlRow& row) override {
    if (fault_ && fault_->after_rows && next_ == *fault_->after_rows) return fault_->error;
    if (next_ == rows_.size()) return false;
    row = std::move(rows_[next_++]);
    return true;
  }

 private:
  std::vector<MssqlRow> rows_;
  std::optional<PosFault> fault_;
  std::size_t next_ = 0;
};

MssqlCell cell(const std::optional<std::int32_t>& v) { return v ? MssqlCell(std::int64_t{*v}) : MssqlCell(); }
MssqlCell cell(const std::optional<std::string>& v) { return v ? MssqlCell(*v) : MssqlCell(); }
MssqlCell cell(const std::optional<double>& v) { return v ? MssqlCell(*v) : MssqlCell(); }
MssqlCell text_or_empty(const std::optional<std::string>& v) { return MssqlCell(v.value_or("")); }

// SQL Server's LTRIM(RTRIM(x)) removes spaces only.
std::string trim_spaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// CONVERT(varchar(30), CONVERT(decimal(18, 2), x)).
std::string decimal2(double v) {
  const long long cents = std::llround(v * 100.0);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                std::llabs(cents) % 100);
  return buf;
}
MssqlCell decimal_cell(const std::optional<double>& v) { return v ? MssqlCell(decimal2(*v)) : MssqlCell(); }

// "YYYY-MM-DD HH:MM:SS.mmm".
template <class Duration>
std::string millis_text(date::local_time<Duration> t) {
  const auto seconds = date::floor<std::chrono::seconds>(t);
  const auto ms = date::floor<std::chrono::milliseconds>(t) - seconds;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms.count()));
  return date::format("%Y-%m-%d %H:%M:%S", seconds) + fraction;
}

// ORDER BY x ASC: NULL first.
bool null_first_less(const std::optional<std::int32_t>& a, const std::optional<std::int32_t>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

// CONVERT(varchar(23), t, 121).
std::string style121(UtcTime t) { return millis_text(date::local_time<UtcTime::duration>(t.time_since_epoch())); }

const date::time_zone* eastern() {
  static const date::time_zone* zone = date::locate_zone("America/New_York");
  return zone;
}

// FORMAT(t AT TIME ZONE 'UTC' AT TIME ZONE 'Eastern Standard Time', 'yyyy-MM-dd HH:mm:ss.fff zzz').
std::string eastern_text(UtcTime t) {
  const auto info = eastern()->get_info(t);
  const auto local = date::local_time<UtcTime::duration>((t + info.offset).time_since_epoch());
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
  char zone[40];
  std::snprintf(zone, sizeof zone, " %c%02lld:%02lld", minutes < 0 ? '-' : '+', std::llabs(minutes) / 60,
                std::llabs(minutes) % 60);
  return millis_text(local) + zone;
}

// A store-time value AT TIME ZONE 'Eastern Standard Time' AT TIME ZONE 'UTC' (the earlier offset in
// the repeated hour).
UtcTime eastern_to_sys(LocalTime t) { return eastern()->to_sys(t, date::choose::earliest); }

std::string hash_text(const MssqlCell& c) {
  if (std::holds_alternative<std::monostate>(c)) return "n";
  if (const auto* i = std::get_if<std::int64_t>(&c)) return "i" + std::to_string(*i);
  if (const auto* d = std::get_if<double>(&c)) return "d" + decimal2(*d);
  return "s" + std::get<std::string>(c);
}

std::optional<std::int32_t> aggregate(const std::vector<std::int32_t>& hashes) {
  if (hashes.empty()) return std::nullopt;
  std::uint32_t x = 0;
  for (auto h : hashes) x ^= static_cast<std::uint32_t>(h);
  return static_cast<std::int32_t>(x);
}

std::optional<std::int64_t> int_param(std::span<const MssqlParam> params, std::size_t i) {
  if (i >= params.size()) return std::nullopt;
  if (const auto* v = std::get_if<std::int32_t>(&params[i])) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&params[i])) return *v;
  return std::nullopt;
}
const std::string* text_param(std::span<const MssqlParam> params, std::size_t i) {
  return i < params.size() ? std::get_if<std::string>(&params[i]) : nullptr;
}
const SqlDateTime* time_param(std::span<const MssqlParam> params, std::size_t i) {
  return i < params.size() ? std::get_if<SqlDateTime>(&params[i]) : nullptr;
}

Error bad_params() { return Error("The parameterized query expects parameters which were not supplied."); }

bool in_window(const std::optional<UtcTime>& t, const SqlDateTime& start, const SqlDateTime& end) {
  return t && *t >= *start.to_utc() && *t < *end.to_utc();
}

bool in_local_window(const std::optional<LocalTime>& t, const SqlDateTime& start, const SqlDateTime& end) {
  return t && *t >= *start.to_local() && *t < *end.to_local();
}

// displayOrderNumber > 1 AND type "7" AND status "4" (trimmed of spaces).
bool is_completed_web_delivery(const PosOrder& o) {
  std::optional<double> display;
  if (const auto* i = std::get_if<std::int64_t>(&o.displayOrderNumber)) display = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&o.displayOrderNumber)) display = *d;
  return display && *display > 1 && trim_spaces(o.orderTypeCode.value_or("")) == "7" &&
         trim_spaces(o.orderStatusCode.value_or("")) == "4";
}

MssqlRow row_of(std::vector<MssqlCell> cells) { return MssqlRow{std::move(cells)}; }

// The columns of one OrderSummary row by name, as SQL Server compares names (ignoring case).
Result<MssqlCell> order_column(const PosOrder& o, std::string_view name) {
  auto is = [&](std::string_view n) { return iequals_ascii(n, name); };
  if (is("orderNumber")) return cell(o.orderNumber);
  if (is("displayOrderNumber")) return o.displayOrderNumber;
  if (is("startTime")) return o.startTime ? MssqlCell(style121(*o.startTime)) : MssqlCell();
  if (is("promisedDateTime")) {
    return o.promisedDateTime ? MssqlCell(millis_text(*o.promisedDateTime)) : MssqlCell();
  }
  if (is("orderTypeCode")) return cell(o.orderTypeCode);
  if (is("orderStatusCode")) return cell(o.orderStatusCode);
  if (is("subtotal")) return cell(o.subtotal);
  if (is("tax")) return cell(o.tax);
  if (is("discountAmount")) return cell(o.discountAmount);
  if (is("total")) return cell(o.total);
  if (is("deliveryCharge")) return cell(o.deliveryCharge);
  if (is("miscCharge")) return cell(o.miscCharge);
  if (is("itemCount")) return o.itemCount;
  for (const auto& [extra_name, value] : o.extra) {
    if (is(extra_name)) return value;
  }
  return Error("Invalid column name '" + std::string(name) + "'.");
}

std::vector<MssqlCell> all_order_columns(const PosOrder& o) {
  std::vector<MssqlCell> values;
  for (std::string_view name :
       {"orderNumber", "displayOrderNumber", "startTime", "promisedDateTime", "orderTypeCode", "orderStatusCode",
        "subtotal", "tax", "discountAmount", "total", "deliveryCharge", "miscCharge", "itemCount"}) {
    values.push_back(*order_column(o, name));
  }
  for (const auto& entry : o.extra) values.push_back(entry.second);
  return values;
}

// Reads "*" or "os.[a], os.[b]" ("]]" inside a name stands for "]"); none when the text is neither.
std::optional<std::vector<std::string>> parse_column_list(std::string_view inner, bool& star) {
  star = inner == "*";
  std::vector<std::string> names;
  if (star) return names;
  std::size_t pos = 0;
  while (true) {
    if (inner.substr(pos, 4) != "os.[") return std::nullopt;
    pos += 4;
    std::string name;
    while (true) {
      if (pos >= inner.size()) return std::nullopt;
      if (inner[pos] == ']') {
        if (pos + 1 < inner.size() && inner[pos + 1] == ']') {
          name.push_back(']');
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      name.push_back(inner[pos++]);
    }
    names.push_back(std::move(name));
    if (pos == inner.size()) return names;
    if (inner.substr(pos, 2) != ", ") return std::nullopt;
    pos += 2;
  }
}

// Customers and details grouped by order, for the apply clauses.
struct OrderIndex {
  std::unordered_map<std::int32_t, std::vector<const PosCustomer*>> customers;
  std::unordered_map<std::int32_t, std::vector<const PosDetail*>> details;
  explicit OrderIndex(const PosData& d) {
    for (const auto& c : d.customers) customers[c.orderNumber].push_back(&c);
    for (const auto& l : d.details) details[l.orderNumber].push_back(&l);
  }
};

std::vector<MssqlCell> apply_values(const PosOrder& o, const OrderIndex& index) {
  std::vector<std::int32_t> customer_hashes, detail_hashes;
  if (o.orderNumber) {
    if (auto it = index.customers.find(*o.orderNumber); it != index.customers.end()) {
      for (const PosCustomer* c : it->second) {
        customer_hashes.push_back(pos_checksum(
            {cell(c->customerId), text_or_empty(c->firstName), text_or_empty(c->lastName),
             text_or_empty(c->BusinessName), text_or_empty(c->PhoneNumber), text_or_empty(c->Address1),
             text_or_empty(c->Address2), text_or_empty(c->City), text_or_empty(c->State), text_or_empty(c->Zip)}));
      }
    }
    if (auto it = index.details.find(*o.orderNumber); it != index.details.end()) {
      for (const PosDetail* l : it->second) {
        detail_hashes.push_back(
            pos_checksum({cell(l->orderDetailId), cell(l->masterOrderDetailId), cell(l->menuDefinitionId),
                          text_or_empty(l->displayName), cell(l->quantity), cell(l->price), cell(l->subtotal),
                          text_or_empty(l->isDeleted)}));
      }
    }
  }
  return {std::int64_t(customer_hashes.size()), std::int64_t(aggregate(customer_hashes).value_or(0)),
          std::int64_t(detail_hashes.size()), std::int64_t(aggregate(detail_hashes).value_or(0))};
}

struct Answer {
  PosStatement kind;
  std::function<Result<std::vector<MssqlRow>>(const PosData&, std::span<const MssqlParam>)> rows;
};

Result<std::vector<MssqlRow>> checksum_poll(const PosData& d, std::span<const MssqlParam> params, bool star,
                                            const std::vector<std::string>& names, bool aggregate_only) {
  const SqlDateTime* start = time_param(params, 0);
  const SqlDateTime* end = time_param(params, 1);
  if (!start || !end || params.size() != 2) return bad_params();
  const OrderIndex index(d);
  std::vector<MssqlRow> rows;
  std::vector<std::int32_t> hashes;
  for (const auto& o : d.orders) {
    if (!in_window(o.startTime, *start, *end)) continue;
    std::vector<MssqlCell> inner;
    if (star) {
      inner = all_order_columns(o);
    } else {
      for (const auto& name : names) {
        auto v = order_column(o, name);
        if (!v) return std::move(v).error();
        inner.push_back(std::move(*v));
      }
    }
    std::vector<MssqlCell> outer = {std::int64_t{pos_checksum(inner)}};
    for (auto& v : apply_values(o, index)) outer.push_back(std::move(v));
    const std::int32_t hash = pos_checksum(outer);
    hashes.push_back(hash);
    if (!aggregate_only) rows.push_back(row_of({cell(o.orderNumber), std::int64_t{hash}}));
  }
  if (aggregate_only) {
    auto agg = aggregate(hashes);
    rows.push_back(row_of({std::int64_t(hashes.size()), agg ? MssqlCell(std::int64_t{*agg}) : MssqlCell()}));
  }
  return rows;
}

// Rows of one order ordered by startTime DESC (NULL last).
std::vector<const PosOrder*> orders_numbered(const PosData& d, std::int64_t number) {
  std::vector<const PosOrder*> found;
  for (const auto& o : d.orders) {
    if (o.orderNumber && *o.orderNumber == number) found.push_back(&o);
  }
  return found;
}

Result<std::vector<MssqlRow>> status_rows(const PosData& d, std::span<const MssqlParam> params) {
  auto number = int_param(params, 0);
  if (!number || params.size() != 1) return bad_params();
  auto found = orders_numbered(d, *number);
  std::stable_sort(found.begin(), found.end(), [](const PosOrder* a, const PosOrder* b) {
    if (!a->startTime || !b->startTime) return a->startTime.has_value() && !b->startTime.has_value();
    return *a->startTime > *b->startTime;
  });
  if (found.empty()) return std::vector<MssqlRow>{};
  return std::vector<MssqlRow>{row_of({trim_spaces(found.front()->orderStatusCode.value_or(""))})};
}

const PosCustomer* chosen_customer(const PosData& d, std::int32_t number) {
  const PosCustomer* best = nullptr;
  auto rank = [](const PosCustomer* c) { return trim_spaces(c->Address1.value_or("")).empty() ? 1 : 0; };
  for (const auto& c : d.customers) {
    if (c.orderNumber != number) continue;
    if (!best || rank(&c) < rank(best) ||
        (rank(&c) == rank(best) && c.customerId.value_or(INT32_MIN) > best->customerId.value_or(INT32_MIN))) {
      best = &c;
    }
  }
  return best;
}

Result<std::vector<MssqlRow>> summary_rows(const PosData& d, std::span<const MssqlParam> params) {
  auto number = int_param(params, 0);
  const std::string* status = text_param(params, 1);
  if (!number || !status || params.size() != 2) return bad_params();
  for (const PosOrder* o : orders_numbered(d, *number)) {
    if (trim_spaces(o->orderStatusCode.value_or("")) != *status) continue;
    const PosCustomer* c = chosen_customer(d, *o->orderNumber);
    auto customer_text = [&](const std::optional<std::string> PosCustomer::*field) {
      return MssqlCell(c ? (c->*field).value_or("") : std::string());
    };
    std::int64_t detail_count = 0;
    for (const auto& l : d.details) detail_count += l.orderNumber == *o->orderNumber;
    return std::vector<MssqlRow>{
        row_of({cell(o->orderNumber),
                o->displayOrderNumber,
                o->startTime ? MssqlCell(style121(*o->startTime)) : MssqlCell(),
                o->startTime ? MssqlCell(eastern_text(*o->startTime)) : MssqlCell(),
                trim_spaces(o->orderTypeCode.value_or("")),
                trim_spaces(o->orderStatusCode.value_or("")),
                decimal2(o->subtotal.value_or(0)),
                decimal2(o->tax.value_or(0)),
                decimal2(o->discountAmount.value_or(0)),
                decimal2(o->total.value_or(0)),
                decimal2(o->deliveryCharge.value_or(0)),
                decimal2(o->miscCharge.value_or(0)),
                o->itemCount,
                c ? cell(c->customerId) : MssqlCell(),
                customer_text(&PosCustomer::firstName),
                customer_text(&PosCustomer::lastName),
                customer_text(&PosCustomer::BusinessName),
                customer_text(&PosCustomer::PhoneNumber),
                customer_text(&PosCustomer::Address1),
                customer_text(&PosCustomer::Address2),
                customer_text(&PosCustomer::City),
                customer_text(&PosCustomer::State),
                customer_text(&PosCustomer::Zip),
                o->promisedDateTime ? MssqlCell(style121(eastern_to_sys(*o->promisedDateTime))) : MssqlCell(),
                detail_count})};
  }
  return std::vector<MssqlRow>{};
}

const PosMenuDefinition* newest_definition(const PosData& d, std::optional<std::int32_t> id) {
  const PosMenuDefinition* best = nullptr;
  for (const auto& def : d.definitions) {
    if (!id || def.menuDefinitionId != id) continue;
    if (!best || def.WebmenuDefinitionId > best->WebmenuDefinitionId) best = &def;
  }
  return best;
}

const PosMenu* newest_menu(const PosData& d, std::optional<std::int32_t> id) {
  const PosMenu* best = nullptr;
  for (const auto& m : d.menus) {
    if (!id || m.menuId != *id) continue;
    if (!best || m.WebmenuId > best->WebmenuId) best = &m;
  }
  return best;
}

std::optional<std::string> nonblank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim_spaces(*s);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

Result<std::vector<MssqlRow>> detail_rows(const PosData& d, std::span<const MssqlParam> params) {
  auto number = int_param(params, 0);
  if (!number || params.size() != 1) return bad_params();
  std::vector<const PosDetail*> lines;
  for (const auto& l : d.details) {
    if (l.orderNumber == *number) lines.push_back(&l);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const PosDetail* a, const PosDetail* b) {
    return null_first_less(a->orderDetailId, b->orderDetailId);
  });
  std::vector<MssqlRow> rows;
  for (const PosDetail* l : lines) {
    const PosMenuDefinition* def = newest_definition(d, l->menuDefinitionId);
    const std::optional<std::int32_t> menu_id = def ? def->menuId : std::nullopt;
    const PosMenu* menu = newest_menu(d, menu_id);
    std::optional<std::string> name = nonblank(l->displayName);
    if (!name && menu) name = nonblank(menu->MenuWebName);
    if (!name && menu) name = nonblank(menu->menuName);
    if (!name) name = "MenuDefinition " + (l->menuDefinitionId ? std::to_string(*l->menuDefinitionId) : std::string());
    std::optional<double> line_total = l->subtotal;
    if (!line_total && l->quantity && l->price) line_total = *l->quantity * *l->price;
    rows.push_back(row_of({cell(l->orderDetailId), cell(l->masterOrderDetailId), cell(l->menuDefinitionId),
                           cell(menu_id), *name, decimal_cell(l->quantity), decimal_cell(l->price),
                           decimal_cell(line_total), l->isDeleted.value_or("")}));
  }
  return rows;
}

Result<std::vector<MssqlRow>> catalog_rows(const PosData& d, std::span<const MssqlParam> params) {
  if (!params.empty()) return bad_params();
  std::vector<const PosMenuDefinition*> latest;
  for (const auto& def : d.definitions) {
    bool newest = true;
    for (const auto& other : d.definitions) {
      if (&other != &def && other.menuDefinitionId == def.menuDefinitionId &&
          (other.WebmenuDefinitionId > def.WebmenuDefinitionId ||
           (other.WebmenuDefinitionId == def.WebmenuDefinitionId && &other < &def))) {
        newest = false;
      }
    }
    if (newest) latest.push_back(&def);
  }
  std::stable_sort(latest.begin(), latest.end(), [](const PosMenuDefinition* a, const PosMenuDefinition* b) {
    return null_first_less(a->menuDefinitionId, b->menuDefinitionId);
  });
  std::vector<MssqlRow> rows;
  for (const PosMenuDefinition* def : latest) {
    const PosMenu* m = newest_menu(d, def->menuId);
    auto menu_text = [&](const std::optional<std::string> PosMenu::*field) {
      return MssqlCell(m ? (m->*field).value_or("") : std::string());
    };
    rows.push_back(
        row_of({cell(def->menuDefinitionId), cell(def->menuId), menu_text(&PosMenu::MenuWebName),
                menu_text(&PosMenu::menuName), menu_text(&PosMenu::menuNameForeign), decimal2(def->price.value_or(0)),
                def->isDisabled.value_or(""), def->isDeleted.value_or(""), menu_text(&PosMenu::isDeleted)}));
  }
  return rows;
}

Result<std::vector<MssqlRow>> web_hash_rows(const PosData& d, std::span<const MssqlParam> params) {
  const SqlDateTime* start = time_param(params, 0);
  const SqlDateTime* end = time_param(params, 1);
  if (!start || !end || params.size() != 2) return bad_params();
  const OrderIndex index(d);
  std::vector<MssqlRow> rows;
  for (const auto& o : d.orders) {
    if (!in_local_window(o.promisedDateTime, *start, *end) || !is_completed_web_delivery(o)) continue;
    std::vector<MssqlCell> values;
    for (std::string_view name :
         {"displayOrderNumber", "startTime", "promisedDateTime", "orderTypeCode", "orderStatusCode", "subtotal", "tax",
          "discountAmount", "total", "deliveryCharge", "miscCharge", "itemCount"}) {
      values.push_back(*order_column(o, name));
    }
    for (auto& v : apply_values(o, index)) values.push_back(std::move(v));
    rows.push_back(row_of({cell(o.orderNumber), std::int64_t{pos_checksum(values)}}));
  }
  return rows;
}

Result<std::vector<MssqlRow>> web_eligibility_rows(const PosData& d, std::span<const MssqlParam> params) {
  auto number = int_param(params, 0);
  const SqlDateTime* start = time_param(params, 1);
  const SqlDateTime* end = time_param(params, 2);
  if (!number || !start || !end || params.size() != 3) return bad_params();
  for (const PosOrder* o : orders_numbered(d, *number)) {
    if (in_local_window(o->promisedDateTime, *start, *end) && is_completed_web_delivery(*o)) {
      return std::vector<MssqlRow>{row_of({o->displayOrderNumber})};
    }
  }
  return std::vector<MssqlRow>{};
}

Result<std::vector<MssqlRow>> web_address_rows(const PosData& d, std::span<const MssqlParam> params) {
  auto number = int_param(params, 0);
  if (!number || params.size() != 1) return bad_params();
  const PosCustomer* c = chosen_customer(d, static_cast<std::int32_t>(*number));
  if (!c) return std::vector<MssqlRow>{};
  return std::vector<MssqlRow>{
      row_of({cell(c->Address1), cell(c->Address2), cell(c->City), cell(c->State), cell(c->Zip)})};
}

Result<std::vector<MssqlRow>> probe_rows(const PosData& d, std::span<const MssqlParam> params) {
  if (!params.empty()) return bad_params();
  std::vector<MssqlRow> rows;
  for (const auto& c : d.columns) rows.push_back(row_of({cell(c.name), cell(c.type)}));
  return rows;
}

// Which statement a text is, with its answer.
std::optional<Answer> recognise(std::string_view sql) {
  if (sql == kProbe) return Answer{PosStatement::probe, probe_rows};
  if (sql == kStatus) return Answer{PosStatement::status, status_rows};
  if (sql == kSummary) return Answer{PosStatement::summary, summary_rows};
  if (sql == kDetails) return Answer{PosStatement::details, detail_rows};
  if (sql == kCatalog) return Answer{PosStatement::catalog, catalog_rows};
  if (sql == std::string(kWebHashesHead) + std::string(kApply) + std::string(kWebHashesWindow) +
                 std::string(kCompletedWebDelivery)) {
    return Answer{PosStatement::web_hashes, web_hash_rows};
  }
  if (sql == std::string(kWebEligibilityHead) + std::string(kCompletedWebDelivery)) {
    return Answer{PosStatement::web_eligibility, web_eligibility_rows};
  }
  if (sql == kWebAddress) return Answer{PosStatement::web_address, web_address_rows};
  for (bool aggregate_only : {false, true}) {
    const std::string_view prefix = aggregate_only ? kAggregatePrefix : kRowHashPrefix;
    const std::string tail = std::string(kExpressionTail) +
                             std::string(aggregate_only ? kAggregateTail : kRowHashTail) + std::string(kApply) +
                             std::string(kStartWindow);
    if (!sql.starts_with(prefix) || !sql.ends_with(tail) || sql.size() < prefix.size() + tail.size()) continue;
    bool star = false;
    auto names = parse_column_list(sql.substr(prefix.size(), sql.size() - prefix.size() - tail.size()), star);
    if (!names) return std::nullopt;
    return Answer{aggregate_only ? PosStatement::aggregate : PosStatement::row_hashes,
                  [star, names = *names, aggregate_only](const PosData& d, std::span<const MssqlParam> p) {
                    return checksum_poll(d, p, star, names, aggregate_only);
                  }};
  }
  return std::nullopt;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

const char* statement_name(PosStatement kind) {
  switch (kind) {
    case PosStatement::probe:
      return "probe";
    case PosStatement::aggregate:
      return "aggregate";
    case PosStatement::row_hashes:
      return "row_hashes";
    case PosStatement::status:
      return "status";
    case PosStatement::summary:
      return "summary";
    case PosStatement::details:
      return "details";
    case PosStatement::catalog:
      return "catalog";
    case PosStatement::web_hashes:
      return "web_hashes";
    case PosStatement::web_eligibility:
      return "web_eligibility";
    case PosStatement::web_address:
      return "web_address";
  }
  return "?";
}

std::int32_t pos_checksum(const std::vector<MssqlCell>& values) {
  std::uint32_t h = 2166136261u;
  for (const auto& v : values) {
    for (unsigned char c : hash_text(v) + '\x1f') {
      h ^= c;
      h *= 16777619u;
    }
  }
  return static_cast<std::int32_t>(h);
}

std::vector<PosColumn> PosData::default_columns() {
  return {{"orderNumber", "int"},
          {"displayOrderNumber", "int"},
          {"startTime", "datetime"},
          {"promisedDateTime", "datetime"},
          {"orderTypeCode", "varchar"},
          {"orderStatusCode", "varchar"},
          {"subtotal", "money"},
          {"tax", "money"},
          {"discountAmount", "money"},
          {"total", "money"},
          {"deliveryCharge", "money"},
          {"miscCharge", "money"},
          {"itemCount", "int"},
          {"rowversion", "timestamp"},
          {"lastUpdatedDateTime", "datetime"},
          {"notes", "text"}};
}

PosOrder* PosData::order(std::int32_t number) {
  for (auto& o : orders) {
    if (o.orderNumber == number) return &o;
  }
  return nullptr;
}

void PosData::erase_order(std::int32_t number) {
  std::erase_if(orders, [&](const PosOrder& o) { return o.orderNumber == number; });
  std::erase_if(customers, [&](const PosCustomer& c) { return c.orderNumber == number; });
  std::erase_if(details, [&](const PosDetail& l) { return l.orderNumber == number; });
}

std::unique_ptr<MssqlSession> PosDouble::shared_session() {
  class Shared final : public MssqlSession {
   public:
    explicit Shared(PosDouble& pos) : pos_(pos) {}
    Result<std::unique_ptr<MssqlRows>> execute(std::string_view sql, std::span<const MssqlParam> params) override {
      return pos_.execute(sql, params);
    }

   private:
    PosDouble& pos_;
  };
  return std::make_unique<Shared>(*this);
}

void PosDouble::fail_statement(std::size_t n, PosFault fault) {
  Hook previous = std::move(hook_);
  hook_ = [n, fault = std::move(fault), previous = std::move(previous)](const PosCall& call,
                                                                        PosData& data) -> std::optional<PosFault> {
    if (call.index == n) return fault;
    return previous ? previous(call, data) : std::nullopt;
  };
}

std::size_t PosDouble::count(PosStatement kind) const {
  return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), kind));
}

Result<std::unique_ptr<MssqlRows>> PosDouble::execute(std::string_view sql, std::span<const MssqlParam> params) {
  auto answer = recognise(sql);
  if (!answer) return Error("Incorrect syntax: the POS double does not know this statement: " + std::string(sql));
  PosCall call{answer->kind, ++executed_, std::vector<MssqlParam>(params.begin(), params.end())};
  log_.push_back(call.kind);
  std::optional<PosFault> fault;
  if (hook_) fault = hook_(call, data_);
  if (fault && !fault->after_rows) return fault->error;
  const auto cpu_before = thread_cpu_time();
  auto rows = answer->rows(data_, params);
  answer_cpu_ += thread_cpu_time() - cpu_before;
  if (!rows) return std::move(rows).error();
  if (rows_hook_) rows_hook_(call, *rows);
  return std::unique_ptr<MssqlRows>(std::make_unique<VectorRows>(std::move(*rows), std::move(fault)));
}

}  // namespace monitor::testing
