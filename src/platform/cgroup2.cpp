/*
 * Finds the cgroup2 hierarchy in the text of /proc/self/mountinfo and maps a process's unified
 * group path from /proc/<pid>/cgroup onto a folder below that mount. It then moves, lists, kills
 * and removes groups through the files the kernel exposes there. The parsers take text, and the
 * path checks reject "." and ".." parts and any group outside the mount's root, so a folder built
 * from any text stays inside the mount. RemoveCgroup's rmdir can only succeed once the group is
 * empty, which EndCgroupMembers waits for.
 */
#include "platform/cgroup2.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kCgroupFolder = "/sys/fs/cgroup";

// Splits on spaces only, skipping runs of them, because the kernel escapes blanks inside paths; "a
// b" gives two fields.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && line[start] == ' ') ++start;
        if (start >= line.size()) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    return fields;
}

// The kernel writes blanks, tabs, newlines and backslashes in paths as
// three octal digits after a backslash.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // Each backslash must be followed by three octal digits. Too few characters or a non-octal
        // digit rejects the whole text, and a value above 255, such as \777, is refused.
        if (i + 3 >= text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            const char c = text[i + k];
            if (c < '0' || c > '7') return std::nullopt;
            value = value * 8 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 3;
    }
    return out;
}

std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text after the digits, or a negative value, rejects the field.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// An absolute path without "." or ".." among its parts, as the kernel
// writes the paths of mounts.
bool CanonicalPath(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

// Matches on whole parts: "/sys/fs/cgroupx" is not below "/sys/fs/cgroup", while the folder itself
// and "/sys/fs/cgroup/a" are.
bool AtOrBelow(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// Returns 0 or the errno of the open or of the write; a write interrupted by a signal is retried.
int WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ssize_t wrote;
    do {
        wrote = write(fd, text.data(), text.size());
    } while (wrote < 0 && errno == EINTR);
    const int error = wrote < 0 ? errno : 0;
    close(fd);
    return error;
}

// A missing or unreadable events file counts as not populated, which ends EndCgroupMembers' wait.
bool Populated(const std::string& folder) {
    std::string events;
    if (!ReadWholeFile(folder + "/cgroup.events", events)) return false;
    return events.find("populated 1") != std::string::npos;
}

}  // namespace

std::optional<MountInfoEntry> ParseMountInfoLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const std::vector<std::string_view> fields = Fields(line);
    // id, parent, device, root, mount point, options, optional fields...,
    // "-", type, source, super options.
    if (fields.size() < 9) return std::nullopt;
    // Fields 0 to 5 are fixed, the optional fields run from 6 up to the "-", and the type follows
    // it. In "36 35 98:0 / /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw" the "-" is field 7 and
    // the type is field 8.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) return std::nullopt;
    MountInfoEntry entry;
    const auto id = Number(fields[0]);
    const auto parent = Number(fields[1]);
    auto root = Unescape(fields[3]);
    auto mount_point = Unescape(fields[4]);
    auto type = Unescape(fields[separator + 1]);
    if (!id || !parent || !root || !mount_point || !type) return std::nullopt;
    // Anything else is no line the kernel wrote, and a folder found from it
    // could lie anywhere.
    if (!CanonicalPath(*root) || !CanonicalPath(*mount_point)) return std::nullopt;
    entry.id = *id;
    entry.parent = *parent;
    entry.root = std::move(*root);
    entry.mount_point = std::move(*mount_point);
    entry.type = std::move(*type);
    return entry;
}

std::optional<Cgroup2Mount> FindCgroup2Mount(std::string_view mountinfo) {
    std::vector<MountInfoEntry> entries;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        if (auto entry = ParseMountInfoLine(mountinfo.substr(start, end - start))) {
            entries.push_back(std::move(*entry));
        }
        start = end + 1;
    }
    // An entry is hidden when another mount has it as parent and sits on the same mount point,
    // covering its files.
    const auto hidden = [&](const MountInfoEntry& entry) {
        for (const MountInfoEntry& other : entries) {
            if (&other != &entry && other.parent == entry.id &&
                other.mount_point == entry.mount_point) {
                return true;
            }
        }
        return false;
    };
    const MountInfoEntry* chosen = nullptr;
    // The first visible cgroup2 entry wins unless a later one lies at or below /sys/fs/cgroup
    // while the chosen one does not. Among several there, the first stays.
    for (const MountInfoEntry& entry : entries) {
        if (entry.type != "cgroup2" || hidden(entry)) continue;
        const bool preferred = AtOrBelow(entry.mount_point, kCgroupFolder);
        if (chosen == nullptr ||
            (preferred && !AtOrBelow(chosen->mount_point, kCgroupFolder))) {
            chosen = &entry;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return Cgroup2Mount{chosen->root, chosen->mount_point};
}

std::optional<Cgroup2Mount> CurrentCgroup2Mount() {
    std::string text;
    if (!ReadWholeFile("/proc/self/mountinfo", text)) return std::nullopt;
    return FindCgroup2Mount(text);
}

std::optional<std::string> Cgroup2Folder(const Cgroup2Mount& mount, std::string_view group) {
    if (group.empty() || group[0] != '/') return std::nullopt;
    std::string_view root = mount.root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    std::string_view rest;
    if (root == "/") {
        rest = group;
    } else if (AtOrBelow(group, root)) {
        rest = group.substr(root.size());
    } else {
        return std::nullopt;
    }
    // Nothing that could climb out of the mount.
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view piece = rest.substr(start, end - start);
        if (piece == "." || piece == "..") return std::nullopt;
        start = end + 1;
    }
    // With mount point "/sys/fs/cgroup" and rest "/b/", the folder is "/sys/fs/cgroup/b"; an empty
    // rest yields the mount point itself.
    std::string folder = mount.mount_point;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (!rest.empty()) folder += std::string(rest);
    return folder;
}

std::optional<std::string> Cgroup2GroupOf(std::string_view proc_cgroup) {
    std::size_t start = 0;
    while (start < proc_cgroup.size()) {
        std::size_t end = proc_cgroup.find('\n', start);
        if (end == std::string_view::npos) end = proc_cgroup.size();
        const std::string_view line = proc_cgroup.substr(start, end - start);
        // Only the "0::" line of the unified hierarchy is read; the first one found decides, and
        // without one the result is empty.
        if (line.starts_with("0::")) {
            std::string_view group = line.substr(3);
            // A group whose folder was removed while processes stayed.
            constexpr std::string_view kDeleted = " (deleted)";
            if (group.ends_with(kDeleted)) group.remove_suffix(kDeleted.size());
            if (group.empty() || group[0] != '/') return std::nullopt;
            return std::string(group);
        }
        start = end + 1;
    }
    return std::nullopt;
}

int Cgroup2Level(std::string_view group) {
    int level = 0;
    std::size_t start = 0;
    while (start < group.size()) {
        std::size_t end = group.find('/', start);
        if (end == std::string_view::npos) end = group.size();
        // Empty parts are not counted: "/", "/a//b/" and "/a/b" give 0, 2 and 2.
        if (end > start) ++level;
        start = end + 1;
    }
    return level;
}

bool Cgroup2MountedAtOrBelow(const Cgroup2Mount& mount, std::string_view folder) {
    std::string_view point = mount.mount_point;
    while (point.size() > 1 && point.back() == '/') point.remove_suffix(1);
    return AtOrBelow(point, folder);
}

// Writing the pid to cgroup.procs moves the whole process; the result is 0 or an errno.
int MoveToCgroup(const std::string& folder, pid_t pid) {
    return WriteText(folder + "/cgroup.procs", std::to_string(pid) + "\n");
}

std::vector<pid_t> CgroupMembers(const std::string& folder) {
    std::vector<pid_t> members;
    std::string text;
    if (!ReadWholeFile(folder + "/cgroup.procs", text)) return members;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        pid_t pid = 0;
        const auto [ptr, error] = std::from_chars(text.data() + start, text.data() + end, pid);
        // Lines that are not a whole positive number, such as the empty one after the last
        // newline, are skipped.
        if (error == std::errc() && ptr == text.data() + end && pid > 0) members.push_back(pid);
        start = end + 1;
    }
    return members;
}

bool EndCgroupMembers(const std::string& folder, int wait_ms) {
    // A missing group has nothing to end. When cgroup.kill cannot be written, each listed member
    // gets SIGKILL instead.
    if (!IsDirectory(folder)) return true;
    if (WriteText(folder + "/cgroup.kill", "1\n") != 0) {
        for (pid_t pid : CgroupMembers(folder)) kill(pid, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Polls every 10 ms and signals the members again each round, so a process that entered late
    // is killed too. If the group is still populated past wait_ms, the result is false.
    while (Populated(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (pid_t pid : CgroupMembers(folder)) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool RemoveCgroup(const std::string& folder) {
    // A process that just left may keep the group busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Up to 50 tries 20 ms apart, about one second in all. A group already gone counts as
        // removed, and any error other than EBUSY ends the loop at once.
        if (rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
        if (errno != EBUSY) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace orvane::platform
