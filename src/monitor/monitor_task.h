// The database monitor task: mirrors the POS database into the order database. It runs on the
// runtime's worker threads for the whole life of the program; the main task spawns it once and
// never waits for it. Releasing the runtime cancels it where it waits.
#pragma once

#include <asio/awaitable.hpp>

namespace monitor {

asio::awaitable<void> monitor_task();

}  // namespace monitor
