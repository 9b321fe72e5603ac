#include "db/mssql_freetds_configuration.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/env.h"

namespace monitor::freetds {

namespace {

struct Configuration {
  std::mutex mu;  // held from writing the file to the end of the connect that reads it
  int fd = -1;
};

Configuration& configuration() {
  static Configuration c;
  return c;
}

Status write_all(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return Error::from_errno().context("could not write the FreeTDS configuration");
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno().context("could not write the FreeTDS configuration");
    }
    written += static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace

Status prepare_configuration() {
  Configuration& c = configuration();
  std::lock_guard lock(c.mu);
  if (c.fd >= 0) return ok_status();
  const int fd = ::memfd_create("monitor-freetds.conf", MFD_CLOEXEC);
  if (fd < 0) return Error::from_errno().context("could not create the FreeTDS configuration");
  if (Status set = env::set("FREETDSCONF", "/proc/self/fd/" + std::to_string(fd)); !set) {
    ::close(fd);
    return std::move(set).error().context("could not point FreeTDS at its configuration");
  }
  c.fd = fd;
  return ok_status();
}

Result<odbc::Connected> connect_with_configuration(const std::string& text, const odbc::ConnectOptions& options) {
  Configuration& c = configuration();
  std::lock_guard lock(c.mu);
  if (c.fd < 0) return Error("the FreeTDS driver was not prepared (prepare_mssql_driver)");
  if (Status written = write_all(c.fd, text); !written) return std::move(written).error();
  return odbc::connect(options);
}

}  // namespace monitor::freetds
