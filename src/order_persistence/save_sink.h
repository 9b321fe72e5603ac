// The orders waiting for one part of their save (the delivery part or the detailed part), in
// their order of arrival, and the loop that saves them one at a time on a thread of its own. An
// outage or a slow server of one part so holds only that part's orders.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "order_persistence/persist_order.h"

namespace monitor {

class SaveSink {
 public:
  SaveSink(SavePart part, OrderSaveSteps& steps, Clock& clock);
  SaveSink(const SaveSink&) = delete;
  SaveSink& operator=(const SaveSink&) = delete;

  // Queues an order that needs this part; never blocks.
  void push(std::shared_ptr<OrderSave> save);
  // No further orders: run() returns once the queued ones are finished.
  void close();
  // Saves the queued orders in order, waiting for more until close(). Never throws.
  void run();

  // Orders queued or being saved.
  size_t waiting() const;

 private:
  SavePart part_;
  PartSaver saver_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<OrderSave>> queue_;  // the front one is being saved
  bool closed_ = false;
};

}  // namespace monitor
