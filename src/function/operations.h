// The operations the library offers by ordinal.
#pragma once

#include <string>

#include "core/deployment.h"

namespace orvane::function {

// Ordinal 3: deciphers the text in place with the deployment's service key;
// empty afterwards = failure.
void DecodeText(std::string* text);

// Ordinal 8: called after each success report. Releases the background jobs
// that have finished and returns how many.
int AfterSuccessReport();

// The deployment values the library works with: the file named by
// ORVANE_DEPLOYMENT_FILE, else the one beside the library, else the one
// beside the program. Empty values (and a line on standard error, once) when
// none can be read.
const DeploymentSettings& LibraryDeployment();

}  // namespace orvane::function
