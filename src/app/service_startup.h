// The start-up worker's service calls, made against the operator's service.
#pragma once

#include <memory>

#include "app/startup_worker.h"

namespace orvane {

std::unique_ptr<StartupServices> MakeClientStartupServices();

}  // namespace orvane
