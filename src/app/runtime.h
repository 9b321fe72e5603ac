// The asynchronous runtime: an Asio io_context served by worker threads. The database monitor task
// runs on it; the main task waits on its timer.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "common/clock.h"
#include "common/result.h"

namespace monitor {

class Runtime {
 public:
  // threads 0: one per processor (at least one). The error is the system's when a thread cannot
  // be started.
  static Result<std::unique_ptr<Runtime>> build(unsigned threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the runtime and waits for its threads.
  ~Runtime();

  asio::io_context& context() { return io_; }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

  // At the end of the process: stops the runtime, which cancels the tasks where they wait, and
  // lets its threads go without waiting for them. The object must then outlive the process.
  void stop_for_exit();

 private:
  Runtime();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The system clock whose waits are timer waits of the runtime.
class RuntimeClock final : public Clock {
 public:
  explicit RuntimeClock(Runtime& runtime) : runtime_(runtime) {}
  Utc utc_now() override { return std::chrono::system_clock::now(); }
  Steady steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override;

 private:
  Runtime& runtime_;
};

}  // namespace monitor
