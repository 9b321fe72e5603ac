// A TCP forwarder on 127.0.0.1 that a test can switch off and on, to take a server away from a
// client and give it back: while off, connections to its port are refused and the relayed ones
// are cut; while on, each connection is relayed to the target. Its port is ephemeral and stays
// the same across switches. One thread relays all connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace monitor::testing {

class SwitchableForwarder {
 public:
  // Forwards to target_host:target_port (an IPv4 address); starts switched on.
  SwitchableForwarder(const std::string& target_host, uint16_t target_port);
  ~SwitchableForwarder();
  SwitchableForwarder(const SwitchableForwarder&) = delete;
  SwitchableForwarder& operator=(const SwitchableForwarder&) = delete;

  uint16_t port() const { return port_; }
  // False when the forwarder could not listen.
  bool ok() const { return port_ != 0; }
  void set_on(bool on);

  // The URL with its host and port replaced by this forwarder's.
  std::string url_through(const std::string& mysql_url) const;

 private:
  struct Relay;
  void run();
  void wake();
  bool listen_locked();

  std::string target_host_;
  uint16_t target_port_;
  uint16_t port_ = 0;
  std::mutex mu_;
  bool on_ = true;
  bool stop_ = false;
  int listener_ = -1;
  int dead_listener_ = -1;  // shut down, to be closed by the relay thread
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace monitor::testing
