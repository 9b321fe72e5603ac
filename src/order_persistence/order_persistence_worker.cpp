#include "order_persistence/order_persistence_worker.h"

#include <exception>
#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_pools.h"
#include "order_persistence/catalog_names.h"
#include "order_persistence/database_save_steps.h"
#include "pos_capture/capture_validation.h"

namespace monitor {

void order_persistence_worker(OrderReceiver receiver, std::shared_ptr<PendingCounter> pending, OrderPersister& persister) {
  while (true) {
    std::optional<CapturedOrder> order;
    try {
      order = receiver.receive();
    } catch (...) {
      record_error("[PCAP] Order persistence worker could not take the next order; trying again");
      continue;
    }
    if (!order) break;
    persister.persist(*order);
    receiver.finished();
    pending->fetch_sub(1);
  }
}

Result<CaptureState> start_order_persistence_worker(std::unique_ptr<OrderSaveSteps> steps, Clock& clock) {
  auto [sender, receiver] = make_order_queue();
  auto pending = std::make_shared<PendingCounter>(0);
  try {
    std::thread worker([receiver = std::move(receiver), pending, steps = std::move(steps), &clock]() mutable {
      set_current_thread_name(kOrderPersistenceThreadName);
      try {
        OrderPersister persister(*steps, clock);
        order_persistence_worker(std::move(receiver), std::move(pending), persister);
      } catch (...) {
        record_error("[PCAP] Order persistence worker stopped after an unexpected failure");
      }
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return Error::from_os(e.code().value());
  }
  return CaptureState(std::move(sender), std::move(pending), clock);
}

Result<CaptureState> start_order_persistence_worker() {
  CaptureJudgement judgement{[](const CapturedOrder& order) { return build_capture_validation(order); },
                             [](const CapturedOrder& order) { return is_capture_complete(order); }};
  auto steps = std::make_unique<DatabaseSaveSteps>(capture_delivery_pool(), capture_orders_pool(),
                                                   process_modifier_name_cache(), system_clock(), std::move(judgement));
  return start_order_persistence_worker(std::move(steps), system_clock());
}

}  // namespace monitor
