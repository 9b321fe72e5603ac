#include "app/runtime.h"

#include <asio/steady_timer.hpp>
#include <system_error>

#include "common/thread_name.h"
#include "diagnostics/error_log.h"

namespace monitor {

Runtime::Runtime() : work_(asio::make_work_guard(io_)) {}

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    for (unsigned i = 0; i < threads; ++i) {
      runtime->threads_.emplace_back([io = &runtime->io_] {
        set_current_thread_name("monitor-runtime-worker");
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
            record_error("Runtime worker: unexpected failure of a task");
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    return Error::from_os(e.code().value());
  }
  return runtime;
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Runtime::stop_for_exit() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

void RuntimeClock::sleep_for(Duration d) {
  asio::steady_timer timer(runtime_.context());
  timer.expires_after(d);
  std::error_code ignored;
  timer.wait(ignored);
}

}  // namespace monitor
