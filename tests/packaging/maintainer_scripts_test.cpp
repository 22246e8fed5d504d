// The Debian maintainer scripts against a fake system: PATH holds only
// recording doubles of the tools they may call (systemctl, the group and
// user tools), getent answers from a fake passwd and group file, and
// ORVANE_SYSTEMD_DIR names a folder that exists only when "systemd runs".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::packaging {
namespace {

namespace fs = std::filesystem;

// Run appends the script's name to this folder, so "postinst" becomes the
// packaging/debian/postinst under the source tree.
const std::string kScripts = std::string(ORVANE_SOURCE_DIR) + "/packaging/debian/";

// Every tool a maintainer script could use to change the system.
const std::vector<std::string> kRecordedTools = {
    "systemctl", "systemd-sysusers", "addgroup", "groupadd", "usermod",         "adduser",
    "groupdel",  "delgroup",         "userdel",  "deluser",  "systemd-tmpfiles"};

// toor has uid 0 under another name (the UidZeroAlias case), and carol's primary gid 990 is the
// orvane group's gid in kOrvane (the AlreadyPrimaryMember case).
const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "toor:x:0:0:root alias:/root:/bin/sh\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
    "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
    "carol:x:1002:990:Carol:/home/carol:/bin/bash\n";

// A file that does not exist reads as an empty string, which Run relies on when no double wrote
// the calls file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of its statement, so chmod sees the finished file;
// doubles need 0755 to be found and run through PATH.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// exit_code stays -1 when the shell could not be spawned or ended by a signal.
struct Outcome {
    int exit_code = -1;
    std::string output;
    std::vector<std::string> calls;  // "tool arg arg", in call order
};

// A throwaway system for one script run.
class FakeSystem {
  public:
    // The getent double below takes a line's first field as the name and its third as the id, so
    // "getent passwd 1000" prints alice's line and, under kOrvane, "getent group 990" prints the
    // orvane line.
    FakeSystem() {
        char pattern[] = "/tmp/orvane_maint_XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/etc");
        // Only passwd is fixed here; each test supplies the group file through SetGroups before
        // Run.
        WriteFile(root_ + "/etc/passwd", kPasswd);
        // getent by name or number, first match, exit 2 when none: as glibc's.
        WriteFile(root_ + "/bin/getent",
                  "#!/bin/sh\n"
                  "while IFS= read -r line; do\n"
                  "  name=${line%%:*}; rest=${line#*:}; rest=${rest#*:}; id=${rest%%:*}\n"
                  "  if [ \"$name\" = \"$2\" ] || [ \"$id\" = \"$2\" ]; then\n"
                  "    printf '%s\\n' \"$line\"; exit 0\n"
                  "  fi\n"
                  "done < \"$FAKE_ETC/$1\"\n"
                  "exit 2\n",
                  0755);
    }
    // Removes the doubles, fake files, output and call record together.
    ~FakeSystem() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void SetGroups(const std::string& lines) { WriteFile(root_ + "/etc/group", lines); }
    // false needs no removal, since a new FakeSystem never has this folder.
    void SetSystemdRunning(bool running) {
        if (running) fs::create_directories(SystemdDir());
    }
    // Each double appends its name and arguments, joined by spaces by $*, as one line to $CALLS; a
    // tool in absent is not written, so PATH finds nothing for it. Must be called even with an
    // empty set, or no tool exists at all.
    void AddTools(const std::set<std::string>& absent) {
        for (const std::string& tool : kRecordedTools) {
            if (absent.count(tool) != 0) continue;
            WriteFile(root_ + "/bin/" + tool,
                      "#!/bin/sh\nprintf '%s\\n' \"" + tool + " $*\" >> \"$CALLS\"\n", 0755);
        }
    }

    // The script sees only this environment: PATH holds just the doubles, and extra_env
    // (SUDO_USER, PKEXEC_UID) comes after the fixed variables.
    Outcome Run(const std::string& script, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env) {
        std::vector<std::string> argv = {"/bin/sh", kScripts + script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"PATH=" + root_ + "/bin", "FAKE_ETC=" + root_ + "/etc",
                                        "CALLS=" + root_ + "/calls",
                                        "ORVANE_SYSTEMD_DIR=" + SystemdDir()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());

        Outcome outcome;
        const std::string output = root_ + "/output";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // No input, so a script that prompts reads end of file instead of waiting.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Comes after the open of fd 1, so stderr joins stdout in the one output file the tests
        // print on failure.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args_c;
        // The strings of argv and env stay alive until posix_spawn returns, which the char
        // pointers need.
        for (std::string& a : argv) args_c.push_back(a.data());
        args_c.push_back(nullptr);
        std::vector<char*> env_c;
        for (std::string& e : env) env_c.push_back(e.data());
        env_c.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so the absolute /bin/sh is found even though PATH
        // names only the fake bin folder.
        const int rc = posix_spawn(&pid, args_c[0], &actions, nullptr, args_c.data(), env_c.data());
        posix_spawn_file_actions_destroy(&actions);
        // A spawn failure gives exit_code -1 with no output and no calls.
        if (rc != 0) return outcome;
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.output = ReadFile(output);
        // One entry per double call, in the order the script made them.
        std::istringstream calls(ReadFile(root_ + "/calls"));
        for (std::string line; std::getline(calls, line);) outcome.calls.push_back(line);
        return outcome;
    }

  private:
    std::string SystemdDir() const { return root_ + "/run/systemd/system"; }
    std::string root_;
};

// What a run with systemd is expected to end with, in this order; tests compare whole vectors, so
// order counts.
const std::vector<std::string> kStartSocket = {"systemctl daemon-reload",
                                               "systemctl enable orvane-netd.socket",
                                               "systemctl start orvane-netd.socket"};

// Takes a by value and appends b: Join({"x"}, kStartSocket) gives four entries with "x" first.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// calls is the full expected list in order; an empty one means no recorded tool may run.
struct InstallCase {
    const char* name;
    std::vector<std::string> env;  // SUDO_USER / PKEXEC_UID
    bool systemd = false;
    std::set<std::string> absent;  // tools not installed
    std::string groups;            // /etc/group
    std::vector<std::string> calls;
};

// kNoOrvane lacks the group, so postinst has to make it; in kOrvane, bob is listed and carol
// belongs through her primary gid 990.
const char* kNoOrvane = "root:x:0:\nalice:x:1000:\nbob:x:1001:\n";
const char* kOrvane = "root:x:0:\nalice:x:1000:\norvane:x:990:bob,dave\n";

// The expected calls encode the order tried: systemd-sysusers, then addgroup, then groupadd;
// usermod, else adduser; SUDO_USER before PKEXEC_UID unless it names root.
std::vector<InstallCase> InstallCases() {
    return {
        {"SudoUserWithSystemd",
         {"SUDO_USER=alice"},
         true,
         {},
         kNoOrvane,
         Join({"systemd-sysusers orvane.conf", "usermod -a -G orvane alice"}, kStartSocket)},
        {"NoSystemdNeverCallsSystemctl",
         {"SUDO_USER=alice"},
         false,
         {},
         kNoOrvane,
         {"systemd-sysusers orvane.conf", "usermod -a -G orvane alice"}},
        {"AddgroupWithoutSysusers",
         {"SUDO_USER=alice"},
         false,
         {"systemd-sysusers"},
         kNoOrvane,
         {"addgroup --system orvane", "usermod -a -G orvane alice"}},
        {"GroupaddAsLastResort",
         {"SUDO_USER=alice"},
         false,
         {"systemd-sysusers", "addgroup"},
         kNoOrvane,
         {"groupadd --system orvane", "usermod -a -G orvane alice"}},
        {"AdduserWithoutUsermod",
         {"SUDO_USER=alice"},
         false,
         {"usermod"},
         kOrvane,
         {"adduser alice orvane"}},
        {"PkexecUid",
         {"PKEXEC_UID=1000"},
         true,
         {},
         kOrvane,
         Join({"usermod -a -G orvane alice"}, kStartSocket)},
        {"SudoRootFallsBackToPkexec",
         {"SUDO_USER=root", "PKEXEC_UID=1000"},
         false,
         {},
         kOrvane,
         {"usermod -a -G orvane alice"}},
        {"SudoUserWinsOverPkexec",
         {"SUDO_USER=alice", "PKEXEC_UID=1001"},
         false,
         {},
         kNoOrvane,
         {"systemd-sysusers orvane.conf", "usermod -a -G orvane alice"}},
        // Root, by name, by number or under another name, is never added.
        {"SudoRoot", {"SUDO_USER=root"}, false, {}, kOrvane, {}},
        {"PkexecRoot", {"PKEXEC_UID=0"}, false, {}, kOrvane, {}},
        {"UidZeroAlias", {"SUDO_USER=toor"}, false, {}, kOrvane, {}},
        {"UnknownUser", {"SUDO_USER=mallory", "PKEXEC_UID=4242"}, false, {}, kOrvane, {}},
        {"NameLikeAnOption", {"SUDO_USER=-Groot"}, false, {}, kOrvane, {}},
        {"NameWithShellCharacters", {"SUDO_USER=alice;id"}, false, {}, kOrvane, {}},
        {"PkexecNotANumber", {"PKEXEC_UID=1000x"}, false, {}, kOrvane, {}},
        {"NoDesktopUser",
         {},
         true,
         {},
         kNoOrvane,
         Join({"systemd-sysusers orvane.conf"}, kStartSocket)},
        // Members already, as a listed member or by the primary group.
        {"AlreadyListedMember", {"SUDO_USER=bob"}, false, {}, kOrvane, {}},
        {"AlreadyPrimaryMember", {"SUDO_USER=carol"}, false, {}, kOrvane, {}},
    };
}

// Without this, gtest would print the case as raw bytes in failure messages.
void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.name; }

class PostinstConfigure : public ::testing::TestWithParam<InstallCase> {};

// Groups, systemd and tools are set up before Run, since the script reads them while it runs.
TEST_P(PostinstConfigure, MakesTheGroupAddsTheUserAndStartsTheSocket) {
    const InstallCase& c = GetParam();
    FakeSystem system;
    system.SetGroups(c.groups);
    system.SetSystemdRunning(c.systemd);
    system.AddTools(c.absent);
    // The empty second argument is an empty previous version, as on a first configure.
    const Outcome outcome = system.Run("postinst", {"configure", ""}, c.env);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(outcome.calls, c.calls) << outcome.output;
}

// The name generator turns each case name into the test's name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, PostinstConfigure, ::testing::ValuesIn(InstallCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// kOrvane has the group and alice is not in it, so she is added; the notice is looked for in
// stdout and stderr together.
TEST(Postinst, TellsTheAddedUserToLogInAgain) {
    FakeSystem system;
    system.SetGroups(kOrvane);
    system.AddTools({});
    const Outcome outcome = system.Run("postinst", {"configure", ""}, {"SUDO_USER=alice"});
    EXPECT_NE(outcome.output.find("alice is now in the group orvane; log in again"),
              std::string::npos)
        << outcome.output;
}

// calls is the exact expected list, as in InstallCase.
struct LifecycleCase {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    bool systemd = false;
    std::vector<std::string> calls;
};

std::vector<LifecycleCase> LifecycleCases() {
    return {
        {"PrermRemove",
         "prerm",
         {"remove"},
         true,
         {"systemctl stop orvane-netd.socket orvane-netd.service",
          "systemctl disable orvane-netd.socket orvane-netd.service"}},
        {"PrermUpgrade",
         "prerm",
         {"upgrade", "8.0.1"},
         true,
         {"systemctl stop orvane-netd.socket orvane-netd.service"}},
        {"PrermWithoutSystemd", "prerm", {"remove"}, false, {}},
        // Purging removes no group and no user's file, only forgets the units.
        {"PostrmPurge", "postrm", {"purge"}, true, {"systemctl daemon-reload"}},
        {"PostrmPurgeWithoutSystemd", "postrm", {"purge"}, false, {}},
        {"PostinstAbortUpgradeStartsAgain",
         "postinst",
         {"abort-upgrade", "8.0.1"},
         true,
         kStartSocket},
        {"PostinstAbortUpgradeWithoutSystemd", "postinst", {"abort-upgrade", "8.0.1"}, false, {}},
    };
}

void PrintTo(const LifecycleCase& c, std::ostream* out) { *out << c.name; }

class Lifecycle : public ::testing::TestWithParam<LifecycleCase> {};

// SUDO_USER=alice, who is not yet a member, means any group change these scripts made would show
// up as an extra call.
TEST_P(Lifecycle, CallsOnlyWhatItShould) {
    const LifecycleCase& c = GetParam();
    FakeSystem system;
    system.SetGroups(kOrvane);
    system.SetSystemdRunning(c.systemd);
    system.AddTools({});
    const Outcome outcome = system.Run(c.script, c.args, {"SUDO_USER=alice"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(outcome.calls, c.calls) << outcome.output;
}

// Named from each case, as for PostinstConfigure.
INSTANTIATE_TEST_SUITE_P(Cases, Lifecycle, ::testing::ValuesIn(LifecycleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing group tool fails the installation rather than leaving a package
// whose helper admits nobody.
TEST(Postinst, FailsWhenTheGroupCannotBeMade) {
    FakeSystem system;
    system.SetGroups(kNoOrvane);
    // With all three group tools absent no double can record anything, so an empty call list also
    // shows usermod was never reached.
    system.AddTools({"systemd-sysusers", "addgroup", "groupadd"});
    const Outcome outcome = system.Run("postinst", {"configure", ""}, {"SUDO_USER=alice"});
    EXPECT_NE(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(outcome.calls.empty());
}

}  // namespace
}  // namespace orvane::packaging
