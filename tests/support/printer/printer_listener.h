// A stand-in for a raw-printing printer: a TCP listener that keeps the bytes of every connection
// it accepts, in order, and sends nothing back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor::testing {

class PrinterListener {
 public:
  // Listens on ip:port (port 0: an ephemeral one) in the calling thread's network namespace.
  explicit PrinterListener(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
  ~PrinterListener();
  PrinterListener(const PrinterListener&) = delete;
  PrinterListener& operator=(const PrinterListener&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  // Every finished connection's bytes, in the order they ended.
  std::vector<std::string> jobs();
  // Waits (at most `limit_ms`) until `count` connections have ended.
  bool wait_for_jobs(std::size_t count, int limit_ms = 10000);

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

}  // namespace monitor::testing
