#include "db/mssql_session.h"

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "common/env.h"
#include "common/text.h"
#include "db/mssql_connection_string.h"
#include "db/mssql_freetds_configuration.h"
#include "db/mssql_odbc.h"

namespace monitor {

namespace {

constexpr std::string_view kTcpFailed = "SQL Server TCP connection failed";
constexpr std::string_view kLoginFailed = "SQL Server TLS/login failed";

// Why the driver could not reach the server, in the operating system's words: resolves the host
// and connects to each address in turn (at most `limit` each), as the driver did. None when a
// connection succeeds now. (Microsoft's driver names the socket error in its own message.)
std::optional<Error> connect_error([[maybe_unused]] const MssqlSessionSettings& s,
                                   [[maybe_unused]] std::chrono::seconds limit) {
#ifdef _WIN32
  return std::nullopt;
#else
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
#endif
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
#ifdef _WIN32
  return ok_status();
#else
  return freetds::prepare_configuration();
#endif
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
  auto connected_or_error = freetds::connect_with_configuration(
      *configuration, {*connection_string, settings.login_timeout, settings.statement_timeout});
  if (!connected_or_error) return std::move(connected_or_error).error();
  odbc::Connected connected = std::move(*connected_or_error);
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
