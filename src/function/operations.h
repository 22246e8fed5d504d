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

// Ordinal 15: a file dialog for a game's program, the active window as
// owner when a window is given. *path gets the chosen file, empty when
// cancelled or when the calling program has no windows.
void PickProgram(void* window, std::u16string* path, int reserved);

// The deployment values the library works with: the file named by
// ORVANE_DEPLOYMENT_FILE, else the one beside the library, else the one
// beside the program. Empty values (and a line on standard error, once) when
// none can be read.
const DeploymentSettings& LibraryDeployment();

}  // namespace orvane::function
