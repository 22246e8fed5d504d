// The Steam client as Linux installs it: the bootstrap script of the client
// unpacked into the user's home, else the distribution's launcher on the
// user's PATH.
#pragma once

#include <string>

namespace orvane::platform {

struct SessionUser;

struct SteamClientLookup {
    // Absolute path of the program that runs Steam; empty when none.
    std::string path;
    // The client folder looked at first (home + "/.steam/steam").
    std::string folder;
    // Whether any client folder of the home exists.
    bool folder_found = false;
    // errno of the failed lookup (ENOENT, EACCES, ...); 0 when found.
    int error = 0;
};

// Looks in the user's home for "~/.steam/steam/steam.sh",
// "~/.steam/root/steam.sh" and "~/.local/share/Steam/steam.sh", in that
// order, then for "steam" on the user's PATH (from the user's environment).
// Only executable regular files count.
SteamClientLookup FindSteamClient(const SessionUser& user);

}  // namespace orvane::platform
