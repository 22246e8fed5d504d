/*
 * Runs real programs to check game launching. Each test writes small shell scripts that record
 * their working folder, user id and arguments into out/, and then reads those reports back.
 * StartGame, LaunchGame and ChooseGameProgram are driven through a GameCatalog whose Steam client
 * path each test sets. For the fixture's lifetime PKEXEC_UID is unset and SUDO_UID names the test
 * user. Tests that must start nothing wait briefly and then check that out/ is empty.
 */
#include "catalog/game_launch.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/game_catalog.h"
#include "core/temp_folder.h"
#include "platform/platform_test_util.h"

namespace orvane {
namespace {

// Taken as the desktop user when the tests run as root.
constexpr uid_t kNobody = 65534;

using platform::test::ScopedEnv;

// The desktop user for these tests: nobody when we are root (as an elevated
// client would be), else ourselves.
uid_t TestUser() { return geteuid() == 0 ? kNobody : geteuid(); }

class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Open to the user the games run as.
        chmod(dir_.path().c_str(), 0755);
        std::filesystem::create_directories(dir_.File("out"));
        // Every user may write here, so a program started as another user can still report.
        chmod(dir_.File("out").c_str(), 0777);
        // No Steam client unless a test sets one.
        catalog_.set_steam_path_source([] { return std::string(); });
    }

    // A program that writes its folder, user and arguments to out/<report>.
    std::string Program(const std::string& relative, const std::string& report) {
        const std::string path = dir_.File(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string out = dir_.File("out/" + report);
        // The report goes to a .tmp file and is then renamed, so Report never reads a half-written
        // file.
        std::ofstream(path) << "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; echo \"uid=$(id -u)\";"
                               " for a in \"$@\"; do echo \"arg=[$a]\"; done; } > '"
                            << out << ".tmp' && mv '" << out << ".tmp' '" << out << "'\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // The report's lines, once it is there.
    std::multimap<std::string, std::string> Report(const std::string& report) {
        const std::string path = dir_.File("out/" + report);
        // Waits up to five seconds for the renamed report to appear.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::multimap<std::string, std::string> lines;
        std::istringstream in(dir_.Read("out/" + report));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) lines.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        // An empty result means the report never appeared.
        EXPECT_FALSE(lines.empty()) << "no report " << report;
        return lines;
    }
    static std::string One(const std::multimap<std::string, std::string>& r, const char* key) {
        const auto it = r.find(key);
        // <missing> keeps a failed expectation readable.
        return it == r.end() ? "<missing>" : it->second;
    }
    static std::vector<std::string> Args(const std::multimap<std::string, std::string>& r) {
        std::vector<std::string> values;
        // Arguments keep their order; each is wrapped in brackets so that blanks stay visible.
        for (auto [it, end] = r.equal_range("arg"); it != end; ++it) values.push_back(it->second);
        return values;
    }
    // Nothing may have been started: give a stray start time to show up.
    void ExpectNoReports() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(std::filesystem::is_empty(dir_.File("out")));
    }

    void AddSteamGame(int id, const std::string& code) {
        Json::Value game(Json::objectValue);
        game["id"] = id;
        game["name"] = "g";
        game["platform"] = "steam";
        game["steam_code"] = code;
        game["server"][0]["id"] = 1;
        ASSERT_TRUE(catalog_.AddGame(game));
    }

    ScopedEnv pkexec_{"PKEXEC_UID", std::nullopt};
    ScopedEnv sudo_{"SUDO_UID", std::to_string(TestUser())};
    test::TempFolder dir_;
    GameCatalog catalog_;
};

TEST_F(GameLaunchTest, APickedProgramRunsInItsFolderAsTheDesktopUser) {
    const std::string program = Program("games/x game/run game", "picked");
    // A game object without id or server gives the record for game 0, area 0.
    ASSERT_TRUE(catalog_.AddGame(Json::Value(Json::objectValue)));  // game 0, area 0
    int asked = 0;
    const std::string chosen = ChooseGameProgram(catalog_, 0, 0, [&] {
        ++asked;
        return std::u16string(program.begin(), program.end());
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(chosen, program);
    const auto report = Report("picked");
    // The program runs in its own folder, which contains a blank.
    EXPECT_EQ(One(report, "cwd"), dir_.File("games/x game"));
    EXPECT_EQ(One(report, "uid"), std::to_string(TestUser()));
    EXPECT_TRUE(Args(report).empty());
    // Kept as the game's command for the next start.
    EXPECT_EQ(catalog_.GetLaunchCommand(0, 0), program);
}

TEST_F(GameLaunchTest, ACancelledPickerChangesNothing) {
    ASSERT_TRUE(catalog_.AddGame(Json::Value(Json::objectValue)));
    EXPECT_EQ(ChooseGameProgram(catalog_, 0, 0, [] { return std::u16string(); }), "");
    EXPECT_EQ(catalog_.GetLaunchCommand(0, 0), "");
    // With no stored command LaunchGame asks the picker, and an empty answer means nothing starts.
    EXPECT_FALSE(LaunchGame(catalog_, 0, 0, [] { return std::u16string(); }));
    ExpectNoReports();
}

TEST_F(GameLaunchTest, UnquotedPathsWithBlanksAreSplitAsTheSystemWould) {
    struct Case {
        std::vector<std::string> programs;  // created, each with its own report
        std::string command;                // relative to the folder
        std::string report;                 // the one that must run
        std::string cwd;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"a/My Game/game bin"},
         "a/My Game/game bin -x \"b c\"",
         "a/My Game/game bin",
         "a/My Game",
         {"[-x]", "[b c]"}},
        // A shorter prefix that names a program wins, the rest are its
        // arguments.
        {{"b/My", "b/My Game/game"}, "b/My Game/game", "b/My", "b", {"[Game/game]"}},
        {{"c/q d/e"}, "\"c/q d/e\" f", "c/q d/e", "c/q d", {"[f]"}},
    };
    for (const Case& c : cases) {
        for (const std::string& program : c.programs) {
            // Report names add a hash of the whole path, so programs sharing a file name write
            // different reports.
            Program(program, std::filesystem::path(program).filename().string() + "-" +
                                 std::to_string(std::hash<std::string>()(program)));
        }
        std::string command = c.command;
        const bool quoted = command[0] == '"';
        // For a quoted command the temp folder goes inside the opening quote.
        command.insert(quoted ? 1 : 0, dir_.path() + "/");
        ASSERT_TRUE(StartGame(command, "")) << command;
        const auto report = Report(std::filesystem::path(c.report).filename().string() + "-" +
                                   std::to_string(std::hash<std::string>()(c.report)));
        EXPECT_EQ(One(report, "cwd"), dir_.File(c.cwd)) << command;
        EXPECT_EQ(Args(report), c.args) << command;
    }
}

TEST_F(GameLaunchTest, AHostileSteamCodeReachesOnlyTheSteamClient) {
    const std::string steam = Program("steam dir/steam.sh", "steam");
    const std::string victim = Program("victim", "victim");
    catalog_.set_steam_path(steam);
    const std::string codes[] = {
        "steam://rungameid/1\" \"" + victim,
        "x; " + victim + " $(" + victim + ") `" + victim + "`",
        "\"" + victim + "\" & " + victim,
        "a\\\" " + victim + " \\",
    };
    // The Steam client keeps the folder it was started from.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    int id = 1;
    for (const std::string& code : codes) {
        AddSteamGame(id, code);
        // The picker supplies a program of its own, yet the only report expected is the Steam
        // client's.
        EXPECT_TRUE(LaunchGame(catalog_, id, 1, [] { return std::u16string(u"/bin/false"); }));
        const auto report = Report("steam");
        EXPECT_EQ(One(report, "cwd"), dir_.path()) << code;
        // The whole code arrives at the client as one argument.
        EXPECT_EQ(Args(report), std::vector<std::string>{"[" + code + "]"}) << code;
        // Removed so that the next code's report is waited for afresh.
        std::filesystem::remove(dir_.File("out/steam"));
        ++id;
    }
    std::filesystem::current_path(here);
    // The victim program never ran for any code.
    ExpectNoReports();
}

TEST_F(GameLaunchTest, WithoutASteamClientTheServicesCodeIsNeverStarted) {
    const std::string victim = Program("victim", "victim");
    for (const std::string& code : {victim, victim + " x", "\"" + victim + "\""}) {
        GameCatalog catalog;
        catalog.set_steam_path("");
        Json::Value game(Json::objectValue);
        game["id"] = 3;
        game["platform"] = "steam";
        game["steam_code"] = code;
        ASSERT_TRUE(catalog.AddGame(game));
        // Without a client the stored command is the bare code.
        EXPECT_EQ(catalog.GetLaunchCommand(3, 0), code);
        int asked = 0;
        EXPECT_FALSE(LaunchGame(catalog, 3, 0, [&] {
            ++asked;
            return std::u16string();
        })) << code;
        // LaunchGame fails without asking for a program.
        EXPECT_EQ(asked, 0);
    }
    ExpectNoReports();
}

TEST_F(GameLaunchTest, AGameWithoutCommandAsksForItsProgram) {
    const std::string program = Program("own/game", "own");
    Json::Value game(Json::objectValue);
    game["id"] = 8;
    ASSERT_TRUE(catalog_.AddGame(game));
    EXPECT_TRUE(
        LaunchGame(catalog_, 8, 0, [&] { return std::u16string(program.begin(), program.end()); }));
    EXPECT_EQ(One(Report("own"), "cwd"), dir_.File("own"));
    std::filesystem::remove(dir_.File("out/own"));
    // The second start uses the stored program without asking.
    EXPECT_TRUE(LaunchGame(catalog_, 8, 0, [] { return std::u16string(); }));
    EXPECT_EQ(One(Report("own"), "cwd"), dir_.File("own"));
}

TEST_F(GameLaunchTest, NothingStartsAsRootOrWithoutAProgram) {
    const std::string program = Program("g/run", "run");
    {
        // SUDO_UID 0 names root as the desktop user.
        ScopedEnv root("SUDO_UID", std::string("0"));
        EXPECT_FALSE(StartGame(program, ""));
    }
    // A missing program file is not started, whatever its arguments.
    EXPECT_FALSE(StartGame(dir_.File("g/missing") + " x", ""));
    EXPECT_FALSE(StartGame("", ""));
    // A steam URL is not a program.
    EXPECT_FALSE(StartGame("steam://rungameid/570", ""));
    ExpectNoReports();
}

}  // namespace
}  // namespace orvane
