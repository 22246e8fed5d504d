// Which processes are the game's: the base name of the program file or of
// argv[0], without case, with or without ".exe".
#include "zarare/process_match.h"

#include <gtest/gtest.h>

namespace orvane::zarare {
namespace {

// One row: the program file, argv[0], and whether the pair must match.
struct Case {
    const char* exe;
    const char* argv0;
    bool matches;
};

class ProcessMatchTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessMatchTest, MatchesTheGamesNames) {
    // One name is mixed case with ".exe", one is not ASCII, one is longer than 15 characters.
    const ProcessMatcher matcher({"Star.exe", "星海助手", "a-very-long-game-name-beyond-15"});
    const Case& c = GetParam();
    EXPECT_EQ(matcher.Matches(c.exe, c.argv0), c.matches) << c.exe << " / " << c.argv0;
}

// Rows that match: a "(deleted)" suffix on the file, a Windows argv[0] under wine, a script's
// argv[0] under python, the full long name in the file. Rows that fail: a longer name, a trailing
// ".bak", and a file that only sits in a folder named star.
INSTANTIATE_TEST_SUITE_P(
    Processes, ProcessMatchTest,
    ::testing::Values(Case{"/opt/games/star", "star", true},
                      Case{"/opt/games/STAR.EXE", "", true},
                      Case{"/opt/games/star.exe (deleted)", "", true},
                      Case{"/usr/bin/wine64-preloader", "C:\\Games\\Star.exe", true},
                      Case{"/usr/bin/python3", "/home/u/star", true},
                      Case{"/opt/星海助手.exe", "", true},
                      Case{"/opt/a-very-long-game-name-beyond-15", "a-very-long-gam", true},
                      // The kernel's command name alone is not the name.
                      Case{"/opt/other", "a-very-long-gam", false},
                      Case{"/opt/games/starship", "starship", false},
                      Case{"/opt/games/star.exe.bak", "", false},
                      Case{"/opt/star/helper", "helper", false},
                      Case{"", "", false}));

// Only the last component counts, after either kind of slash, in lower case. One ".exe" comes off,
// except when it is the whole name. "" and "/" give empty keys, so the matcher built from them is
// empty.
TEST(MatchKeyTest, KeepsTheBaseNameWithoutCaseAndExe) {
    EXPECT_EQ(MatchKey("C:\\X\\Game.EXE"), "game");
    EXPECT_EQ(MatchKey("/a/b/.exe"), ".exe");
    EXPECT_EQ(MatchKey("game.exe.exe"), "game.exe");
    EXPECT_TRUE(ProcessMatcher({"", "/"}).empty());
}

}  // namespace
}  // namespace orvane::zarare
