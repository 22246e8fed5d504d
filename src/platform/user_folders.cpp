/*
 * Decides where the client's settings, log and caches live. DecideUserFolders keeps all three in
 * the program folder unless that folder exists and writing to it fails for a permission or
 * read-only reason. In that case each kind moves on its own to its base directory variable or a
 * HOME default, its folder created 0700. A kind that cannot move stays behind and adds a problem
 * line. UserFoldersFor caches the decision per program folder, and the cache folder helpers derive
 * their paths from it.
 */
#include "platform/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files.h"

namespace orvane::platform {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt, which differs from a variable set to the empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Only an absolute path counts; a relative one is ignored, as the base
// directory rules demand. Trailing separators are dropped.
std::optional<std::string> AbsoluteFolder(const std::optional<std::string>& value) {
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    std::string folder = *value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Creates every missing folder of the path 0700 (exactly: the umask could
// leave a folder we cannot enter). Existing folders keep their mode; they
// are the user's. 0 when the folder is there and writable, else an errno.
int EnsureUserFolder(const std::string& path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Each turn takes the prefix up to the next separator, searching past the leading slash,
        // so "/a/b" yields "/a" and then, with npos, the whole "/a/b".
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty()) continue;
        struct stat st {};
        if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            continue;
        }
        // Only a missing folder is created; any other stat failure, such as EACCES on a parent, is
        // returned.
        if (errno != ENOENT) return errno;
        // EEXIST is accepted for a folder made by someone else between the stat and the mkdir.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (chmod(prefix.c_str(), 0700) != 0) return errno;
    }
    return FolderWriteAccess(path);
}

struct Kind {
    const char* variable;
    const std::optional<std::string>* value;
    const char* home_default;  // below HOME when the variable is not usable
    const char* what;          // the files it holds, for the log line
    // The UserFolders field this kind fills, so one loop serves all three kinds.
    std::string UserFolders::*target;
};

}  // namespace

UserFolderEnvironment CurrentUserFolderEnvironment() {
    UserFolderEnvironment env;
    env.home = Variable("HOME");
    env.xdg_config_home = Variable("XDG_CONFIG_HOME");
    env.xdg_state_home = Variable("XDG_STATE_HOME");
    env.xdg_cache_home = Variable("XDG_CACHE_HOME");
    // The real access check; DecideUserFolders also falls back to it when write_access is empty.
    env.write_access = FolderWriteAccess;
    return env;
}

int FolderWriteAccess(const std::string& folder) {
    // An installed client may run set-group or through a wrapper: what
    // counts is who creates the files, the effective user.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
    // A failure with errno 0 is still reported as EACCES, so it never reads as success.
    return errno != 0 ? errno : EACCES;
}

UserFolders DecideUserFolders(const std::string& program_folder, const UserFolderEnvironment& env) {
    UserFolders folders;
    folders.settings = program_folder;
    folders.log = program_folder;
    folders.cache = JoinPath(program_folder, "temp");
    // An empty or missing program folder keeps these defaults unchanged.
    if (program_folder.empty() || !IsDirectory(program_folder)) return folders;

    const int access =
        env.write_access ? env.write_access(program_folder) : FolderWriteAccess(program_folder);
    // Only EACCES, EROFS and EPERM move files; 0 (writable) or another error such as ENOENT keeps
    // the program folder.
    if (access != EACCES && access != EROFS && access != EPERM) return folders;

    const std::optional<std::string> home = AbsoluteFolder(env.home);
    const Kind kinds[] = {
        {"XDG_CONFIG_HOME", &env.xdg_config_home, "/.config", "orvane.ini", &UserFolders::settings},
        {"XDG_STATE_HOME", &env.xdg_state_home, "/.local/state", "client.log", &UserFolders::log},
        {"XDG_CACHE_HOME", &env.xdg_cache_home, "/.cache", "picture and route caches",
         &UserFolders::cache},
    };
    for (const Kind& kind : kinds) {
        std::optional<std::string> base = AbsoluteFolder(*kind.value);
        // With XDG_CONFIG_HOME unset and HOME=/home/u, settings go to /home/u/.config followed by
        // "/" and kUserFolderName.
        if (!base && home) base = *home + kind.home_default;
        const std::string keep = std::string(" stays in the program folder ") + program_folder +
                                 ", which is not writable";
        if (!base) {
            folders.problems.push_back(std::string("No usable HOME or ") + kind.variable +
                                       " (HOME=\"" + env.home.value_or("") + "\"): " + kind.what +
                                       keep);
            continue;
        }
        const std::string folder = *base + "/" + kUserFolderName;
        const int error = EnsureUserFolder(folder);
        // A failed kind keeps its program folder default and adds a problem line; the other kinds
        // are still tried, so settings may move while the log stays.
        if (error != 0) {
            folders.problems.push_back(std::string("Cannot use ") + folder + " (" +
                                       std::strerror(error) + "): " + kind.what + keep);
            continue;
        }
        folders.*kind.target = folder;
    }
    return folders;
}

UserFolders UserFoldersFor(const std::string& program_folder) {
    static std::mutex mutex;
    static std::map<std::string, UserFolders> decided;
    // The lock covers both the lookup and the decision, so concurrent first calls for one program
    // folder decide only once.
    std::lock_guard lock(mutex);
    auto found = decided.find(program_folder);
    if (found == decided.end()) {
        found = decided
                    .emplace(program_folder,
                             DecideUserFolders(program_folder, CurrentUserFolderEnvironment()))
                    .first;
    }
    // Returned by value; a folder already decided keeps its decision even if the environment
    // changes later.
    return found->second;
}

std::string PictureCacheFolder(const std::string& program_folder) {
    return JoinPath(UserFoldersFor(program_folder).cache, "logo");
}

std::string BannerCacheFolder(const std::string& program_folder) {
    return JoinPath(UserFoldersFor(program_folder).cache, "banner");
}

std::string RouteCacheFolder(const std::string& program_folder) {
    return JoinPath(UserFoldersFor(program_folder).cache, "route");
}

}  // namespace orvane::platform
