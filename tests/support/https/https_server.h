// A small HTTPS server for tests: canned responses by request path, served one connection at a
// time on a thread of its own with a certificate from a TestPki. Its listening socket lives in
// the network namespace of the thread that starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "support/https/test_pki.h"

namespace monitor::testing::https {

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;               // extra header lines, without line ends
  std::shared_ptr<const std::string> body;        // may be large: shared, not copied
  std::optional<std::size_t> content_length;      // declared length; none: the body ends at close
  std::optional<std::size_t> body_bytes_sent;     // send only this many bytes of the body, then close
};

// 200 with the body and its length declared.
CannedResponse ok(std::string body);
CannedResponse ok(std::shared_ptr<const std::string> body);
// A status with a Location header.
CannedResponse redirect(int status, const std::string& location);

class HttpsServer {
 public:
  static Result<std::unique_ptr<HttpsServer>> start(const TestPki& pki, const std::string& address, std::uint16_t port);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Answers GET requests for the path (unknown paths get 404).
  void serve(const std::string& path, CannedResponse response);
  // The request heads received so far, in order.
  std::vector<std::string> requests() const;

 private:
  HttpsServer() = default;
  void run();
  void answer(int client);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, CannedResponse> responses_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace monitor::testing::https
