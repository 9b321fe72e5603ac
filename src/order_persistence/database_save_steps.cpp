#include "order_persistence/database_save_steps.h"

#include "order_persistence/detailed_order.h"

namespace monitor {

DatabaseSaveSteps::DatabaseSaveSteps(CapturePoolSlot& delivery_pool, CapturePoolSlot& orders_pool,
                                     ModifierNameCache& names, Clock& clock, CaptureJudgement judgement)
    : delivery_(delivery_pool, clock), orders_pool_(orders_pool), names_(names), judgement_(std::move(judgement)) {}

Status DatabaseSaveSteps::save_delivery_address(const CapturedOrder& order) {
  auto saved = delivery_.save(order, judgement_.validation_json(order));
  if (!saved) return std::move(saved).error();
  return ok_status();
}

Status DatabaseSaveSteps::resolve_catalog_names(CapturedOrder& working_copy) {
  return monitor::resolve_catalog_names(orders_pool_, names_, working_copy);
}

Status DatabaseSaveSteps::upsert_detailed_order(const CapturedOrder& working_copy) {
  DetailedSaveFacts facts{judgement_.validation_json(working_copy), judgement_.is_complete(working_copy)};
  return monitor::upsert_detailed_order(orders_pool_, working_copy, facts);
}

}  // namespace monitor
