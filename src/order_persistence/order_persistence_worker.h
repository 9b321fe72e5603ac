// The order-persistence thread: takes the captured orders off the order queue one at a time, in
// queue order, saves each completely and then lowers the pending counter. It ends once the
// queue's sending side is gone and every order queued before has been handled; it is never
// joined.
#pragma once

#include <memory>

#include "common/clock.h"
#include "common/result.h"
#include "order_persistence/persist_order.h"
#include "pos_capture/capture_state.h"
#include "pos_capture/order_queue.h"

namespace monitor {

inline constexpr const char* kOrderPersistenceThreadName = "order-persistence";

// The thread's body.
void order_persistence_worker(OrderReceiver receiver, std::shared_ptr<PendingCounter> pending, OrderPersister& persister);

// Creates the order queue and the pending counter, starts the detached thread over the given
// steps and returns the capture state holding the sending side. Error: the thread could not be
// started (nothing then runs).
Result<CaptureState> start_order_persistence_worker(std::unique_ptr<OrderSaveSteps> steps, Clock& clock);

// The program's worker: the database steps over the two process-wide capture pools, the system
// clock and the program's modifier-name cache.
Result<CaptureState> start_order_persistence_worker();

}  // namespace monitor
