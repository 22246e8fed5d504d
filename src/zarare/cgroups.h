// The driver program's control groups on the cgroup2 hierarchy: a group of
// its own per network namespace, with "game" (the game's processes, which
// the rules know by it) and "relay" (the relay, so that a run killed
// outright leaves nothing running that the next one cannot end).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cgroup2.h"

namespace orvane::zarare {

struct GroupLayout {
    platform::Cgroup2Mount mount;
    std::string base_folder;
    std::string game_folder;
    std::string relay_folder;
    // The game group as /proc/<pid>/cgroup names it.
    std::string game_group;
    // The game and relay groups as nftables names them, and their depth.
    std::string nft_path;
    std::string relay_nft_path;
    int game_level = 0;
};

// Where the groups named name go under the mount; nullopt (with the reason)
// when nftables could not name them (the mount is not below
// /sys/fs/cgroup).
std::optional<GroupLayout> PlanGroups(const platform::Cgroup2Mount& mount, const std::string& name,
                                      std::string& why);

// Makes the three folders (existing ones are fine).
bool MakeGroups(const GroupLayout& layout, std::string& why);

// The group of the process, as /proc/<pid>/cgroup names it.
std::optional<std::string> GroupOfProcess(pid_t pid);

}  // namespace orvane::zarare
