#include "support/mssql/tds_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace monitor::testing::mssql {

TdsChannel::~TdsChannel() { end_tls(); }

bool TdsChannel::recv_raw(char* out, std::size_t n, std::size_t& got) {
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    const ssize_t received = ::recv(fd_, out, n, 0);
    if (received <= 0) return false;
    got = static_cast<std::size_t>(received);
    return true;
  }
  return false;
}

bool TdsChannel::recv_exact(char* out, std::size_t n) {
  while (n > 0) {
    std::size_t got = 0;
    if (!recv_raw(out, n, got)) return false;
    out += got;
    n -= got;
  }
  return true;
}

bool TdsChannel::send_raw(std::string_view data) {
  while (!data.empty()) {
    const ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return true;
}

bool TdsChannel::send_tls_output(bool in_prelogin_packets) {
  char* data = nullptr;
  const long pending = BIO_get_mem_data(out_, &data);
  if (pending <= 0) return true;
  const std::string_view bytes(data, static_cast<std::size_t>(pending));
  const bool sent = in_prelogin_packets ? send_raw(tds::encode_packets(tds::kPreLogin, bytes)) : send_raw(bytes);
  (void)BIO_reset(out_);
  return sent;
}

bool TdsChannel::read_exact(char* out, std::size_t n) {
  if (!ssl_) return recv_exact(out, n);
  while (n > 0) {
    const int r = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) {
      out += r;
      n -= static_cast<std::size_t>(r);
      continue;
    }
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
    char buffer[16384];
    std::size_t raw = 0;
    if (!recv_raw(buffer, sizeof buffer, raw)) return false;
    BIO_write(in_, buffer, static_cast<int>(raw));
  }
  return true;
}

bool TdsChannel::read_message(tds::Message& message) {
  return tds::read_message([this](char* out, std::size_t n) { return read_exact(out, n); }, message);
}

bool TdsChannel::write_message(std::uint8_t type, std::string_view data, bool end_of_message) {
  // Packets go out some at a time, so that a large result is never copied whole.
  constexpr std::size_t kPayload = tds::kPacketSize - tds::kPacketHeader;
  constexpr std::size_t kBatch = 16 * kPayload;
  std::uint8_t packet_id = 1;
  std::string packets;
  do {
    const std::string_view batch = data.substr(0, kBatch);
    data.remove_prefix(batch.size());
    packets = tds::encode_packets(type, batch, tds::kPacketSize, end_of_message && data.empty());
    for (std::size_t at = 0; at < packets.size(); at += tds::kPacketSize) packets[at + 6] = static_cast<char>(packet_id++);
    if (ssl_) {
      if (SSL_write(ssl_, packets.data(), static_cast<int>(packets.size())) != static_cast<int>(packets.size())) {
        return false;
      }
      if (!send_tls_output(false)) return false;
    } else if (!send_raw(packets)) {
      return false;
    }
  } while (!data.empty());
  return true;
}

bool TdsChannel::start_tls(SSL_CTX* context) {
  end_tls();
  ssl_ = SSL_new(context);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  for (;;) {
    const int r = SSL_do_handshake(ssl_);
    if (!send_tls_output(true)) break;
    if (r == 1) return true;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) break;
    std::uint8_t type = 0, status = 0;
    std::string payload;
    if (!tds::read_packet([this](char* out, std::size_t n) { return recv_exact(out, n); }, type, status, payload)) {
      break;
    }
    BIO_write(in_, payload.data(), static_cast<int>(payload.size()));
  }
  end_tls();
  return false;
}

void TdsChannel::end_tls() {
  if (ssl_) SSL_free(ssl_);  // frees both BIOs
  ssl_ = nullptr;
  in_ = out_ = nullptr;
}

}  // namespace monitor::testing::mssql
