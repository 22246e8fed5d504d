// The machine an installation changes: where its desktop entry, icon,
// service units, registry values and group go, and the system tools that
// change users, groups and services. Programs always get the machine itself;
// only the tests, which link the operations directly, put a private folder
// and their own tool runner in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::function {

// The group whose members' clients the network helper serves.
inline constexpr const char* kHelperGroup = "orvane";

struct InstallSystem {
    // Prefix of every system path: empty for the machine.
    std::string root;
    // Where the installer's files are: empty for the library's own folder.
    std::string payload_folder;
    // Runs a system tool (argv[0] a bare name: groupadd, usermod, systemctl,
    // getent) and gives its exit status; nullopt when it could not run or
    // did not end in time. Its standard output goes into *output when given.
    std::function<std::optional<int>(const std::vector<std::string>& argv, std::string* output)>
        run_tool;

    std::string RegistryFile() const;
    std::string ApplicationsFolder() const;
    std::string IconsFolder() const;
    std::string SystemdFolder() const;
    std::string TmpfilesFolder() const;
    std::string SysusersFolder() const;
    // True when systemd manages the machine.
    bool SystemdRuns() const;
};

// The machine, or what a test put in its place.
InstallSystem CurrentInstallSystem();
// Tests only. An empty root gives the machine back; a root without a runner
// runs no tool at all.
void SetInstallSystemForTesting(InstallSystem system);

// The desktop user who installs: sudo's caller (SUDO_USER), else the one
// pkexec ran for (PKEXEC_UID); never root, and only an existing user.
struct DesktopUser {
    std::string name;
    unsigned uid = 0;
};
std::optional<DesktopUser> InstallingDesktopUser();

}  // namespace orvane::function
