#include "db/mysql_error.h"

#include <charconv>
#include <string_view>

namespace monitor {
namespace {

bool in_domain(const Error& e, std::string_view domain) { return e.code() && e.code()->domain == domain; }

// The system error number that Connector/C appends to a socket failure: "... (111)" or
// "..., system error: 110".
std::optional<int> system_error_number(const std::string& text) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == ')' || t.back() == ' ')) t.remove_suffix(1);
  size_t start = t.size();
  while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
  if (start == t.size()) return std::nullopt;
  int number = 0;
  auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), number);
  if (ec != std::errc()) return std::nullopt;
  return number;
}

std::string socket_cause(const Error& e, const char* otherwise) {
  // The last message of the chain is the client's own text.
  switch (system_error_number(e.messages().back()).value_or(0)) {
    case 110:  // ETIMEDOUT
      return "timed out";
    case 111:  // ECONNREFUSED
    case 115:  // EINPROGRESS: a non-blocking connect that the peer refused
      return "connection refused";
    case 101:  // ENETUNREACH
    case 113:  // EHOSTUNREACH
      return "no route to host";
    default:
      return otherwise;
  }
}

}  // namespace

std::string mysql_connect_context(const std::string& host_and_port) {
  return kMysqlConnectContextStart + host_and_port + kMysqlConnectContextEnd;
}

bool is_mysql_connect_failure(const Error& e) {
  const std::string_view start = kMysqlConnectContextStart, end = kMysqlConnectContextEnd;
  for (const std::string& m : e.messages()) {
    std::string_view message = m;
    if (message.size() > start.size() + end.size() && message.starts_with(start) && message.ends_with(end)) return true;
  }
  return false;
}

std::optional<std::string> mysql_failure_cause(const Error& e) {
  if (!e.code()) return std::nullopt;
  const auto& code = *e.code();
  if (code.domain == kMysqlPoolDomain) {
    if (code.number == kMysqlPoolAcquireTimeout) return "timed out waiting for a free connection";
    return std::nullopt;
  }
  if (code.domain == kMysqlServerDomain) {
    switch (code.number) {
      case 1040: return "too many connections";
      case 1044: return "access to the database denied";
      case 1045: return "access denied";
      case 1049: return "unknown database";
      case 1053: return "server shutting down";
      case 1927: return "connection killed";
      default: return std::nullopt;
    }
  }
  if (code.domain != kMysqlClientDomain) return std::nullopt;
  switch (code.number) {
    case 2002:
    case 2003:
    case 2004:
    case 2011:
      return socket_cause(e, "cannot connect");
    case 2005:
      return "unknown host";
    case 2006:
    case 2013:
    case 2055:
      return socket_cause(e, "connection lost");
    case 2012:
      return "handshake failed";
    case 2026:
      return "TLS failure";
    default:
      return is_mysql_connection_failure(e) ? std::optional<std::string>("connection failure") : std::nullopt;
  }
}

std::optional<int> mysql_server_error(const Error& e) {
  if (in_domain(e, kMysqlServerDomain)) return e.code()->number;
  return std::nullopt;
}

bool is_mysql_server_error(const Error& e, int number) { return mysql_server_error(e) == number; }

bool is_mysql_connection_failure(const Error& e) {
  if (!e.code()) return false;
  const auto& code = *e.code();
  if (code.domain == kMysqlPoolDomain) return code.number == kMysqlPoolAcquireTimeout;
  if (code.domain == kMysqlServerDomain) {
    // Too many connections, server shutdown in progress, connection killed.
    return code.number == 1040 || code.number == 1053 || code.number == 1927;
  }
  if (code.domain == kMysqlClientDomain) {
    switch (code.number) {
      case 2001:  // can't create socket
      case 2002:  // can't connect through socket / to server
      case 2003:  // can't connect to server on host
      case 2004:  // can't create TCP/IP socket
      case 2005:  // unknown server host
      case 2006:  // server has gone away
      case 2011:  // TCP/IP connection error
      case 2012:  // error in server handshake
      case 2013:  // lost connection during query
      case 2026:  // TLS connection error
      case 2048:  // invalid connection handle
      case 2055:  // lost connection at a given stage
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace monitor
