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

// Ordinal 14: the same for a folder; the dialog starts in *path, or in /opt
// when it is empty.
void PickFolder(void* window, std::u16string* path, int reserved);

// Ordinal 9: installs the product from the library's folder into the folder
// (see installation.h); returns at once and reports to the window with
// message 2026: percentages while it works, 99 when the files are in place,
// then 100 and success, or the error code and its text with failure.
void Install(void* window, std::u16string brand, std::u16string short_brand, std::u16string folder,
             std::u16string display_name, std::u16string version, int number,
             std::u16string publisher);
// Ordinal 11: starts the client this process installed, as the desktop user
// who installed it. Its pid, 0 when nothing was started.
int AfterInstall();
// Ordinal 12: removes the installation recorded under the display name;
// 0 when nothing of it is left, with a line per step in *report.
int Uninstall(std::u16string display_name, std::u16string* report);
// Ordinal 16: the value stored under the display name (the installation
// folder for "DisplayCata"), empty when there is none.
void StoredFolder(std::u16string display_name, std::u16string value_name, std::u16string* folder);

// The deployment values the library works with: the file named by
// ORVANE_DEPLOYMENT_FILE, else the one beside the library, else the one
// beside the program. Empty values (and a line on standard error, once) when
// none can be read.
const DeploymentSettings& LibraryDeployment();

}  // namespace orvane::function
