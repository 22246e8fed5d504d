// The pieces of an installation below the steps: what is copied, the
// installation's record, the files written for the desktop and systemd, and
// folders made on the way that an uninstallation removes again.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "function/install_system.h"

namespace orvane::function {

// The value name under the product's display name that holds the folder.
inline constexpr const char* kFolderValueName = "DisplayCata";
// The record every installation folder carries.
inline constexpr const char* kRecordFile = "installation.json";
// The client program of an installation.
inline constexpr const char* kClientProgram = "orvane-client";

// What an installation takes from the installer's folder: the programs,
// the library, the deployment values and the resource trees. Anything else
// there (a build's tools, run files, the package marker) stays behind.
struct PayloadItem {
    const char* name;
    bool required;
};
const std::vector<PayloadItem>& Payload();

// The installation's record in its folder.
struct InstallationRecord {
    std::string product;  // display name
    std::string version;
    std::string publisher;
    int number = 0;
    std::string folder;
    std::string desktop_name;
    // Top-level names the installation put into the folder.
    std::vector<std::string> payload;
    // Files written outside the folder, and folders made for them (outermost
    // first).
    std::vector<std::string> system_files;
    std::vector<std::string> created_folders;
    bool units = false;
    std::string desktop_user;
};
std::string RecordText(const InstallationRecord& record);
std::optional<InstallationRecord> ParseRecord(const std::string& text);
// The record of the folder, when it is one of ours for that product.
std::optional<InstallationRecord> ReadRecord(const std::string& folder,
                                            const std::string& product);

// Where the system files of an installation go.
struct SystemFiles {
    std::string desktop_entry;
    std::string icon;
    std::string service_unit;
    std::string socket_unit;
    std::string tmpfiles;
    std::string sysusers;

    std::vector<std::string> All() const;
};
SystemFiles SystemFilesOf(const InstallSystem& system, const std::string& desktop_name);

// The network helper's units as the package ships them.
inline constexpr const char* kServiceUnit = "orvane-netd.service";
inline constexpr const char* kSocketUnit = "orvane-netd.socket";
inline constexpr const char* kHelperProgram = "orvane-netd";
// The units, group and runtime folder the installer's folder carries.
inline constexpr const char* kSystemTemplates = "system";

// A desktop entry starting the program.
std::string DesktopEntryText(const std::string& name, const std::string& program,
                             const std::string& icon);
// The service unit with its ExecStart pointing at the program.
std::string ServiceUnitFor(const std::string& unit_template, const std::string& program);

// Makes the folder and its missing parents (0755); the ones it made are
// added to *created, outermost first.
bool MakeFolders(const std::string& folder, std::vector<std::string>* created);

// Copying the payload: regular files and folders only, never through a link;
// files keep only their execute bits (0755 or 0644).
struct CopyFailure {
    int error = 0;  // errno
    std::string path;
};
using CopyProgress = std::function<void(long long copied, const std::string& name)>;
long long PayloadSize(const std::string& source, const std::vector<std::string>& names);
std::optional<CopyFailure> CopyPayload(const std::string& source, const std::string& target,
                                       const std::vector<std::string>& names,
                                       const CopyProgress& progress, std::stop_token stop);

}  // namespace orvane::function
