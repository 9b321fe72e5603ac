#include "order_persistence/save_failure.h"

#include "db/mysql_error.h"

namespace monitor {

SaveFailure classify_save_failure(const Error& error) {
  if (!error.code()) return SaveFailure::other;
  const Error::Code& code = *error.code();
  if (code.domain == kMysqlServerDomain) {
    switch (code.number) {
      case 1040:  // too many connections
      case 1044:  // access to the database denied
      case 1045:  // access denied
      case 1049:  // unknown database
      case 1053:  // server shutting down
        return SaveFailure::server_unavailable;
      case 1927:  // connection killed
        return SaveFailure::connection_lost;
      default:
        return SaveFailure::statement_refused;
    }
  }
  if (code.domain == kMysqlClientDomain) {
    switch (code.number) {
      case 2006:  // server has gone away
      case 2013:  // lost connection during query
      case 2055:  // lost connection at a given stage
        // Lost while connecting (a handshake that timed out): the server did not let us in.
        return is_mysql_connect_failure(error) ? SaveFailure::server_unavailable : SaveFailure::connection_lost;
      default:
        return is_mysql_connection_failure(error) ? SaveFailure::server_unavailable : SaveFailure::other;
    }
  }
  if (is_mysql_connection_failure(error)) return SaveFailure::server_unavailable;  // a pool time-out
  return SaveFailure::other;
}

bool waits_for_server(const Error& error) {
  SaveFailure failure = classify_save_failure(error);
  return failure == SaveFailure::server_unavailable || failure == SaveFailure::connection_lost;
}

}  // namespace monitor
