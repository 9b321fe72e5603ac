#include "support/tds/tds_stand_in.h"

#include "support/tds/tds_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace monitor::testing::tds {

namespace {

bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

bool read_exact(int fd, char* out, std::size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    if (!wait_readable(fd, stop)) return false;
    const ssize_t r = ::recv(fd, out, n, 0);
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (r <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return true;
}

}  // namespace

std::string done_token(std::uint16_t status, std::uint64_t row_count, bool tds72_or_later) {
  std::string t(1, '\xFD');
  put_le16(t, status);
  put_le16(t, 0);  // current command
  put_le32(t, static_cast<std::uint32_t>(row_count));
  if (tds72_or_later) put_le32(t, static_cast<std::uint32_t>(row_count >> 32));
  return t;
}

std::string login_ack_token(std::uint32_t tds_version) {
  const std::string name = utf16le("Monitor TDS stand-in");
  std::string body;
  body.push_back(1);  // SQL_TSQL
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>(tds_version >> shift));
  body.push_back(static_cast<char>(name.size() / 2));
  body += name;
  body += std::string("\x10\x00\x00\x01", 4);  // program version 16.0.0.1
  std::string t(1, '\xAD');
  put_le16(t, static_cast<std::uint16_t>(body.size()));
  return t + body;
}

std::string prelogin_reply(std::uint8_t encryption) {
  // Options: VERSION (6 bytes), ENCRYPTION (1), INSTOPT (1), THREADID (0), MARS (1).
  struct Option {
    std::uint8_t token;
    std::string value;
  };
  const Option options[] = {{0x00, std::string("\x10\x00\x00\x01\x00\x00", 6)},
                            {0x01, std::string(1, static_cast<char>(encryption))},
                            {0x02, std::string("\x00", 1)},
                            {0x03, std::string()},
                            {0x04, std::string("\x00", 1)}};
  std::string head, values;
  const std::size_t table = std::size(options) * 5 + 1;
  for (const Option& o : options) {
    head.push_back(static_cast<char>(o.token));
    put_be16(head, static_cast<std::uint16_t>(table + values.size()));
    put_be16(head, static_cast<std::uint16_t>(o.value.size()));
    values += o.value;
  }
  head.push_back('\xFF');
  return head + values;
}

bool write_message(int fd, std::uint8_t type, std::string_view data) {
  return write_all(fd, encode_packets(type, data));
}

bool read_message(int fd, Message& message, const std::atomic<bool>& stop) {
  return read_message([&](char* out, std::size_t n) { return read_exact(fd, out, n, stop); }, message);
}

Result<Listener> listen_tcp(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno();
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) {
    ::close(fd);
    return Error("invalid listen address " + address);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 16) != 0) {
    Error e = Error::from_errno();
    ::close(fd);
    return e;
  }
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  return Listener{fd, ntohs(in.sin_port)};
}

Result<std::unique_ptr<TdsStandIn>> TdsStandIn::start(const Options& options, BatchHandler handler) {
  auto listener = listen_tcp(options.address, options.port);
  if (!listener) return std::move(listener).error();
  return std::unique_ptr<TdsStandIn>(new TdsStandIn(listener->fd, listener->port, std::move(handler)));
}

TdsStandIn::TdsStandIn(int listener, std::uint16_t port, BatchHandler handler)
    : listener_(listener), port_(port), handler_(std::move(handler)) {
  thread_ = std::thread([this] { serve(); });
}

TdsStandIn::~TdsStandIn() { stop(); }

void TdsStandIn::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(std::exchange(listener_, -1));
}

std::vector<Batch> TdsStandIn::batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

void TdsStandIn::serve() {
  while (wait_readable(listener_, stopping_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_connection(fd);
    ::close(fd);
  }
}

void TdsStandIn::serve_connection(int fd) {
  bool tds72 = true;
  Message m;
  while (read_message(fd, m, stopping_)) {
    std::string reply;
    switch (m.type) {
      case kPreLogin:
        reply = prelogin_reply();
        break;
      case kLogin7: {
        const std::uint32_t version = m.data.size() >= 8 ? le32(m.data, 4) : 0x74000004;
        tds72 = version >= 0x72090002;
        reply = login_ack_token(version) + done_token(0, 0, tds72);
        ++logins_;
        break;
      }
      case kSqlBatch: {
        Batch batch;
        std::size_t start = 0;
        if (tds72 && m.data.size() >= 4) start = std::min<std::size_t>(le32(m.data, 0), m.data.size());
        batch.sql_utf16le = m.data.substr(start);
        {
          std::lock_guard lock(mu_);
          batches_.push_back(batch);
        }
        reply = handler_ ? handler_(batch, tds72) : done_token(0, 0, tds72);
        break;
      }
      case kAttention:
        reply = done_token(0x0020, 0, tds72);  // DONE_ATTN
        break;
      default:
        reply = done_token(0, 0, tds72);
        break;
    }
    if (!write_message(fd, kTabularResult, reply)) return;
  }
}

}  // namespace monitor::testing::tds
