#include "order_persistence/save_sink.h"

#include "diagnostics/error_log.h"

namespace monitor {

SaveSink::SaveSink(SavePart part, OrderSaveSteps& steps, Clock& clock) : part_(part), saver_(part, steps, clock) {}

void SaveSink::push(std::shared_ptr<OrderSave> save) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(save));
  }
  ready_.notify_one();
}

void SaveSink::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

size_t SaveSink::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void SaveSink::run() {
  while (true) {
    std::shared_ptr<OrderSave> save;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      save = queue_.front();  // stays queued (and counted) while it is saved
    }
    bool saved = saver_.save(*save, [this] { return waiting(); });
    {
      std::lock_guard lock(mu_);
      queue_.pop_front();
    }
    try {
      save->finish(part_, saved);
    } catch (...) {
      record_error("[PCAP] Unexpected failure while finishing a captured order");
    }
  }
}

}  // namespace monitor
