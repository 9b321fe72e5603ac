// Lets code inside a test's network namespace reach a TCP server of the namespace the process
// started in (the private MariaDB of the tests): listens on 127.0.0.1 inside the namespace and
// relays every connection to the target address outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor::testing::netns {

class TcpForwarder {
 public:
  TcpForwarder(const std::string& inside_namespace, const std::string& target_ip, std::uint16_t target_port);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  bool ok() const { return listener_ >= 0; }
  // The port on 127.0.0.1 inside the namespace.
  std::uint16_t port() const { return port_; }

 private:
  void serve();
  void relay(int client);

  std::string target_ip_;
  std::uint16_t target_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::thread> relays_;
  std::thread thread_;
};

}  // namespace monitor::testing::netns
