// The program's save steps: the delivery writer on the delivery pool, the catalog pre-pass and the
// detailed upsert on the orders pool.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "order_persistence/capture_pools.h"
#include "order_persistence/catalog_names.h"
#include "order_persistence/delivery_address.h"
#include "order_persistence/persist_order.h"

namespace monitor {

// What the writers store about a capture: its validation text (legacy payload and journal
// payload) and whether it holds the whole order (which allows stale rows to be removed).
struct CaptureJudgement {
  std::function<std::string(const CapturedOrder&)> validation_json;
  std::function<bool(const CapturedOrder&)> is_complete;
};

class DatabaseSaveSteps final : public OrderSaveSteps {
 public:
  DatabaseSaveSteps(CapturePoolSlot& delivery_pool, CapturePoolSlot& orders_pool, ModifierNameCache& names,
                    Clock& clock, CaptureJudgement judgement);

  Status save_delivery_address(const CapturedOrder& order) override;
  Status resolve_catalog_names(CapturedOrder& working_copy) override;
  Status upsert_detailed_order(const CapturedOrder& working_copy) override;

 private:
  DeliveryAddressWriter delivery_;
  CapturePoolSlot& orders_pool_;
  ModifierNameCache& names_;
  CaptureJudgement judgement_;
};

}  // namespace monitor
