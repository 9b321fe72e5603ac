// Reprint requests: the oldest pending request of today whose capture is published for a
// configured printer and undamaged is locked, claimed for this monitor and committed, its bytes
// are sent to the printer with no database connection held, and its final status is stored.
#pragma once

#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "printer_capture/own_print_connections.h"
#include "reprint_queue/reprint_config.h"

namespace monitor {

enum class ReprintStep {
  none_pending,  // nothing to serve now
  handled,       // one request printed or failed, and its final status stored
};

// The error's display text is the failure text the loop logs ("reprint database connection
// failed: {}", "could not claim reprint request: {}", "printer sent data but status update failed:
// {}", ...).
Result<ReprintStep> process_next_reprint(const ReprintQueueConfig& config, Clock& clock,
                                         OwnPrintConnections& own_connections = own_print_connections());

// The failure text as stored on a failed request: its first 900 characters (never a split
// character; invalid UTF-8 shown as U+FFFD).
std::string stored_reprint_error(const std::string& failure);

}  // namespace monitor
