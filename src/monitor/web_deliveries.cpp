// Web deliveries are not mirrored into the legacy delivery table yet: no completed web delivery is
// read, none is written and none is deactivated.
#include "monitor/web_deliveries.h"

namespace monitor {

Result<OrderHashSnapshot> poll_web_delivery_hashes(MirrorContext&, const LocalWindow&) { return OrderHashSnapshot{}; }

Result<OrderHashSnapshot> list_day_web_deliveries(MirrorContext&, BusinessDay) { return OrderHashSnapshot{}; }

Result<OrderNumberSet> upsert_web_delivery_addresses(MirrorContext&, std::span<const std::string>, const LocalWindow&,
                                                     BusinessDay) {
  return OrderNumberSet{};
}

Status refresh_removed_web_deliveries(MirrorContext&, std::span<const std::string>, OrderHashSnapshot& known,
                                      const OrderHashSnapshot& current, const LocalWindow&, BusinessDay, bool) {
  known = current;
  return ok_status();
}

}  // namespace monitor
