// Where the user's own files go. A program folder the user may write to (a
// build, a portable copy) keeps them beside the program: "orvane.ini",
// "client.log" and the "temp" caches. An installed product's folder is not
// writable, so they move to the per-user folders of the XDG base directories:
// settings to $XDG_CONFIG_HOME/orvane, the log to $XDG_STATE_HOME/orvane and
// the picture and route caches to $XDG_CACHE_HOME/orvane.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr const char* kUserFolderName = "orvane";

struct UserFolders {
    std::string settings;  // holds "orvane.ini"
    std::string log;       // holds "client.log"
    std::string cache;     // holds "logo", "banner" and "route"; the program's "temp" beside it
    // One readable line per folder that had to stay in the program folder
    // although it is not writable (no usable HOME or XDG value). For the
    // log once the log folder is set.
    std::vector<std::string> problems;
};

// What the decision looks at; the process's own values come from
// CurrentUserFolderEnvironment().
struct UserFolderEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_state_home;
    std::optional<std::string> xdg_cache_home;
    // 0 when the effective user may write to the folder, else the errno.
    std::function<int(const std::string&)> write_access;
};

UserFolderEnvironment CurrentUserFolderEnvironment();

// 0 when the effective user (not the real one) may create files in the
// folder, else the errno of the check.
int FolderWriteAccess(const std::string& folder);

// Decides the folders for the program folder and creates the per-user ones
// that are missing (0700, with missing parents). Only a folder that exists
// and refuses writing (EACCES, EROFS, EPERM) moves the files away; a missing
// or otherwise odd program folder keeps them beside the program, where the
// writes fail as they always did. Never throws.
UserFolders DecideUserFolders(const std::string& program_folder, const UserFolderEnvironment& env);

// The decision for the program folder with the process's environment, made
// once per program folder and process: files never wander between folders
// while the client runs.
UserFolders UserFoldersFor(const std::string& program_folder);

// The picture cache ("logo"), the banner picture cache ("banner") and the
// route list cache ("route") of the program folder.
std::string PictureCacheFolder(const std::string& program_folder);
std::string BannerCacheFolder(const std::string& program_folder);
std::string RouteCacheFolder(const std::string& program_folder);

}  // namespace orvane::platform
