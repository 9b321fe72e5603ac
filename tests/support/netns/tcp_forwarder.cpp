#include "support/netns/tcp_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns/namespace_pair.h"

namespace monitor::testing::netns {

namespace {

sockaddr_in address(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

TcpForwarder::TcpForwarder(const std::string& inside_namespace, const std::string& target_ip,
                           std::uint16_t target_port)
    : target_ip_(target_ip), target_port_(target_port) {
  // The listening socket is made inside the namespace; everything else runs outside it.
  std::thread([&] {
    if (!enter_namespace(inside_namespace)) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = address("127.0.0.1", 0);
    socklen_t length = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    listener_ = fd;
    port_ = ntohs(at.sin_port);
  }).join();
  if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
}

TcpForwarder::~TcpForwarder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : relays_) t.join();
  if (listener_ >= 0) ::close(listener_);
}

void TcpForwarder::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void TcpForwarder::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in target = address(target_ip_, target_port_);
  if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  char buffer[65536];
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  while (!stop_) {
    if (::poll(ends, 2, 20) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      closed = n <= 0;
      for (ssize_t sent = 0; !closed && sent < n;) {
        const ssize_t w = ::send(ends[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        closed = w <= 0;
        sent += w > 0 ? w : 0;
      }
    }
    if (closed) break;
  }
  ::close(client);
  ::close(server);
}

}  // namespace monitor::testing::netns
