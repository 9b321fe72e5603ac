#include "support/mysql/switchable_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <vector>

#include "settings/mysql_url.h"

namespace monitor::testing {

struct SwitchableForwarder::Relay {
  int client = -1;
  int server = -1;
  ~Relay() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

namespace {

sockaddr_in loopback(uint16_t port, const std::string& host = "127.0.0.1") {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

// Copies what is waiting on `from` to `to`; false when either side is done.
bool pump(int from, int to) {
  std::array<char, 65536> buf;
  ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    ssize_t w = ::send(to, buf.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

SwitchableForwarder::SwitchableForwarder(const std::string& target_host, uint16_t target_port)
    : target_host_(target_host), target_port_(target_port) {
  if (::pipe(wake_pipe_) != 0) return;
  std::lock_guard lock(mu_);
  if (!listen_locked()) return;
  thread_ = std::thread([this] { run(); });
}

SwitchableForwarder::~SwitchableForwarder() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, dead_listener_})
    if (fd >= 0) ::close(fd);
  for (int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
}

bool SwitchableForwarder::listen_locked() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listener_ = fd;
  return true;
}

void SwitchableForwarder::wake() {
  char c = 1;
  if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], &c, 1);
}

void SwitchableForwarder::set_on(bool on) {
  {
    std::lock_guard lock(mu_);
    if (on_ == on) return;
    on_ = on;
    if (!on) {
      // New connections are refused from now on; the relay thread closes the socket itself, so
      // its number is not reused while the thread may still poll it.
      ::shutdown(listener_, SHUT_RDWR);
      dead_listener_ = listener_;
      listener_ = -1;
    } else {
      for (int i = 0; i < 200 && !listen_locked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  wake();
}

std::string SwitchableForwarder::url_through(const std::string& mysql_url) const {
  auto parsed = parse_mysql_url(mysql_url);
  if (!parsed) return mysql_url;
  const std::string from = "@" + parsed->host + ":" + std::to_string(parsed->port);
  std::string out = mysql_url;
  if (size_t at = out.find(from); at != std::string::npos)
    out.replace(at, from.size(), "@127.0.0.1:" + std::to_string(port_));
  return out;
}

void SwitchableForwarder::run() {
  std::vector<std::unique_ptr<Relay>> relays;
  while (true) {
    int listener;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      if (!on_) relays.clear();  // cut what was relayed
      if (dead_listener_ >= 0) {
        ::close(dead_listener_);
        dead_listener_ = -1;
      }
      listener = listener_;
    }
    std::vector<pollfd> fds = {{wake_pipe_[0], POLLIN, 0}, {listener, POLLIN, 0}};
    for (const auto& r : relays) {
      fds.push_back({r->client, POLLIN, 0});
      fds.push_back({r->server, POLLIN, 0});
    }
    const size_t polled = relays.size();  // a relay accepted below is polled from the next round on
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      (void)!::read(wake_pipe_[0], buf, sizeof buf);
      continue;  // the state may have changed: look again
    }
    if (listener >= 0 && (fds[1].revents & POLLIN)) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        auto relay = std::make_unique<Relay>();
        relay->client = client;
        relay->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(target_port_, target_host_);
        if (relay->server >= 0 && ::connect(relay->server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
          relays.push_back(std::move(relay));
      }
    }
    std::vector<std::unique_ptr<Relay>> alive;
    for (size_t i = 0; i < relays.size(); ++i) {
      if (i >= polled) {
        alive.push_back(std::move(relays[i]));
        continue;
      }
      const pollfd& c = fds[2 + 2 * i];
      const pollfd& s = fds[3 + 2 * i];
      bool ok = true;
      if (c.revents & (POLLIN | POLLHUP | POLLERR)) ok = pump(relays[i]->client, relays[i]->server);
      if (ok && (s.revents & (POLLIN | POLLHUP | POLLERR))) ok = pump(relays[i]->server, relays[i]->client);
      if (ok) alive.push_back(std::move(relays[i]));
    }
    relays = std::move(alive);
  }
}

}  // namespace monitor::testing
