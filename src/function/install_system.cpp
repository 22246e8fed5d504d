/*
 * Decides which machine the installation functions act on: the real one, with paths starting at
 * "/" and system tools run as child processes, or one a test put in its place through
 * SetInstallSystemForTesting. The test's replacement is kept in one process-wide InstallSystem
 * behind a mutex, and CurrentInstallSystem hands out a copy, falling back to the machine
 * description whenever the stored root is empty. The path methods only put root in front of fixed
 * locations. It also works out which desktop user ran the installer, from sudo's or pkexec's
 * environment variables checked against the password database.
 */
#include "function/install_system.h"

#include <pwd.h>

#include <cstdlib>
#include <mutex>

#include "platform/files.h"
#include "platform/process.h"

namespace orvane::function {

namespace {

std::mutex& SystemMutex() {
    static std::mutex mutex;
    return mutex;
}

InstallSystem& Stored() {
    static InstallSystem system;
    return system;
}

// Output is captured only when the caller passes a string; with a null output the tool runs quiet.
// The third argument is the limit of 60000 ms, after which RunProgram gives nullopt.
std::optional<int> RunSystemTool(const std::vector<std::string>& argv, std::string* output) {
    platform::StartOptions options;
    options.quiet = output == nullptr;
    // Adding a group or user and reloading systemd are quick; a minute is
    // plenty even on a loaded machine.
    return platform::RunProgram(argv, output, 60000, options);
}

const InstallSystem& Machine() {
    // Empty root and empty payload folder: paths are the machine's own, and the payload comes from
    // the library's own folder.
    static const InstallSystem machine{"", "", &RunSystemTool};
    return machine;
}

// A name the password database could hold and no tool could take for an
// option.
bool IsUserName(const std::string& name) {
    // At most 64 characters of letters, digits, '.', '_' and '-', and no leading '-', so the name
    // cannot be read as an option when it is handed to usermod.
    if (name.empty() || name.size() > 64 || name[0] == '-') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A null record (no such user), uid 0 and a name outside IsUserName all give nullopt, so root
// never counts as the desktop user.
std::optional<DesktopUser> FromRecord(const passwd* record) {
    if (record == nullptr || record->pw_uid == 0 || record->pw_name == nullptr ||
        !IsUserName(record->pw_name)) {
        return std::nullopt;
    }
    return DesktopUser{record->pw_name, static_cast<unsigned>(record->pw_uid)};
}

std::optional<DesktopUser> ByName(const std::string& name) {
    if (!IsUserName(name)) return std::nullopt;
    passwd record{};
    passwd* found = nullptr;
    // getpwnam_r writes the entry's strings into this 16384-byte buffer; a lookup error gives
    // nullopt, and "no such user" leaves found null, which FromRecord rejects.
    std::string buffer(16384, '\0');
    if (getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found) != 0) {
        return std::nullopt;
    }
    return FromRecord(found);
}

std::optional<DesktopUser> ByUid(const std::string& text) {
    // At most 10 digits, so the running value cannot overflow unsigned long long; "1000" gives
    // 1000, while "+5", "12a" and "" are rejected.
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long uid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uid = uid * 10 + static_cast<unsigned>(c - '0');
    }
    // 0 is root and is refused; values at or above 0xFFFFFFFF are refused before the cast to
    // uid_t.
    if (uid == 0 || uid >= 0xFFFFFFFFull) return std::nullopt;
    passwd record{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (getpwuid_r(static_cast<uid_t>(uid), &record, buffer.data(), buffer.size(), &found) != 0) {
        return std::nullopt;
    }
    return FromRecord(found);
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string InstallSystem::RegistryFile() const { return root + "/var/lib/orvane/registry.json"; }
// Software the package manager does not own goes below /usr/local.
std::string InstallSystem::ApplicationsFolder() const {
    return root + "/usr/local/share/applications";
}
std::string InstallSystem::IconsFolder() const {
    return root + "/usr/local/share/icons/hicolor/64x64/apps";
}
std::string InstallSystem::SystemdFolder() const { return root + "/etc/systemd/system"; }
std::string InstallSystem::TmpfilesFolder() const { return root + "/etc/tmpfiles.d"; }
std::string InstallSystem::SysusersFolder() const { return root + "/etc/sysusers.d"; }
bool InstallSystem::SystemdRuns() const {
    return platform::IsDirectory(root + "/run/systemd/system");
}

InstallSystem CurrentInstallSystem() {
    std::lock_guard lock(SystemMutex());
    const InstallSystem& stored = Stored();
    // A copy is returned, so a later SetInstallSystemForTesting does not change what a running job
    // already holds.
    return stored.root.empty() ? Machine() : stored;
}

void SetInstallSystemForTesting(InstallSystem system) {
    // A test root without a runner gets one that always answers nullopt, so tool steps report
    // "could not run" instead of calling an empty std::function.
    if (!system.root.empty() && !system.run_tool) {
        system.run_tool = [](const std::vector<std::string>&, std::string*) {
            return std::optional<int>();
        };
    }
    std::lock_guard lock(SystemMutex());
    Stored() = std::move(system);
}

std::optional<DesktopUser> InstallingDesktopUser() {
    // SUDO_USER is tried first; when it is unset, invalid or root, PKEXEC_UID decides. An unset
    // variable comes back as "", which both lookups reject.
    if (auto user = ByName(Env("SUDO_USER"))) return user;
    return ByUid(Env("PKEXEC_UID"));
}

}  // namespace orvane::function
