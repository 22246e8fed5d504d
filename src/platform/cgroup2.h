// The unified (version 2) control group hierarchy as this process sees it:
// where it is mounted and which of its groups the mount shows at its top.
// Pure systems mount it at /sys/fs/cgroup; hybrid ones below it
// (/sys/fs/cgroup/unified); a bind mount may show only a subtree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace orvane::platform
