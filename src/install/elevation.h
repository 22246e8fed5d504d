// Running the installer again as root through pkexec (the platform's
// elevation, under the installer's names).
#pragma once

#include "platform/elevation.h"

namespace orvane::install {

using platform::DesktopVariables;
using platform::ElevationCommand;
using platform::kEnv;
using platform::kPkexec;

}  // namespace orvane::install
