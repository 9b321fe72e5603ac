#include "db/mysql_error.h"

#include <string_view>

namespace monitor {
namespace {

bool in_domain(const Error& e, std::string_view domain) { return e.code() && e.code()->domain == domain; }

}  // namespace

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
