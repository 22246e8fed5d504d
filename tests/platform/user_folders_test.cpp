/*
 * Tests how DecideUserFolders chooses where settings, logs and the cache go. They stay beside the
 * program when its folder is writable, otherwise they move to XDG or home-based folders, with a
 * problem message for each folder that must stay beside the program. Decisions run through a
 * UserFolderEnvironment whose home, XDG values and write_access callback the test fills in, so the
 * real environment is not consulted. Later tests check the modes of created folders and the cache
 * subfolder names. Finally, a child process running as an ordinary user checks the real
 * FolderWriteAccess and that UserFoldersFor decides only once per program folder.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::RunInChild;
using test::ScopedEnv;
using test::TempDir;

// Returns the permission and special bits, or 0 when stat fails, so a missing path fails any mode
// expectation.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// "{root}" in a case's text stands for the test's temporary folder.
std::string Expand(const std::string& text, const std::string& root) {
    // Replaces every occurrence of the placeholder, searching again from the start after each
    // replacement.
    std::string out = text;
    const std::string key = "{root}";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key)) {
        out.replace(at, key.size(), root);
    }
    return out;
}

// Keeps an unset value unset, so std::nullopt reaches the environment as absent rather than empty.
std::optional<std::string> Expand(const std::optional<std::string>& text, const std::string& root) {
    if (!text) return std::nullopt;
    return Expand(*text, root);
}

// home and the XDG values may hold {root}. settings, log and cache_folder are the folders expected
// back, and problems is how many problem messages the decision should report.
struct DecideCase {
    const char* name;
    int program_access;  // what the write check says of the program folder
    std::optional<std::string> home;
    std::optional<std::string> config;
    std::optional<std::string> state;
    std::optional<std::string> cache;
    std::string settings;
    std::string log;
    std::string cache_folder;
    std::size_t problems;
};

void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class DecideUserFoldersTest : public ::testing::TestWithParam<DecideCase> {
  protected:
    void SetUp() override {
        // Each case gets a fresh program folder and a regular file, a_file, whose path makes any
        // folder under it impossible to create.
        std::filesystem::create_directories(root_.File("program"));
        root_.Write("a_file", "x");
    }
    TempDir root_;
};

TEST_P(DecideUserFoldersTest, PicksTheFolders) {
    const DecideCase& c = GetParam();
    const std::string& root = root_.path();
    UserFolderEnvironment env;
    env.home = Expand(c.home, root);
    env.xdg_config_home = Expand(c.config, root);
    env.xdg_state_home = Expand(c.state, root);
    env.xdg_cache_home = Expand(c.cache, root);
    std::string asked;
    // Records which folder was checked and returns the case's errno-style answer, with 0 meaning
    // writable.
    env.write_access = [&](const std::string& folder) {
        asked = folder;
        return c.program_access;
    };

    const UserFolders folders = DecideUserFolders(root_.File("program"), env);
    // The write check must be asked about the program folder itself, not about a parent or a child
    // of it.
    EXPECT_EQ(asked, root_.File("program"));
    EXPECT_EQ(folders.settings, Expand(c.settings, root));
    EXPECT_EQ(folders.log, Expand(c.log, root));
    EXPECT_EQ(folders.cache, Expand(c.cache_folder, root));
    EXPECT_EQ(folders.problems.size(), c.problems);
    // Each problem message must name the program folder, where the affected file stays.
    for (const std::string& problem : folders.problems) {
        EXPECT_NE(problem.find(root_.File("program")), std::string::npos)
            << "names the folder the file stays in: " << problem;
    }
    // Every folder handed out exists, except the cache beside the program,
    // which its users make when they first store something.
    for (const std::string* folder : {&folders.settings, &folders.log}) {
        EXPECT_TRUE(IsDirectory(*folder)) << *folder;
    }
    // With a writable program folder, neither home nor the xdg tree may be created, even though
    // both paths were offered.
    if (c.program_access == 0) {
        EXPECT_FALSE(std::filesystem::exists(root_.File("home")))
            << "a writable program folder leaves the home alone";
        EXPECT_FALSE(std::filesystem::exists(root_.File("xdg")));
    }
}

// With a read-only folder, usable XDG values give XDG/orvane. Unset, empty or relative XDG values
// fall back to .config, .local/state and .cache under home. With no usable home and no XDG, all
// three stay beside the program with three problems. One unusable folder costs one problem. ENOENT
// is not taken as read-only. Each case's name becomes the test name, so it must be a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecideUserFoldersTest,
    ::testing::Values(
        DecideCase{"WritableProgramFolderKeepsEverythingBesideIt", 0, "{root}/home",
                   "{root}/xdg/config", "{root}/xdg/state", "{root}/xdg/cache", "{root}/program",
                   "{root}/program", "{root}/program/temp", 0},
        DecideCase{"ReadOnlyWithXdgVariables", EACCES, "{root}/home", "{root}/xdg/config",
                   "{root}/xdg/state", "{root}/xdg/cache", "{root}/xdg/config/orvane",
                   "{root}/xdg/state/orvane", "{root}/xdg/cache/orvane", 0},
        DecideCase{"ReadOnlyFileSystemWithoutXdgVariablesUsesHome", EROFS, "{root}/home",
                   std::nullopt, std::nullopt, std::nullopt, "{root}/home/.config/orvane",
                   "{root}/home/.local/state/orvane", "{root}/home/.cache/orvane", 0},
        DecideCase{"EmptyXdgVariablesCountAsUnset", EACCES, "{root}/home", "", "", "",
                   "{root}/home/.config/orvane", "{root}/home/.local/state/orvane",
                   "{root}/home/.cache/orvane", 0},
        DecideCase{"RelativeXdgVariablesAreIgnored", EACCES, "{root}/home", "xdg/config", "./state",
                   "cache", "{root}/home/.config/orvane", "{root}/home/.local/state/orvane",
                   "{root}/home/.cache/orvane", 0},
        DecideCase{"TrailingSeparatorsAreDropped", EACCES, "{root}/home/", "{root}/xdg/config//",
                   std::nullopt, std::nullopt, "{root}/xdg/config/orvane",
                   "{root}/home/.local/state/orvane", "{root}/home/.cache/orvane", 0},
        DecideCase{"NoHomeAndNoXdgKeepsTheProgramFolderAndSaysWhy", EACCES, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, "{root}/program", "{root}/program",
                   "{root}/program/temp", 3},
        DecideCase{"RelativeHomeIsUnusable", EACCES, "home", std::nullopt, std::nullopt,
                   std::nullopt, "{root}/program", "{root}/program", "{root}/program/temp", 3},
        DecideCase{"OnlyTheUnusableFolderStaysBehind", EACCES, "{root}/home",
                   "{root}/a_file/config", std::nullopt, std::nullopt, "{root}/program",
                   "{root}/home/.local/state/orvane", "{root}/home/.cache/orvane", 1},
        DecideCase{"XdgVariableCoversForAnUnusableHome", EACCES, "{root}/a_file",
                   "{root}/xdg/config", "{root}/xdg/state", "{root}/xdg/cache",
                   "{root}/xdg/config/orvane", "{root}/xdg/state/orvane", "{root}/xdg/cache/orvane",
                   0},
        // Missing program folder: nothing to decide, the writes fail there
        // as they always did.
        DecideCase{"OtherErrorsKeepTheProgramFolder", ENOENT, "{root}/home", std::nullopt,
                   std::nullopt, std::nullopt, "{root}/program", "{root}/program",
                   "{root}/program/temp", 0}),
    [](const ::testing::TestParamInfo<DecideCase>& info) { return std::string(info.param.name); });

// A program path that is a regular file keeps settings there and creates nothing in home, even
// though the write check reports EACCES.
TEST(UserFoldersTest, ProgramFolderThatIsNoFolderIsLeftAlone) {
    TempDir root;
    root.Write("program", "x");
    UserFolderEnvironment env;
    env.home = root.File("home");
    env.write_access = [](const std::string&) { return EACCES; };
    const UserFolders folders = DecideUserFolders(root.File("program"), env);
    EXPECT_EQ(folders.settings, root.File("program"));
    EXPECT_FALSE(std::filesystem::exists(root.File("home")));
}

TEST(UserFoldersTest, MissingFoldersAreCreatedPrivateWhateverTheUmask) {
    // Masks 0, 022 and 0277 must all yield 0700 for the folders that get made. Under 0277 even the
    // owner's write and search bits would be masked, so the result cannot come from the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir root;
        std::filesystem::create_directories(root.File("program"));
        // The user's own ~/.config exists already, with its own mode.
        ASSERT_EQ(mkdir(root.File("home").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(root.File("home/.config").c_str(), 0750), 0);
        UserFolderEnvironment env;
        env.home = root.File("home");
        env.write_access = [](const std::string&) { return EACCES; };

        // umask is process-wide, so it is put back right after the call to keep the other tests
        // unaffected.
        const mode_t old_mask = umask(mask);
        const UserFolders folders = DecideUserFolders(root.File("program"), env);
        umask(old_mask);

        // front() is only evaluated for the failure message, which is built only when the vector
        // is non-empty.
        ASSERT_TRUE(folders.problems.empty()) << folders.problems.front();
        for (const char* made : {"home/.config/orvane", "home/.local", "home/.local/state",
                                 "home/.local/state/orvane", "home/.cache", "home/.cache/orvane"}) {
            EXPECT_EQ(ModeOf(root.File(made)), 0700u) << made;
        }
        EXPECT_EQ(ModeOf(root.File("home/.config")), 0750u) << "an existing folder keeps its mode";
        EXPECT_EQ(ModeOf(root.File("home")), 0755u);
    }
}

TEST(UserFoldersTest, CacheFoldersLieInTheDecidedCache) {
    TempDir root;
    // With a writable folder the cache is its temp subfolder, and logo, banner and route lie
    // inside it.
    EXPECT_EQ(PictureCacheFolder(root.path()), root.File("temp/logo"));
    EXPECT_EQ(BannerCacheFolder(root.path()), root.File("temp/banner"));
    EXPECT_EQ(RouteCacheFolder(root.path()), root.File("temp/route"));
}

// Runs the body as an ordinary user in a child: root may write anywhere, so
// a read-only folder only shows as one to somebody else.
int RunAsOrdinaryUser(const std::function<int()>& body) {
    // Runs in a child so that dropping privileges leaves the test process as it was; 100 marks a
    // failed switch.
    return RunInChild([&] {
        if (geteuid() == 0) {
            if (!test::BecomeNobody()) return 100;
            // Changing users makes the process undumpable, and the
            // sanitizers then cannot read /proc/self.
            prctl(PR_SET_DUMPABLE, 1);
        }
        return body();
    });
}

// A temporary tree an ordinary user can enter: a read-only program folder
// and room for the per-user folders.
class ReadOnlyProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The TempDir is opened to others so the ordinary user can reach program and user. chmod
        // after mkdir sets the exact modes whatever the umask is.
        chmod(root_.path().c_str(), 0755);
        ASSERT_EQ(mkdir(root_.File("program").c_str(), 0555), 0);
        chmod(root_.File("program").c_str(), 0555);
        ASSERT_EQ(mkdir(root_.File("user").c_str(), 0777), 0);
        chmod(root_.File("user").c_str(), 0777);
    }
    // Without root the tree could not be removed again.
    void TearDown() override { chmod(root_.File("program").c_str(), 0755); }

    TempDir root_;
};

TEST_F(ReadOnlyProgramFolderTest, WriteCheckIsTheEffectiveUsers) {
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  // Each check has its own return code, so a nonzero result tells which one
                  // failed.
                  if (FolderWriteAccess(root_.File("program")) != EACCES) return 1;
                  if (FolderWriteAccess(root_.File("user")) != 0) return 2;
                  if (FolderWriteAccess(root_.File("missing")) != ENOENT) return 3;
                  return 0;
              }),
              0);
    // The second part needs root to set up a mixed identity, so without root it is skipped.
    if (geteuid() != 0) return;
    // Root only in the real user id: a client started through a wrapper
    // that switched only the effective user still counts as that user.
    EXPECT_EQ(RunInChild([&] {
                  // The group is set first: once effective root is given up, setegid to another
                  // group is no longer permitted.
                  if (setegid(test::kNogroupGid) != 0 || seteuid(test::kNobodyUid) != 0) {
                      return 100;
                  }
                  return FolderWriteAccess(root_.File("program")) == EACCES ? 0 : 1;
              }),
              0);
}

TEST_F(ReadOnlyProgramFolderTest, DecisionIsMadeOncePerProgramFolder) {
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  // ScopedEnv sets the XDG variables only for this scope.
                  const ScopedEnv config("XDG_CONFIG_HOME", root_.File("user/first"));
                  const ScopedEnv state("XDG_STATE_HOME", root_.File("user/state"));
                  const ScopedEnv cache("XDG_CACHE_HOME", root_.File("user/cache"));
                  const std::string program = root_.File("program");
                  const UserFolders first = UserFoldersFor(program);
                  if (first.settings != root_.File("user/first/orvane")) {
                      std::fprintf(stderr, "settings in %s\n", first.settings.c_str());
                      return 1;
                  }
                  // The XDG config home did not exist before the call, so it is one of the folders
                  // made private.
                  if (ModeOf(root_.File("user/first")) != 0700) return 2;
                  // Changing the variable after the first decision must not change the answer for
                  // the same program folder.
                  setenv("XDG_CONFIG_HOME", root_.File("user/second").c_str(), 1);
                  if (UserFoldersFor(program).settings != first.settings) return 3;
                  // The cache helpers follow the stored decision, so route and logo lie under the
                  // XDG cache's orvane folder.
                  if (RouteCacheFolder(program) != root_.File("user/cache/orvane/route")) return 4;
                  if (PictureCacheFolder(program) != root_.File("user/cache/orvane/logo")) return 5;
                  // user/second must never have been created, which shows that no second decision
                  // was made.
                  return std::filesystem::exists(root_.File("user/second")) ? 6 : 0;
              }),
              0);
}

}  // namespace
}  // namespace orvane::platform
