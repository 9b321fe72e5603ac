// A worker thread with the stop flag it shares with its owner. The owner sets the flag and waits
// for the thread; the thread body sets `failed` when it caught an unexpected failure.
#pragma once

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/result.h"

namespace monitor {

// Starts a thread running f(args...); the operating system's error when it cannot be started.
template <class F, class... Args>
Result<std::thread> start_thread(F&& f, Args&&... args) {
  try {
    return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    return Error::from_os(e.code().value());
  }
}

class WorkerThread {
 public:
  WorkerThread(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread thread,
               std::shared_ptr<std::atomic<bool>> failed)
      : stop_flag_(std::move(stop_flag)), thread_(std::move(thread)), failed_(std::move(failed)) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) = delete;
  WorkerThread(const WorkerThread&) = delete;
  ~WorkerThread() { stop_and_join(); }

  // Sets the stop flag and waits, without a time limit, for the thread. True when the thread
  // ended through an unexpected failure; false when it did not, or was already waited for.
  bool stop_and_join() {
    if (stop_flag_) stop_flag_->store(true);
    if (!thread_.joinable()) return false;
    thread_.join();
    return failed_ && failed_->load();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> failed_;
};

}  // namespace monitor
