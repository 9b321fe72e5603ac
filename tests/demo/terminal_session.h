// A POS terminal's session with the POS's SQL Server through unixODBC and FreeTDS's driver, set up
// as a POS application's with encryption off: the driver asks for no encryption, so with a server
// that does not force it only the login travels inside TLS. Each statement goes out as a SQL batch
// in UTF-16LE (SQLExecDirectW without parameters); every result is read and dropped.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace monitor::demo {

class TerminalSession {
 public:
  // Connects to port 1433 of the host (sockets are made in the calling thread's network namespace).
  static Result<std::unique_ptr<TerminalSession>> connect(const std::string& host, const std::string& user,
                                                          const std::string& password, const std::string& database);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  Status execute(const std::string& sql);

 private:
  TerminalSession() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace monitor::demo
