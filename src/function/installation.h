// Installing the product from the folder the installer runs in, and
// removing it again. The programs, the library and the resources are copied
// into a new folder beside the target, which then takes the target's place
// in one step, so a failed or stopped installation leaves the previous one
// as it was. The machine then gets a desktop entry and icon, the network
// helper's units, the helper's group for the desktop user, and the record
// of the installation folder.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "function/install_files.h"
#include "function/install_system.h"

namespace orvane::function {

enum InstallCode : int {
    kInstallOk = 0,
    kInstallBadFolder = 201,
    kInstallFolderTaken = 202,
    kInstallSourceIncomplete = 203,
    kInstallCopyFailed = 204,
    kInstallNoSpace = 205,
    kInstallSwitchFailed = 206,
    kInstallSystemFailed = 207,
    kInstallStopped = 208,
    kInstallBadArguments = 209,
    kInstallNotOurs = 210,
    kInstallRemoveFailed = 211,
    kInstallUnsafeFolder = 212,
};

struct InstallationRequest {
    // Where the programs, the library and the resources are taken from.
    std::string source_folder;
    // The folder made under a chosen folder that holds other things.
    std::string brand;
    // The desktop entry's and the icon's name.
    std::string short_brand;
    // The folder the user chose (UTF-8).
    std::string folder;
    std::string display_name;
    std::string version;
    int number = 0;
    std::string publisher;
};

struct InstallationOutcome {
    int code = kInstallOk;
    std::string text;
    // Where the product now is.
    std::string folder;
    // Who was given the helper's group (and gets the client started).
    std::optional<DesktopUser> user;

    bool ok() const { return code == kInstallOk; }
};

// Percentages 0..98 with a line about the step.
using InstallationProgress = std::function<void(int percent, const std::string& text)>;

// Where a chosen folder puts the product: the folder itself when it does
// not exist, is empty or holds an installation of ours; otherwise a folder
// named brand inside it. Fails for a relative path, "." or ".." parts,
// control characters, a file, a link, a taken folder, or a folder on the
// way that someone other than root or the installing user could change.
InstallationOutcome ResolveInstallFolder(const std::string& chosen, const std::string& brand,
                                    const std::string& product);

// The whole installation. Runs on a job thread; stops between files when
// asked. The machine is changed only after the new folder is complete.
InstallationOutcome RunInstallation(const InstallationRequest& request, const InstallSystem& system,
                               const InstallationProgress& progress, std::stop_token stop);

// Removes the installation recorded under the display name: its folder
// (only one that carries our record), desktop entry, icon, units and the
// record itself, and the folders the installation made that are empty
// again. The helper's group and the users' own files stay. Lines of *report
// say what was done. kInstallOk also when nothing was installed.
int RunUninstall(const std::string& display_name, const InstallSystem& system,
                 std::vector<std::string>* report);

// The stored value, empty when there is none.
std::string StoredValue(const InstallSystem& system, const std::string& display_name,
                        const std::string& value_name);

// Exec= of a desktop entry for the program (quoted as the entry format
// wants it).
std::string DesktopExecValue(const std::string& program);
// ExecStart= of a unit for the program (quoted as systemd wants it).
std::string SystemdExecValue(const std::string& program);

}  // namespace orvane::function
