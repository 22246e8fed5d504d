/*
 * Plans, creates and looks up the driver's cgroup2 folders. PlanGroups turns a mount and a name
 * into the paths that GroupLayout keeps for the filesystem, for /proc/<pid>/cgroup and for
 * nftables. MakeGroups creates the three folders of a planned layout. GroupOfProcess reads a
 * process's current group so it can be compared with those paths.
 */
#include "zarare/cgroups.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/driver_support.h"
#include "platform/files.h"

namespace orvane::zarare {
namespace {

// A lone "/" is kept, while "/a//" becomes "/a".
std::string TrimSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}


}  // namespace

std::optional<GroupLayout> PlanGroups(const platform::Cgroup2Mount& mount, const std::string& name,
                                      std::string& why) {
    const std::string nft_root = platform::kNftCgroupFolder;
    const std::string mount_point = TrimSlashes(mount.mount_point);
    // The nft paths below are cut from the folders by the root's length, which works only when the
    // mount lies at or below that root.
    if (!platform::Cgroup2MountedAtOrBelow(mount, nft_root)) {
        why = "the cgroup2 hierarchy is mounted at " + mount_point + ", not below " + nft_root;
        return std::nullopt;
    }
    GroupLayout layout;
    layout.mount = mount;
    layout.base_folder = mount_point + "/" + name;
    layout.game_folder = layout.base_folder + "/game";
    layout.relay_folder = layout.base_folder + "/relay";
    const std::string root = TrimSlashes(mount.root);
    // With the name "x", a root of "/" gives "/x/game" and a root of "/a" gives "/a/x/game".
    layout.game_group = (root == "/" ? "" : root) + "/" + name + "/game";
    layout.game_level = platform::Cgroup2Level(layout.game_group);
    // With a root of /sys/fs/cgroup, the folder /sys/fs/cgroup/x/game gives "x/game"; the + 1
    // drops the slash.
    layout.nft_path = layout.game_folder.substr(nft_root.size() + 1);
    layout.relay_nft_path = layout.relay_folder.substr(nft_root.size() + 1);
    return layout;
}

bool MakeGroups(const GroupLayout& layout, std::string& why) {
    for (const std::string* folder :
         {&layout.base_folder, &layout.game_folder, &layout.relay_folder}) {
        // The base folder is made before its two children, and EEXIST counts as success so a
        // leftover group is reused.
        if (mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) {
            why = "cannot make the control group " + *folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::optional<std::string> GroupOfProcess(pid_t pid) {
    std::string text;
    if (!platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/cgroup", text)) {
        return std::nullopt;
    }
    return platform::Cgroup2GroupOf(text);
}

}  // namespace orvane::zarare
