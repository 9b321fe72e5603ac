// Raw printing: a job's bytes sent unchanged over TCP to the printer, nothing read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "printer_capture/own_print_connections.h"

namespace monitor {

// Checks the bytes against the expected SHA-256 text (64 lower-case hex digits, exactly), connects
// to host:port (the first resolved address; 3 attempts of at most 5 s, 400 ms apart), sends every
// byte within a 15 s write time-out, shuts the sending side and closes. The connection is known
// to the printer capture as ours while it lasts and a little after. Returns the bytes sent, or
// the failure text: "Captured printer bytes failed their SHA-256 check.", "printer job is empty",
// "could not resolve printer address: {}", "printer address resolved to no sockets", "could not
// connect to the Rongta printer after 3 attempts: {}", "could not set printer timeout: {}",
// "could not send the printer job: {}".
Result<std::uint64_t> send_raw_print_job(const std::string& host, std::uint16_t port, std::string_view bytes,
                                         std::string_view expected_sha256, Clock& clock,
                                         OwnPrintConnections& own_connections = own_print_connections());

}  // namespace monitor
