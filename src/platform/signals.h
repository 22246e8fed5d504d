// Signals the client turns into its own orderly steps.
#pragma once

#include <functional>

namespace orvane::platform {

// A console reader that went away (`orvane | head -1`) must not end the
// process: writes to it fail with EPIPE instead of raising SIGPIPE.
void IgnoreBrokenPipe();

// SIGINT, SIGTERM and SIGHUP no longer end the process; each one calls
// handler(signal) on a thread of its own. Call before any other thread
// starts (they inherit the blocked mask). False when the watch could not
// be set up (the signals then keep their default action).
bool WatchTerminationSignals(std::function<void(int)> handler);

}  // namespace orvane::platform
