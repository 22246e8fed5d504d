// The unified (version 2) control group hierarchy as this process sees it:
// where it is mounted and which of its groups the mount shows at its top.
// Pure systems mount it at /sys/fs/cgroup; hybrid ones below it
// (/sys/fs/cgroup/unified); a bind mount may show only a subtree.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// One line of /proc/<pid>/mountinfo; octal escapes ("\040") decoded.
struct MountInfoEntry {
    int id = 0;
    int parent = 0;
    std::string root;         // the mounted folder inside its file system
    std::string mount_point;  // where it shows
    std::string type;         // file system type ("cgroup2")
};

// nullopt for a line of another shape.
std::optional<MountInfoEntry> ParseMountInfoLine(std::string_view line);

struct Cgroup2Mount {
    // The group the mount shows at its top, as /proc/<pid>/cgroup names
    // groups ("/" for the hierarchy's own root).
    std::string root;
    std::string mount_point;
};

// The visible cgroup2 mount of a mountinfo text: one no other mount hides
// (a mount at the same point on top of it), preferring one at or below
// /sys/fs/cgroup. nullopt when there is none.
std::optional<Cgroup2Mount> FindCgroup2Mount(std::string_view mountinfo);
// The same for this process (/proc/self/mountinfo).
std::optional<Cgroup2Mount> CurrentCgroup2Mount();

// The folder a group (as /proc/<pid>/cgroup names it) has under the mount;
// nullopt for a group outside what the mount shows.
std::optional<std::string> Cgroup2Folder(const Cgroup2Mount& mount, std::string_view group);

// The group of a process from the text of /proc/<pid>/cgroup (its "0::"
// line); nullopt without one.
std::optional<std::string> Cgroup2GroupOf(std::string_view proc_cgroup);

// How deep a group lies below the hierarchy's root ("/" is 0, "/a/b" is 2).
int Cgroup2Level(std::string_view group);

// Whether the mount shows at folder or below it (nftables names groups by
// their path below /sys/fs/cgroup).
bool Cgroup2MountedAtOrBelow(const Cgroup2Mount& mount, std::string_view folder);

// Operations on the group of a folder of the hierarchy.
// Moves the process (all its threads) into it; 0 or the errno.
int MoveToCgroup(const std::string& folder, pid_t pid);
// The processes in it.
std::vector<pid_t> CgroupMembers(const std::string& folder);
// Ends every process in it (cgroup.kill, or SIGKILL one by one where the
// kernel has no cgroup.kill) and waits up to wait_ms for it to be empty.
// True when it is (or the folder is not there).
bool EndCgroupMembers(const std::string& folder, int wait_ms);
// Removes its folder once its members have left; true when it is gone.
bool RemoveCgroup(const std::string& folder);

}  // namespace orvane::platform
