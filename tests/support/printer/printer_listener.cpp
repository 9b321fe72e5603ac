#include "support/printer/printer_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace monitor::testing {

PrinterListener::PrinterListener(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
  socklen_t length = sizeof at;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PrinterListener::~PrinterListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void PrinterListener::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    std::string bytes;
    char buffer[65536];
    while (true) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 20) == 0) {
        if (stop_) break;
        continue;
      }
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(connection);
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(bytes));
  }
}

std::vector<std::string> PrinterListener::jobs() {
  std::lock_guard lock(mu_);
  return jobs_;
}

bool PrinterListener::wait_for_jobs(std::size_t count, int limit_ms) {
  for (int waited = 0; waited < limit_ms; waited += 5) {
    if (jobs().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return jobs().size() >= count;
}

}  // namespace monitor::testing
