#include "monitor/mirror_context.h"

namespace monitor {

Result<OrderSyncReport> sync_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                    bool record_sync_events, const OrderHashSnapshot* hashes) {
  OrderSyncReport report = sync_detailed_orders(m.session, m.orders_pool, order_numbers, record_sync_events);
  if (Status settled = m.failures.settle(report, hashes); !settled) return std::move(settled).error();
  return report;
}

}  // namespace monitor
