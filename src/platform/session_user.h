// The desktop user behind an elevated client. The client runs as root; what
// it opens for the person (pages, Steam, games, file dialogs) runs as this
// user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

struct SessionUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    // Environment for programs started as this user ("NAME=value").
    std::vector<std::string> environment;
};

// The user from PKEXEC_UID or SUDO_UID, else the owner of the active logind
// session (loginctl), else the process's own user when it is not root.
// nullopt when running as root with no other user found.
std::optional<SessionUser> FindSessionUser();

// The user record for a uid (name, home, gid from the password database).
std::optional<SessionUser> LookupUser(uid_t uid);

}  // namespace orvane::platform
