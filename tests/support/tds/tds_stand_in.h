// A small SQL Server stand-in that speaks just enough TDS for a real client to log in and send
// batches: it answers the pre-login without encryption, acknowledges any LOGIN7 and answers each
// SQL batch with an empty DONE (or what a batch handler returns). It serves connections one at a
// time on a thread of its own; its listening socket lives in the network namespace of the thread
// that starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "support/tds/tds_wire.h"

namespace monitor::testing::tds {

// Token streams for replies.
std::string done_token(std::uint16_t status, std::uint64_t row_count, bool tds72_or_later);
std::string login_ack_token(std::uint32_t tds_version);
// The pre-login answer: version 16.0, the given ENCRYPTION value (0 off, 1 on, 2 not supported,
// 3 required), no instance, no MARS.
std::string prelogin_reply(std::uint8_t encryption = 0x02);

// A received SQL batch.
struct Batch {
  std::string sql_utf16le;  // the SQL text as sent (UTF-16LE), after ALL_HEADERS
};

class TdsStandIn {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
  };
  // Returns the token stream answering one batch; unset: an empty final DONE.
  using BatchHandler = std::function<std::string(const Batch&, bool tds72_or_later)>;

  static Result<std::unique_ptr<TdsStandIn>> start(const Options& options, BatchHandler handler = {});
  ~TdsStandIn();
  TdsStandIn(const TdsStandIn&) = delete;
  TdsStandIn& operator=(const TdsStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<Batch> batches() const;
  std::size_t logins() const { return logins_.load(); }
  void stop();

 private:
  TdsStandIn(int listener, std::uint16_t port, BatchHandler handler);
  void serve();
  void serve_connection(int fd);

  int listener_;
  int wake_[2] = {-1, -1};
  std::uint16_t port_;
  BatchHandler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> logins_{0};
  mutable std::mutex mu_;
  std::vector<Batch> batches_;
  std::thread thread_;
};

// A TCP socket listening on address:port (port 0: any free one), and the port it got.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
Result<Listener> listen_tcp(const std::string& address, std::uint16_t port);

// Writes one message as packets of at most 4096 bytes; false when the peer is gone.
bool write_message(int fd, std::uint8_t type, std::string_view data);
// Reads one message; false at end of stream, on error or when `stop` is set while waiting.
bool read_message(int fd, Message& message, const std::atomic<bool>& stop);

}  // namespace monitor::testing::tds
