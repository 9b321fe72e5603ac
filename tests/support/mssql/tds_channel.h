// One connection's TDS stream for the stand-in, plain or inside TLS. The TLS handshake travels
// inside pre-login packets, as TDS 7 carries it; afterwards TLS records run straight on TCP.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/tds/tds_wire.h"

namespace monitor::testing::mssql {

class TdsChannel {
 public:
  // Reads give up when `stop` is set while they wait.
  TdsChannel(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  ~TdsChannel();
  TdsChannel(const TdsChannel&) = delete;
  TdsChannel& operator=(const TdsChannel&) = delete;

  bool read_message(tds::Message& message);
  bool write_message(std::uint8_t type, std::string_view data, bool end_of_message = true);

  // The server side of the handshake; false when it fails (the peer refused the certificate,
  // closed, or spoke no TLS).
  bool start_tls(SSL_CTX* context);
  // Back to plain TCP (after a login-only encryption).
  void end_tls();
  bool tls() const { return ssl_ != nullptr; }

 private:
  bool read_exact(char* out, std::size_t n);
  bool recv_raw(char* out, std::size_t n, std::size_t& got);
  bool recv_exact(char* out, std::size_t n);
  bool send_raw(std::string_view data);
  bool send_tls_output(bool in_prelogin_packets);

  int fd_;
  const std::atomic<bool>& stop_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_: ciphertext received
  BIO* out_ = nullptr;  // owned by ssl_: ciphertext to send
};

}  // namespace monitor::testing::mssql
