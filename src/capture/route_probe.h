// Finds the local IPv4 address that the route toward a "host:port" text leaves from, with a UDP
// socket that is connected (which sends nothing) and then asked for its local address.
#pragma once

#include <optional>
#include <string_view>

#include "capture/ip_address.h"
#include "common/result.h"

namespace monitor {

// The local address of the route (none when it is IPv6 or 0.0.0.0). Errors: "invalid socket
// address" (no colon), "invalid port value", "could not resolve to any addresses", or the
// operating system's message with " (os error N)" (the last failure when several addresses fail).
Result<std::optional<Ipv4Address>> route_local_address(std::string_view host_and_port);

}  // namespace monitor
