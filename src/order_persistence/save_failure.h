// How a failed try of one part of a captured order's save counts: whether it waits for the
// server (no attempt used) or uses one of the part's attempts.
#pragma once

#include "common/result.h"

namespace monitor {

// How a failed try of a part counts.
enum class SaveFailure {
  server_unavailable,  // cannot connect or log in: wait for the server
  connection_lost,     // an open connection broke: wait once; again right after, an attempt
  statement_refused,   // the server answered with an error: an attempt
  other,               // configuration, unexpected failures: an attempt
};
SaveFailure classify_save_failure(const Error& error);
// True for failures that wait for the server (the first two classes).
bool waits_for_server(const Error& error);

}  // namespace monitor
