#include "reprint_queue/raw_print.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer_capture/archive_text.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr int kConnectAttempts = 3;
constexpr auto kConnectTimeout = 5s;
constexpr auto kConnectPause = 400ms;
constexpr auto kWriteTimeout = 15s;

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One connection attempt with a time-out; the socket is blocking again afterwards.
Result<Socket> connect_with_timeout(const addrinfo& address) {
  Socket s(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (s.get() < 0) return Error::from_errno();
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Error::from_errno();
  if (::connect(s.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Error::from_errno();
    pollfd waiting{s.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Error::from_errno();
    if (ready == 0) return Error::from_os(ETIMEDOUT);
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return Error::from_errno();
    if (failure != 0) return Error::from_os(failure);
  }
  if (::fcntl(s.get(), F_SETFL, flags) != 0) return Error::from_errno();
  return s;
}

// The connection's two IPv4 ends, as the capture sees them; none for IPv6.
std::optional<PrintConnection> ends_of(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t local_length = sizeof local, peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.sin_family != AF_INET)
    return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  PrintConnection c;
  std::memcpy(c.local_ip.octets.data(), &local.sin_addr, 4);
  std::memcpy(c.printer_ip.octets.data(), &peer.sin_addr, 4);
  c.local_port = ntohs(local.sin_port);
  c.printer_port = ntohs(peer.sin_port);
  return c;
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace

Result<std::uint64_t> send_raw_print_job(const std::string& host, std::uint16_t port, std::string_view bytes,
                                         std::string_view expected_sha256, Clock& clock,
                                         OwnPrintConnections& own_connections) {
  if (sha256_hex(bytes) != expected_sha256) return Error("Captured printer bytes failed their SHA-256 check.");
  if (bytes.empty()) return Error("printer job is empty");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    const std::string reason = resolved == EAI_SYSTEM ? Error::from_errno().display() : ::gai_strerror(resolved);
    return Error("could not resolve printer address: " + reason);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  if (!found) return Error("printer address resolved to no sockets");

  Result<Socket> connected = Error("not tried");
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    connected = connect_with_timeout(*found);
    if (connected) break;
    if (attempt < kConnectAttempts) clock.sleep_for(kConnectPause);
  }
  if (!connected) {
    return Error("could not connect to the Rongta printer after " + std::to_string(kConnectAttempts) +
                 " attempts: " + connected.error().display());
  }
  const int fd = connected->get();
  const timeval timeout{static_cast<time_t>(kWriteTimeout.count()), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    return Error("could not set printer timeout: " + Error::from_errno().display());

  const std::optional<PrintConnection> ends = ends_of(fd);
  if (ends) own_connections.opened(*ends);
  Status sent = send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  *connected = Socket();  // closed
  if (ends) own_connections.closed(*ends, clock.steady_now());
  if (!sent) return Error("could not send the printer job: " + sent.error().display());
  return static_cast<std::uint64_t>(bytes.size());
}

}  // namespace monitor
