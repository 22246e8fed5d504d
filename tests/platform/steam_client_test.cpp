/*
 * Checks FindSteamClient, which looks for a Steam client script in a session user's home and then
 * along the PATH in that user's environment. Each case builds a throwaway home with executable
 * scripts, plain files and folders, and rewrites "~" in the PATH to that home. It then compares
 * the found path, the reported folder, whether a client folder was seen, and the errno-style
 * error. A second test shows that a relative home is not searched.
 */
#include "platform/steam_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/session_user.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::TempDir;

struct SteamCase {
    const char* what;
    std::vector<const char*> executables;  // created 0755 under the home
    std::vector<const char*> plain_files;  // created 0644
    std::vector<const char*> folders;
    const char* path_entries;  // the user's PATH, "~" for the home
    const char* found;         // relative to the home; "" = none
    bool folder_found;
    int error;
};

TEST(SteamClientTest, LooksInTheHomeThenOnTheUsersPath) {
    // A home script wins over a launcher on the PATH, as the first case shows. A script that is
    // not executable is passed over, and with nothing else found the error is EACCES rather than
    // ENOENT. folder_found is true when only the data folder exists, so it covers more than the
    // folder reported in lookup.folder. Missing PATH entries and a folder named steam yield
    // nothing.
    const SteamCase cases[] = {
        {"installed client",
         {".steam/steam/steam.sh", "bin/steam"},
         {},
         {},
         "~/bin",
         ".steam/steam/steam.sh",
         true,
         0},
        {"root link only",
         {".steam/root/steam.sh"},
         {},
         {".steam/steam"},
         "",
         ".steam/root/steam.sh",
         true,
         0},
        {"data folder",
         {".local/share/Steam/steam.sh"},
         {},
         {},
         "",
         ".local/share/Steam/steam.sh",
         true,
         0},
        {"script not executable",
         {"bin/steam"},
         {".steam/steam/steam.sh"},
         {},
         "~/none:~/bin",
         "bin/steam",
         true,
         0},
        {"launcher only",
         {"usr games/steam"},
         {},
         {},
         "relative:~/usr games",
         "usr games/steam",
         false,
         0},
        {"nothing", {}, {}, {}, "~/bin", "", false, ENOENT},
        {"folder without script", {}, {}, {".steam/steam"}, "", "", true, ENOENT},
        {"script not executable, no launcher",
         {},
         {".steam/steam/steam.sh"},
         {},
         "",
         "",
         true,
         EACCES},
        {"a folder named like the launcher", {}, {}, {"bin/steam"}, "~/bin", "", false, ENOENT},
    };
    for (const SteamCase& c : cases) {
        TempDir home;
        for (const char* file : c.executables) home.Write(file, "#!/bin/sh\n", 0755);
        for (const char* file : c.plain_files) home.Write(file, "#!/bin/sh\n", 0644);
        for (const char* folder : c.folders) ASSERT_TRUE(CreateFolder(home.File(folder)));
        std::string path = c.path_entries;
        // Every "~" is replaced, so one PATH may name the home several times.
        for (std::size_t at; (at = path.find('~')) != std::string::npos;) {
            path.replace(at, 1, home.path());
        }
        SessionUser user;
        user.home = home.path();
        user.environment = {"HOME=" + home.path(), "PATH=" + path};
        const SteamClientLookup lookup = FindSteamClient(user);
        EXPECT_EQ(lookup.path, *c.found ? home.File(c.found) : "") << c.what;
        // The folder is reported as home/.steam/steam in every case, whether or not it exists.
        EXPECT_EQ(lookup.folder, home.File(".steam/steam")) << c.what;
        EXPECT_EQ(lookup.folder_found, c.folder_found) << c.what;
        EXPECT_EQ(lookup.error, c.error) << c.what;
    }
}

TEST(SteamClientTest, AHomeThatIsNoAbsolutePathIsNotSearched) {
    TempDir dir;
    dir.Write("rel/.steam/steam/steam.sh", "#!/bin/sh\n", 0755);
    SessionUser user;
    user.home = "rel";
    const auto here = std::filesystem::current_path();
    // The working folder is moved to where rel/.steam/steam/steam.sh exists, so a lookup that
    // resolved the home against it would find the script. It is restored right after the call. The
    // user has no environment, so there is no PATH to search either.
    std::filesystem::current_path(dir.path());
    const SteamClientLookup lookup = FindSteamClient(user);
    std::filesystem::current_path(here);
    EXPECT_EQ(lookup.path, "");
    EXPECT_FALSE(lookup.folder_found);
}

}  // namespace
}  // namespace orvane::platform
