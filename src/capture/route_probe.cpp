#include "capture/route_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "common/os_error.h"

namespace monitor {

namespace {

struct Target {
  sockaddr_storage address{};
  socklen_t length = 0;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port" as one literal socket address.
std::optional<Target> literal_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host(text.substr(0, colon));
  Target t;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(*port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&t.address, &in6, sizeof in6);
    t.length = sizeof in6;
    return t;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(*port);
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1) return std::nullopt;
  std::memcpy(&t.address, &in, sizeof in);
  t.length = sizeof in;
  return t;
}

Result<std::vector<Target>> resolve(std::string_view text) {
  if (std::optional<Target> literal = literal_socket_address(text)) return std::vector<Target>{*literal};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address");
  const std::optional<std::uint16_t> port = parse_port(text.substr(colon + 1));
  if (!port) return Error("invalid port value");
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM) return Error::from_errno();
  if (rc != 0 && rc != EAI_NONAME && rc != EAI_NODATA)
    return Error(std::string("failed to lookup address information: ") + gai_strerror(rc));
  std::vector<Target> targets;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Target t;
    if (a->ai_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, a->ai_addr, sizeof in);
      in.sin_port = htons(*port);
      std::memcpy(&t.address, &in, sizeof in);
      t.length = sizeof in;
    } else if (a->ai_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ai_addr, sizeof in6);
      in6.sin6_port = htons(*port);
      std::memcpy(&t.address, &in6, sizeof in6);
      t.length = sizeof in6;
    } else {
      continue;
    }
    targets.push_back(t);
  }
  if (found) freeaddrinfo(found);
  if (targets.empty()) return Error("could not resolve to any addresses");
  return targets;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<Ipv4Address>> route_local_address(std::string_view host_and_port) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return Error::from_errno();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return Error::from_errno();

  Result<std::vector<Target>> targets = resolve(host_and_port);
  if (!targets.ok()) return std::move(targets).error();
  std::optional<Error> last;
  bool connected = false;
  for (Target& t : *targets) {
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&t.address), t.length) == 0) {
      connected = true;
      break;
    }
    last = Error::from_errno();
  }
  if (!connected) return std::move(*last);

  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return Error::from_errno();
  if (local.ss_family != AF_INET) return std::optional<Ipv4Address>();
  sockaddr_in in{};
  std::memcpy(&in, &local, sizeof in);
  Ipv4Address address;
  std::memcpy(address.octets.data(), &in.sin_addr, 4);
  if (address.value() == 0) return std::optional<Ipv4Address>();
  return std::optional<Ipv4Address>(address);
}

}  // namespace monitor
