#include "db/mssql_session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/env.h"
#include "common/text.h"
#include "db/mssql_connection_string.h"
#include "db/mssql_odbc.h"

namespace monitor {

namespace {

constexpr std::string_view kTcpFailed = "SQL Server TCP connection failed";
constexpr std::string_view kLoginFailed = "SQL Server TLS/login failed";

// FreeTDS's configuration file: an anonymous in-memory file, named to the driver through
// FREETDSCONF as /proc/self/fd/N, rewritten before each connect. Nothing of it reaches the disk.
struct DriverConfiguration {
  std::mutex mu;  // held from writing the file to the end of the connect that reads it
  int fd = -1;
};

DriverConfiguration& driver_configuration() {
  static DriverConfiguration configuration;
  return configuration;
}

Status write_configuration(int fd, const std::string& text) {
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

// Why the driver could not reach the server, in the operating system's words: resolves the host
// and connects to each address in turn (at most `limit` each), as the driver did. None when a
// connection succeeds now.
std::optional<Error> connect_error(const MssqlSessionSettings& s, std::chrono::seconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.port);
  const int rc = ::getaddrinfo(s.host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA || (rc == 0 && found == nullptr)) {
    return Error("could not resolve to any address");
  }
  if (rc == EAI_SYSTEM) return Error::from_errno();
  if (rc != 0) return Error(std::string("could not resolve the host: ") + ::gai_strerror(rc));
  int last = ECONNREFUSED;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno != EINPROGRESS) {
      last = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(limit.count() * 1000));
      int error = 0;
      socklen_t length = sizeof error;
      if (ready == 0) {
        last = ETIMEDOUT;
      } else if (ready < 0) {
        last = errno;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
        last = error;
      } else {
        connected = true;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (connected) return std::nullopt;
  return Error::from_os(last);
}

}  // namespace

MssqlSessionSettings mssql_session_settings(const MonitorConfig& config) {
  MssqlSessionSettings s;
  s.host = config.mssql_host == "." ? "localhost" : config.mssql_host;
  s.database = config.mssql_database;
  s.user = config.mssql_user;
  s.password = config.mssql_password;
  const std::optional<std::string> skip = env::get("MSSQL_SKIP_CERTIFICATE_VALIDATION");
  s.validate_certificate = !(skip && iequals_ascii(*skip, "true"));
  return s;
}

Status prepare_mssql_driver() {
#ifndef _WIN32
  DriverConfiguration& c = driver_configuration();
  std::lock_guard lock(c.mu);
  if (c.fd >= 0) return ok_status();
  const int fd = ::memfd_create("monitor-freetds.conf", MFD_CLOEXEC);
  if (fd < 0) return Error::from_errno().context("could not create the FreeTDS configuration");
  if (Status set = env::set("FREETDSCONF", "/proc/self/fd/" + std::to_string(fd)); !set) {
    ::close(fd);
    return std::move(set).error().context("could not point FreeTDS at its configuration");
  }
  c.fd = fd;
#endif
  return ok_status();
}

Result<std::unique_ptr<MssqlSession>> open_mssql_session(const MonitorConfig& config) {
  return open_mssql_session(mssql_session_settings(config));
}

Result<std::unique_ptr<MssqlSession>> open_mssql_session(const MssqlSessionSettings& settings) {
#ifdef _WIN32
  auto connection_string = microsoft_connection_string(settings);
  if (!connection_string) return std::move(connection_string).error();
  odbc::Connected connected = odbc::connect({*connection_string, settings.login_timeout, settings.statement_timeout});
#else
  auto connection_string = freetds_connection_string(settings);
  if (!connection_string) return std::move(connection_string).error();
  auto configuration = freetds_configuration(settings);
  if (!configuration) return std::move(configuration).error();
  DriverConfiguration& c = driver_configuration();
  odbc::Connected connected;
  {
    std::lock_guard lock(c.mu);
    if (c.fd < 0) return Error("the FreeTDS driver was not prepared (prepare_mssql_driver)");
    if (Status written = write_configuration(c.fd, *configuration); !written) return std::move(written).error();
    connected = odbc::connect({*connection_string, settings.login_timeout, settings.statement_timeout});
  }
#endif
  if (connected.session) return std::move(connected.session);
  if (connected.failure.timed_out) {
    return Error("SQL Server did not complete the login within " + std::to_string(settings.login_timeout.count()) +
                 " seconds")
        .context(std::string(kLoginFailed));
  }
  if (connected.failure.tcp_phase) {
    // The driver's text ("Unable to connect") hides the reason; the operating system gives it.
    std::optional<Error> cause = connect_error(settings, std::chrono::seconds(10));
    return std::move(cause ? *cause : connected.failure.error).context(std::string(kTcpFailed));
  }
  return std::move(connected.failure.error).context(std::string(kLoginFailed));
}

}  // namespace monitor
