#include "zarare/cgroups.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/driver_support.h"
#include "platform/files.h"

namespace orvane::zarare {
namespace {

std::string TrimSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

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

bool Populated(const std::string& folder) {
    std::string events;
    if (!platform::ReadWholeFile(folder + "/cgroup.events", events)) return false;
    return events.find("populated 1") != std::string::npos;
}

}  // namespace

std::optional<GroupLayout> PlanGroups(const platform::Cgroup2Mount& mount, const std::string& name,
                                      std::string& why) {
    const std::string nft_root = platform::kNftCgroupFolder;
    const std::string mount_point = TrimSlashes(mount.mount_point);
    if (mount_point != nft_root && !mount_point.starts_with(nft_root + "/")) {
        why = "the cgroup2 hierarchy is mounted at " + mount_point + ", not below " + nft_root;
        return std::nullopt;
    }
    GroupLayout layout;
    layout.mount = mount;
    layout.base_folder = mount_point + "/" + name;
    layout.game_folder = layout.base_folder + "/game";
    layout.relay_folder = layout.base_folder + "/relay";
    const std::string root = TrimSlashes(mount.root);
    layout.game_group = (root == "/" ? "" : root) + "/" + name + "/game";
    layout.game_level = platform::Cgroup2Level(layout.game_group);
    layout.nft_path = layout.game_folder.substr(nft_root.size() + 1);
    layout.relay_nft_path = layout.relay_folder.substr(nft_root.size() + 1);
    return layout;
}

bool MakeGroups(const GroupLayout& layout, std::string& why) {
    for (const std::string* folder :
         {&layout.base_folder, &layout.game_folder, &layout.relay_folder}) {
        if (mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) {
            why = "cannot make the control group " + *folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int MoveToGroup(const std::string& folder, pid_t pid) {
    return WriteText(folder + "/cgroup.procs", std::to_string(pid) + "\n");
}

std::vector<pid_t> GroupMembers(const std::string& folder) {
    std::vector<pid_t> members;
    std::string text;
    if (!platform::ReadWholeFile(folder + "/cgroup.procs", text)) return members;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        pid_t pid = 0;
        const auto [ptr, error] = std::from_chars(text.data() + start, text.data() + end, pid);
        if (error == std::errc() && ptr == text.data() + end && pid > 0) members.push_back(pid);
        start = end + 1;
    }
    return members;
}

std::optional<std::string> GroupOfProcess(pid_t pid) {
    std::string text;
    if (!platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/cgroup", text)) {
        return std::nullopt;
    }
    return platform::Cgroup2GroupOf(text);
}

bool EndGroupMembers(const std::string& folder, int wait_ms) {
    if (!platform::IsDirectory(folder)) return true;
    if (WriteText(folder + "/cgroup.kill", "1\n") != 0) {
        for (pid_t pid : GroupMembers(folder)) kill(pid, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (Populated(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (pid_t pid : GroupMembers(folder)) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool RemoveGroup(const std::string& folder) {
    // A process that just left may keep the group busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
        if (errno != EBUSY) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace orvane::zarare
