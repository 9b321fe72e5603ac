#include "order_persistence/order_persistence_worker.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_pools.h"
#include "order_persistence/catalog_names.h"
#include "order_persistence/database_save_steps.h"
#include "pos_capture/capture_validation.h"

namespace monitor {
namespace {

// What the three threads share; the steps go away with the last thread.
struct Workers {
  Workers(std::unique_ptr<OrderSaveSteps> s, Clock& clock)
      : steps(std::move(s)), delivery(SavePart::delivery, *steps, clock), detailed(SavePart::detailed, *steps, clock) {}
  std::unique_ptr<OrderSaveSteps> steps;
  SaveSink delivery;
  SaveSink detailed;
  void close() {
    delivery.close();
    detailed.close();
  }
};

void start_thread(const char* name, std::function<void()> body) {
  std::thread thread([name, body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      record_error("[PCAP] Order persistence worker stopped after an unexpected failure");
    }
  });
  thread.detach();
}

}  // namespace

void order_persistence_worker(OrderReceiver receiver, std::shared_ptr<PendingCounter> pending, SaveSink& delivery,
                              SaveSink& detailed) {
  while (true) {
    std::optional<CapturedOrder> order;
    try {
      order = receiver.receive();
    } catch (...) {
      record_error("[PCAP] Order persistence worker could not take the next order; trying again");
      continue;
    }
    if (!order) break;
    // The order's charge on the capture budget stays until both its parts are finished.
    std::function<void()> release_charge = receiver.keep_charge();
    std::shared_ptr<OrderSave> save;
    try {
      save = std::make_shared<OrderSave>(std::move(*order), [pending, release_charge] {
        release_charge();
        pending->fetch_sub(1);
      });
    } catch (...) {
      record_error("[PCAP] Unexpected failure while saving a captured order");
      release_charge();
      pending->fetch_sub(1);
      continue;
    }
    if (save->needs(SavePart::delivery)) delivery.push(save);
    if (save->needs(SavePart::detailed)) detailed.push(save);
  }
}

Result<CaptureState> start_order_persistence_worker(std::unique_ptr<OrderSaveSteps> steps, Clock& clock) {
  auto [sender, receiver] = make_order_queue();
  auto pending = std::make_shared<PendingCounter>(0);
  auto workers = std::make_shared<Workers>(std::move(steps), clock);
  try {
    start_thread(kDeliverySaveThreadName, [workers] { workers->delivery.run(); });
  } catch (const std::system_error& e) {
    return Error::from_os(e.code().value());
  }
  try {
    start_thread(kDetailedSaveThreadName, [workers] { workers->detailed.run(); });
    start_thread(kOrderPersistenceThreadName, [workers, pending, receiver = std::make_shared<OrderReceiver>(std::move(receiver))] {
      struct CloseSinks {
        Workers& w;
        ~CloseSinks() { w.close(); }
      } close_sinks{*workers};
      order_persistence_worker(std::move(*receiver), pending, workers->delivery, workers->detailed);
    });
  } catch (const std::system_error& e) {
    workers->close();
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
