#include "monitor/legacy_delivery.h"

#include "db/legacy_table.h"

namespace monitor {

Status ensure_legacy_delivery_table(MysqlPool& monitoring_pool, BusinessDay day) {
  const LegacyTableName table = LegacyTableName::for_day(day);
  auto conn = monitoring_pool.acquire();
  if (!conn) return std::move(conn).error();
  for (std::string_view statement : {kLegacyMonitorCreate, kLegacyMonitorMigration}) {
    if (auto done = (*conn)->execute(table.sql(statement)); !done) return std::move(done).error();
  }
  for (std::string_view backfill : {kLegacyOwnerBackfill, kLegacyOrderNumberBackfill}) {
    if (auto done = (*conn)->execute(table.sql(backfill), {kLegacyMonitorOwner}); !done) return std::move(done).error();
  }
  return ok_status();
}

}  // namespace monitor
