/*
 * Keeps one run per network namespace with an flock on a lock file in a private run folder, and
 * stores that run's state as JSON beside it. Lock checks the folder, then opens and locks the
 * file, retrying until the locked file is still the one at the path. Unlock removes the file
 * before closing it. StateText and ParseStateText turn InstanceState into text and back, and
 * ReadState, WriteState and RemoveState apply them to the namespace's .json file.
 */
#include "zarare/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/value.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/json.h"
#include "platform/files.h"
#include "platform/icmp_socket.h"

namespace orvane::zarare {
namespace {

// The folder must be root's own real folder: root writes its files there.
bool PrivateFolder(const std::string& folder, std::string& why) {
    // mkdir's mode can only be narrowed by the umask; an existing folder (EEXIST) goes through the
    // same checks as a new one.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat keeps a symlink from passing as the folder; the folder must also belong to the
    // effective user and grant nothing to group or others (mode & 077 == 0).
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        why = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

std::string StateText(const InstanceState& state) {
    Json::Value root(Json::objectValue);
    root["pid"] = static_cast<Json::Int>(state.pid);
    root["start_time"] = static_cast<Json::UInt64>(state.start_time);
    root["program"] = state.program;
    root["private_folder"] = state.private_folder;
    Json::Value origins(Json::objectValue);
    // JSON keys are text, so pid 1234 with group "/a.slice" is written as "origins": {"1234":
    // "/a.slice"}.
    for (const auto& [pid, group] : state.origins) origins[std::to_string(pid)] = group;
    root["origins"] = origins;
    // Group names are whatever bytes the system holds: written as they are,
    // they read back the same, and each process goes back to its own group.
    return json::Indented(root);
}

std::optional<InstanceState> ParseStateText(std::string_view text) {
    const auto parsed = json::Parse(text);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    InstanceState state;
    const auto pid = json::Int32(*parsed, "pid");
    // Only the pid is required, and it must be positive; the other fields fall back to 0 or empty
    // text.
    if (!pid || *pid <= 0) return std::nullopt;
    state.pid = *pid;
    state.start_time = json::UInt64(*parsed, "start_time").value_or(0);
    state.program = json::Text(*parsed, "program").value_or("");
    state.private_folder = json::Text(*parsed, "private_folder").value_or("");
    const Json::Value& origins = json::Object(*parsed, "origins");
    if (origins.isObject()) {
        for (const std::string& key : origins.getMemberNames()) {
            pid_t moved = 0;
            // An entry is kept only when its whole key is a positive decimal pid and its group
            // starts with '/': "12x" stops parsing early and "-5" parses but is not positive, so
            // both are skipped without failing the rest.
            const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), moved);
            const auto group = json::AsText(origins[key]);
            if (error != std::errc() || end != key.data() + key.size() || moved <= 0 || !group ||
                group->empty() || (*group)[0] != '/') {
                continue;
            }
            state.origins[moved] = *group;
        }
    }
    return state;
}

// The name comes from the current network namespace's inode, so inode 12345 gives net-12345.lock,
// net-12345.json and net-12345.run in the folder.
Instance::Instance(std::string folder)
    : folder_(std::move(folder)),
      name_("net-" + std::to_string(platform::CurrentNetworkNamespace().inode)) {}

Instance::~Instance() { Unlock(); }

bool Instance::Lock(int wait_ms, std::string& why) {
    if (lock_fd_ >= 0) return true;
    if (!PrivateFolder(folder_, why)) return false;
    const std::string path = lock_path();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (int attempt = 0;; ++attempt) {
        // O_NOFOLLOW refuses a symlink at the lock path; an ENOENT here is retried at most five
        // times, each after remaking the folder, and after that it is reported as a failure.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // The last run of another namespace may just have removed the
        // folder as it went.
        if (fd < 0 && errno == ENOENT && attempt < 5 && PrivateFolder(folder_, why)) continue;
        if (fd < 0) {
            why = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        // With LOCK_NB the call never blocks: a held lock returns EWOULDBLOCK and is retried every
        // 20 ms until wait_ms has passed.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The run that held it removes the file as it lets go: a lock on
            // a file no longer at the path locks nothing.
            struct stat held {};
            struct stat named {};
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
                lock_fd_ = fd;
                return true;
            }
            close(fd);
            // The file was replaced or removed after it was opened, so a fresh one is opened and
            // locked.
            continue;
        }
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            why = std::string("cannot lock: ") + std::strerror(error);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "another driver program holds " + path;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Instance::Unlock() {
    if (lock_fd_ < 0) return;
    // Unlinking before closing means a waiter that opened this file can lock it only after it has
    // left the path, and the inode check then sends that waiter back to open a new one.
    unlink(lock_path().c_str());
    close(lock_fd_);
    lock_fd_ = -1;
    // Gone with the last run; a folder still in use is not empty.
    rmdir(folder_.c_str());
}

std::string Instance::lock_path() const { return folder_ + "/" + name_ + ".lock"; }
std::string Instance::state_path() const { return folder_ + "/" + name_ + ".json"; }
std::string Instance::private_folder() const { return folder_ + "/" + name_ + ".run"; }

std::optional<InstanceState> Instance::ReadState() const {
    std::string text;
    // Asks for at most 1 << 20 bytes; a missing or unreadable file gives nullopt, as does text
    // that ParseStateText rejects.
    if (!platform::ReadFilePrefix(state_path(), 1 << 20, text)) {
        return std::nullopt;
    }
    return ParseStateText(text);
}

bool Instance::WriteState(const InstanceState& state) const {
    return platform::WriteFileAtomic(state_path(), StateText(state), 0600);
}

void Instance::RemoveState() const { platform::RemoveFile(state_path()); }

}  // namespace orvane::zarare
