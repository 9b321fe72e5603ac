// The order-persistence threads. `order-persistence` takes the captured orders off the order queue
// in queue order and hands each to the parts it needs; `order-delivery` and `order-detailed` save
// those parts, each in arrival order and independently of the other, so an outage of one database
// holds neither the other part nor later orders of the other part. An order counts as pending
// until both its parts are finished. The threads end once the queue's sending side is gone and
// every order queued before has been handled; they are never joined.
#pragma once

#include <memory>

#include "common/clock.h"
#include "common/result.h"
#include "order_persistence/persist_order.h"
#include "order_persistence/save_sink.h"
#include "pos_capture/capture_state.h"
#include "pos_capture/order_queue.h"

namespace monitor {

inline constexpr const char* kOrderPersistenceThreadName = "order-persistence";
inline constexpr const char* kDeliverySaveThreadName = "order-delivery";
inline constexpr const char* kDetailedSaveThreadName = "order-detailed";

// The dispatching thread's body: returns when the queue is closed and empty (the sinks are not
// closed here).
void order_persistence_worker(OrderReceiver receiver, std::shared_ptr<PendingCounter> pending, SaveSink& delivery,
                              SaveSink& detailed);

// Creates the order queue and the pending counter, starts the three detached threads over the
// given steps and returns the capture state holding the sending side. Error: a thread could not
// be started (the threads already started then end at once).
Result<CaptureState> start_order_persistence_worker(std::unique_ptr<OrderSaveSteps> steps, Clock& clock);

// The program's worker: the database steps over the two process-wide capture pools, the system
// clock and the program's modifier-name cache.
Result<CaptureState> start_order_persistence_worker();

}  // namespace monitor
