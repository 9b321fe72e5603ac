#include "db/legacy_table.h"

#include <cstdio>

namespace monitor {

LegacyTableName LegacyTableName::for_day(BusinessDay day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u%02u%02d", static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                ((static_cast<int>(day.year()) % 100) + 100) % 100);
  return LegacyTableName(buf);
}

Result<LegacyTableName> LegacyTableName::from_stamp(std::string_view stamp) {
  bool ok = stamp.size() == 6;
  for (char c : stamp) ok = ok && c >= '0' && c <= '9';
  if (!ok) return Error("legacy delivery table name must be six ASCII digits");
  return LegacyTableName(std::string(stamp));
}

std::string LegacyTableName::sql(std::string_view statement_template) const {
  constexpr std::string_view placeholder = "{table}";
  std::string out;
  out.reserve(statement_template.size() + 8);
  size_t pos = 0;
  while (true) {
    size_t at = statement_template.find(placeholder, pos);
    if (at == std::string_view::npos) break;
    out.append(statement_template.substr(pos, at - pos));
    out += quoted();
    pos = at + placeholder.size();
  }
  out.append(statement_template.substr(pos));
  return out;
}

}  // namespace monitor
