/*
 * Finds the program that starts Steam for a session user. It checks the three home client folders
 * in order and accepts the first executable regular steam.sh. Failing that, it walks the user's
 * own PATH value, taken from the environment entries, for an executable "steam".
 */
#include "platform/steam_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/files.h"
#include "platform/session_user.h"

namespace orvane::platform {

namespace {

bool IsExecutableFile(const std::string& path, int& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        error = EACCES;
        return false;
    }
    return true;
}

std::string PathOf(const SessionUser& user) {
    constexpr std::string_view kPrefix = "PATH=";
    for (const std::string& entry : user.environment) {
        if (entry.compare(0, kPrefix.size(), kPrefix) == 0) return entry.substr(kPrefix.size());
    }
    return {};
}

}  // namespace

SteamClientLookup FindSteamClient(const SessionUser& user) {
    SteamClientLookup lookup;
    // ENOENT stands until something better is known. A home folder whose steam.sh is missing or
    // not executable overwrites it with that stat error or EACCES, so the last such folder
    // decides.
    lookup.error = ENOENT;
    // Only an absolute home: a relative one would be looked up in whatever
    // folder we happen to run in.
    if (!user.home.empty() && user.home[0] == '/') {
        // folder is set to the first candidate whether or not it exists.
        lookup.folder = JoinPath(user.home, ".steam/steam");
        for (const char* folder : {".steam/steam", ".steam/root", ".local/share/Steam"}) {
            const std::string client_folder = JoinPath(user.home, folder);
            if (!IsDirectory(client_folder)) continue;
            lookup.folder_found = true;
            const std::string script = JoinPath(client_folder, "steam.sh");
            if (IsExecutableFile(script, lookup.error)) {
                lookup.path = script;
                lookup.error = 0;
                return lookup;
            }
        }
    }
    // The distribution's launcher sets the client up in the home on its
    // first run; empty PATH entries and relative ones are skipped.
    const std::string search = PathOf(user);
    std::size_t start = 0;
    // The "<=" test also visits the empty piece after a trailing colon. For example,
    // "/usr/bin::/bin" gives "/usr/bin", "" and "/bin", and the empty piece is skipped. An empty
    // PATH yields a single empty piece.
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        if (colon == std::string::npos) colon = search.size();
        const std::string folder = search.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = JoinPath(folder, "steam");
        // PATH failures use their own error, so lookup.error keeps what the home search found.
        int error = 0;
        if (IsExecutableFile(candidate, error)) {
            lookup.path = candidate;
            lookup.error = 0;
            return lookup;
        }
    }
    return lookup;
}

}  // namespace orvane::platform
