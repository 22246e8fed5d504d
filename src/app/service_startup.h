// The start-up worker's service calls, made against the operator's service.
#pragma once

#include "app/startup_worker.h"

namespace orvane {

// Lives until the process ends (the worker may still use it while the
// program unwinds).
StartupServices* MakeClientStartupServices();

}  // namespace orvane
