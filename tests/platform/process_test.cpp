/*
 * Tests the platform process layer end to end against real Linux processes. It covers splitting
 * Windows-style command lines, resolving a line to an executable by trying prefixes at each blank,
 * and starting detached programs with their session, signals, handles, folder and user checked. It
 * also covers running a program to collect its status and output under a time limit, finding and
 * ending programs by name and folder, opening a target through xdg-open, and which folders and
 * PATH a root process searches. Started programs report back by writing files that each test waits
 * for, so every check reads what the child actually saw. Cases needing root skip themselves
 * otherwise, and several replace real programs with scripts in a temporary folder.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/session_user.h"
#include "platform_test_util.h"
#include "support/program_folder.h"

namespace orvane::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::WaitFor;
using Args = std::vector<std::string>;

// ---------------------------------------------------------------- splitting

struct SplitCase {
    // The raw line handed to SplitCommandLine; expected is the argument list it must return, with
    // an empty line or blanks alone giving none.
    const char* line;
    Args expected;
};

// In brackets: a name ending in a backslash would confuse test discovery.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "[" << c.line << "]"; }

// Runs the single Splits check once for each SplitCase listed below.
class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

// The streamed line names the failing input in the message, since the parameter name alone shows
// only the bracketed text from PrintTo.
TEST_P(SplitCommandLineTest, Splits) {
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected) << GetParam().line;
}

// Traces from the cases: in R"(p """)" the first quote opens, a doubled quote inside quotes gives
// one literal quote, and the end of the line closes it, giving `"`. In R"(p \\\\"a b")" four
// backslashes before a quote become two and the quote still opens, giving `\\a b`. Three
// backslashes before a quote become one backslash plus a literal quote. The program name follows
// none of this: its backslashes stay and a quote simply toggles.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{" \t ", {}}, SplitCase{"prog", {"prog"}},
        SplitCase{"  prog  a   b  ", {"prog", "a", "b"}},
        SplitCase{"prog\ta\t\tb", {"prog", "a", "b"}},
        // The program name: a path, its backslashes and quotes are plain.
        SplitCase{R"("C:\Program Files\game.exe" -a)", {R"(C:\Program Files\game.exe)", "-a"}},
        SplitCase{R"(C:\dir\prog.exe x)", {R"(C:\dir\prog.exe)", "x"}},
        SplitCase{R"("prog"arg)", {"prog", "arg"}},
        SplitCase{R"("unterminated prog)", {"unterminated prog"}},
        SplitCase{R"(p\"x a)", {R"(p\"x)", "a"}}, SplitCase{R"("")", {""}},
        // Arguments.
        SplitCase{R"(p "a b" c)", {"p", "a b", "c"}}, SplitCase{R"(p "")", {"p", ""}},
        SplitCase{R"(p "" "")", {"p", "", ""}}, SplitCase{R"(p ")", {"p", ""}},
        SplitCase{R"(p a""b)", {"p", "ab"}}, SplitCase{R"(p "a""b")", {"p", R"(a"b)"}},
        SplitCase{R"(p "a"" b")", {"p", R"(a" b)"}}, SplitCase{R"(p """")", {"p", R"(")"}},
        SplitCase{R"(p """)", {"p", R"(")"}}, SplitCase{R"(p a"b c"d e)", {"p", "ab cd", "e"}},
        SplitCase{R"(p "a b)", {"p", "a b"}},
        // Backslashes count only before a quote.
        SplitCase{R"(p a\\b)", {"p", R"(a\\b)"}}, SplitCase{R"(p a\)", {"p", R"(a\)"}},
        SplitCase{R"(p \")", {"p", R"(")"}}, SplitCase{R"(p \\\"a)", {"p", R"(\"a)"}},
        SplitCase{R"(p \\\\"a b")", {"p", R"(\\a b)"}},
        SplitCase{R"(p "a\\" b)", {"p", R"(a\)", "b"}}, SplitCase{R"(p "a\" b")", {"p", R"(a" b)"}},
        SplitCase{R"(p "\"" x)", {"p", R"(")", "x"}},
        SplitCase{R"(p C:\x\ "C:\y\\")", {"p", R"(C:\x\)", R"(C:\y\)"}}));

// -------------------------------------------------------------- resolution

class ResolveCommandLineTest : public ::testing::Test {
  protected:
    // The program sits at "My Game/game bin", whose two blanks make an unquoted line ambiguous, so
    // the prefix search is exercised. It is a shell script that exits 0.
    void SetUp() override {
        dir_.Write("My Game/game bin", "#!/bin/sh\nexit 0\n", 0755);
        program_ = dir_.File("My Game/game bin");
    }
    TempDir dir_;
    std::string program_;
};

TEST_F(ResolveCommandLineTest, UnquotedPathWithBlanksIsFound) {
    // "<dir>/My" and "<dir>/My Game/game" do not exist, so the whole path wins. The remainder is
    // split like arguments, and c\d keeps its backslash because no quote follows it.
    const auto resolved = ResolveCommandLine(program_ + R"( -x "a b" c\d)");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, program_);
    EXPECT_EQ(resolved->argv, (Args{program_, "-x", "a b", R"(c\d)"}));
}

// Leading blanks are dropped; with nothing after the program, argv holds only the program.
TEST_F(ResolveCommandLineTest, WholeLineCanBeTheProgram) {
    const auto resolved = ResolveCommandLine("  " + program_);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, program_);
    EXPECT_EQ(resolved->argv, Args{program_});
}

// The shortest prefix that is a program wins even though the longer path also exists.
TEST_F(ResolveCommandLineTest, ShorterPrefixWinsWhenItIsAProgram) {
    // The same order the Windows search takes: "<dir>/My" first.
    dir_.Write("My", "#!/bin/sh\n", 0755);
    // Resolution stops at the first blank, so the rest of the line, "Game/game bin -x", is split
    // at its blanks into separate arguments.
    const auto resolved = ResolveCommandLine(program_ + " -x");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, dir_.File("My"));
    EXPECT_EQ(resolved->argv, (Args{dir_.File("My"), "Game/game", "bin", "-x"}));
}

TEST_F(ResolveCommandLineTest, PrefixesThatAreNoProgramAreSkipped) {
    // A folder with execute bits and a file without them are both passed over, so the search goes
    // on to the full path.
    ASSERT_TRUE(CreateFolder(dir_.File("My")));  // a folder, though "executable"
    chmod(dir_.File("My").c_str(), 0755);
    dir_.Write("My Game/game", "not executable", 0644);
    const auto resolved = ResolveCommandLine(program_ + " -x");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, program_);
}

// A quoted program is used exactly as written: no shorter prefix is tried, and a missing quoted
// path fails instead of falling back.
TEST_F(ResolveCommandLineTest, QuotedProgramIsTakenAsItStands) {
    const auto resolved = ResolveCommandLine("\"" + program_ + "\" \"one two\"");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, program_);
    EXPECT_EQ(resolved->argv, (Args{program_, "one two"}));

    dir_.Write("My", "#!/bin/sh\n", 0755);  // no prefix search inside quotes
    EXPECT_EQ(ResolveCommandLine("\"" + program_ + "\"")->program, program_);
    EXPECT_FALSE(ResolveCommandLine("\"" + dir_.File("My Game/none") + "\" x").has_value());
}

// The program folder set here is searched for a bare name even when it contains a blank. argv
// keeps the name as typed, while program holds the found path; sh must still come from a system
// folder.
TEST_F(ResolveCommandLineTest, BareNamesAreLookedUpOnPath) {
    orvane::test::ScopedProgramFolder programs(dir_.File("My Game"));
    const auto resolved = ResolveCommandLine("game bin --now");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, program_);
    EXPECT_EQ(resolved->argv, (Args{"game bin", "--now"}));
    const auto sh = ResolveCommandLine("sh -c true");
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->program == "/usr/bin/sh" || sh->program == "/bin/sh") << sh->program;
}

// A relative name resolves against the current folder at call time. The folder is restored before
// any ASSERT can return early, and the resolved path keeps "./" rather than being normalized.
TEST_F(ResolveCommandLineTest, RelativePathsStartAtTheCurrentFolder) {
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const auto resolved = ResolveCommandLine("./My Game/game bin x");
    std::filesystem::current_path(old);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->program, dir_.path() + "/./My Game/game bin");
    EXPECT_EQ(resolved->argv, (Args{"./My Game/game bin", "x"}));
}

// A failed resolution leaves ENOENT in errno; empty and blank-only lines also give nothing.
TEST_F(ResolveCommandLineTest, NothingFound) {
    errno = 0;
    EXPECT_FALSE(ResolveCommandLine(dir_.File("Nothing Here/x y")).has_value());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(ResolveCommandLine("").has_value());
    EXPECT_FALSE(ResolveCommandLine("   ").has_value());
    // A folder on PATH does not make a name of it a program.
    ScopedEnv path("PATH", dir_.path());
    EXPECT_FALSE(ResolveCommandLine("My Game").has_value());
}

// ------------------------------------------------------------------ starting

// A program that writes what it sees (arguments, folder, user, output,
// inherited handles, session) into the file named by its first argument.
constexpr const char* kReportScript = R"SH(#!/bin/sh
out="$1"; shift
so=$(readlink /proc/$$/fd/1)
leaked=$(for f in /proc/$$/fd/*; do readlink "$f"; done | grep -c leak-marker)
{
  echo "cwd=$(pwd)"
  echo "uid=$(id -u)"
  echo "gid=$(id -g)"
  echo "groups=$(id -G)"
  echo "home=$HOME"
  echo "user=$USER"
  echo "probe=$ORVANE_PROBE"
  echo "stdout=$so"
  echo "leaked=$leaked"
  echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "sigign=$(grep SigIgn /proc/$$/status | cut -f2)"
  for a in "$@"; do echo "arg=[$a]"; done
} > "$out.tmp" && mv "$out.tmp" "$out"
)SH";

// Each test starts the report script with the output path as its first argument. The script writes
// key=value lines to a .tmp file and renames it, so once the report exists it is complete.
class StartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Open to other users: some cases run the program as nobody.
        chmod(dir_.path().c_str(), 0755);
        // The script's folder name has a blank, so the path reaches the starter as one argument
        // and is never split.
        dir_.Write("bin dir/report", kReportScript, 0755);
        ASSERT_TRUE(CreateFolder(dir_.File("out")));
        // The out folder is writable by all, so a program running as nobody can still drop its
        // report there.
        chmod(dir_.File("out").c_str(), 0777);
        ASSERT_TRUE(CreateFolder(dir_.File("work dir")));
        report_ = dir_.File("bin dir/report");
    }

    // The report's lines: key -> value ("arg" lines collected in order).
    std::multimap<std::string, std::string> WaitReport(const std::string& name) {
        // WaitFor bounds the wait; if the report never appears, the failure is recorded and the
        // empty map makes the checks below fail too.
        const std::string path = dir_.File("out/" + name);
        EXPECT_TRUE(WaitFor([&] { return FileExists(path); })) << "no report " << name;
        std::multimap<std::string, std::string> lines;
        std::istringstream in(TempDir::ReadFile(path));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            // Lines without '=' are skipped. Only the first '=' splits, so a value may itself
            // contain '='.
            if (eq != std::string::npos) lines.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return lines;
    }
    // "<missing>" keeps an absent key apart from an empty value, such as the empty probe expected
    // under root.
    static std::string One(const std::multimap<std::string, std::string>& r, const char* key) {
        const auto it = r.find(key);
        return it == r.end() ? "<missing>" : it->second;
    }
    // equal_range over a multimap keeps insertion order, so the arg values come back in the order
    // the script printed them.
    static Args All(const std::multimap<std::string, std::string>& r, const char* key) {
        Args values;
        for (auto [it, end] = r.equal_range(key); it != end; ++it) values.push_back(it->second);
        return values;
    }

    TempDir dir_;
    std::string report_;
};

// Each odd value holds shell syntax; if any passed through a shell, the $(touch ...) would create
// the pwned file.
TEST_F(StartTest, ArgumentsReachTheProgramUnchanged) {
    // Nothing of this may be read by a shell.
    const Args odd = {"a b", "$(touch " + dir_.File("pwned") + ")", "`id`", "x;y|z&", "", "'\"",
                      "*"};
    // The script shifts off the report path, so only the odd values are echoed as arg lines.
    Args argv = {report_, dir_.File("out/r")};
    argv.insert(argv.end(), odd.begin(), odd.end());
    const auto pid = StartProgram(argv);
    ASSERT_TRUE(pid.has_value());
    const auto r = WaitReport("r");
    Args expected;
    for (const auto& a : odd) expected.push_back("[" + a + "]");
    EXPECT_EQ(All(r, "arg"), expected);
    EXPECT_FALSE(FileExists(dir_.File("pwned")));
}

TEST_F(StartTest, StartProcessSplitsAndFindsTheProgram) {
    // StartProcess splits like SplitCommandLine: `"q\"q"` becomes q"q, and c\d keeps its
    // backslash.
    const auto pid = StartProcess(report_ + " " + dir_.File("out/r") + R"( "a b" c\d "q\"q")");
    ASSERT_TRUE(pid.has_value());
    const auto r = WaitReport("r");
    EXPECT_EQ(All(r, "arg"), (Args{"[a b]", R"([c\d])", R"([q"q])"}));
}

TEST_F(StartTest, OwnSessionFolderOutputAndEnvironment) {
    ScopedEnv probe("ORVANE_PROBE", std::string("inherited"));
    // A handle of ours without close-on-exec must not reach the program.
    dir_.Write("leak-marker", "x");
    // Opened without O_CLOEXEC, so only the starter's own handle closing keeps it out of the
    // child; the script counts fds pointing at leak-marker.
    const int leak = open(dir_.File("leak-marker").c_str(), O_RDONLY);
    ASSERT_GE(leak, 0);
    // An ignored signal of ours must not stay ignored in the program.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // SIGUSR1 is ignored only around the start and restored right after, so the check shows the
    // child resets inherited dispositions.
    sigaction(SIGUSR1, &ignore, &old);

    StartOptions options;
    options.working_directory = dir_.File("work dir");
    const auto pid = StartProgram({report_, dir_.File("out/r")}, options);
    sigaction(SIGUSR1, &old, nullptr);
    close(leak);
    ASSERT_TRUE(pid.has_value());
    const auto r = WaitReport("r");
    EXPECT_EQ(One(r, "cwd"), dir_.File("work dir"));
    // A root process's children get none of its environment but the
    // system's PATH: it may be a user's.
    EXPECT_EQ(One(r, "probe"), geteuid() == 0 ? "" : "inherited");
    EXPECT_EQ(One(r, "uid"), std::to_string(geteuid()));
    EXPECT_EQ(One(r, "leaked"), "0");
    // The session id equals the child's pid, so the program leads a session of its own.
    EXPECT_EQ(One(r, "sid"), std::to_string(*pid));
    // SigIgn in /proc status is a hex mask where signal n sets bit n-1; for example, SIGUSR1 = 10
    // on x86 Linux is bit 9 (0x200).
    const unsigned long long ignored = std::stoull(One(r, "sigign"), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u);
    // Without quiet, the child shares the test's standard output, so both fd 1 links must name the
    // same target.
    char own_stdout[4096] = {};
    ASSERT_GT(readlink("/proc/self/fd/1", own_stdout, sizeof(own_stdout) - 1), 0);
    EXPECT_EQ(One(r, "stdout"), own_stdout);
}

// With quiet set, the child's standard output goes to /dev/null.
TEST_F(StartTest, QuietSendsOutputToNull) {
    StartOptions options;
    options.quiet = true;
    ASSERT_TRUE(StartProgram({report_, dir_.File("out/r")}, options).has_value());
    EXPECT_EQ(One(WaitReport("r"), "stdout"), "/dev/null");
}

// Switching to nobody sets uid, gid, HOME and USER from that user's record; the groups line shows
// that only nobody's primary group remains.
TEST_F(StartTest, RunsAsAnotherUserWithThatUsersEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: starts a program as user nobody";
    ScopedEnv probe("ORVANE_PROBE", std::string("root only"));
    const auto nobody = LookupUser(test::kNobodyUid);
    ASSERT_TRUE(nobody.has_value());
    StartOptions options;
    options.as_user = &*nobody;
    options.working_directory = dir_.File("work dir");
    ASSERT_TRUE(StartProgram({report_, dir_.File("out/r"), "x"}, options).has_value());
    const auto r = WaitReport("r");
    EXPECT_EQ(One(r, "uid"), std::to_string(test::kNobodyUid));
    EXPECT_EQ(One(r, "gid"), std::to_string(nobody->gid));
    EXPECT_EQ(One(r, "groups"), std::to_string(nobody->gid));  // root's groups are gone
    EXPECT_EQ(One(r, "home"), nobody->home);
    EXPECT_EQ(One(r, "user"), "nobody");
    EXPECT_EQ(One(r, "probe"), "");  // our environment is not passed on
    EXPECT_EQ(One(r, "cwd"), dir_.File("work dir"));
}

// The folder is entered after switching user: root could enter the 0700 folder, nobody cannot, so
// the start fails with EACCES.
TEST_F(StartTest, WorkingDirectoryIsEnteredAsTheUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: starts a program as user nobody";
    ASSERT_TRUE(CreateFolder(dir_.File("private")));
    chmod(dir_.File("private").c_str(), 0700);
    const auto nobody = LookupUser(test::kNobodyUid);
    ASSERT_TRUE(nobody.has_value());
    StartOptions options;
    options.as_user = &*nobody;
    options.working_directory = dir_.File("private");
    errno = 0;
    EXPECT_FALSE(StartProgram({report_, dir_.File("out/r")}, options).has_value());
    EXPECT_EQ(errno, EACCES);
}

// Each failure sets errno: a missing file gives ENOENT, an empty argv EINVAL, and an executable
// with no valid format ENOEXEC. That last one is the errno of the failed exec, carried back to the
// caller.
TEST_F(StartTest, FailuresAreReportedWithTheReason) {
    errno = 0;
    EXPECT_FALSE(StartProgram({dir_.File("missing")}).has_value());
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(StartProgram({}).has_value());
    EXPECT_EQ(errno, EINVAL);
    dir_.Write("plain", "data", 0644);
    EXPECT_FALSE(StartProgram({dir_.File("plain")}).has_value());
    // Executable but no program: the failure of exec itself comes back.
    dir_.Write("garbage", "not a program\n", 0755);
    errno = 0;
    EXPECT_FALSE(StartProgram({dir_.File("garbage")}).has_value());
    EXPECT_EQ(errno, ENOEXEC);
    StartOptions options;
    options.working_directory = dir_.File("no such folder");
    errno = 0;
    EXPECT_FALSE(StartProgram({report_, dir_.File("out/r")}, options).has_value());
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(StartProcess(dir_.File("bin dir/nothing") + " x").has_value());
    EXPECT_EQ(errno, ENOENT);
}

// A zombie keeps its /proc entry, so a missing entry shows the child was also reaped.
bool IsGone(pid_t pid) {
    // Neither running nor left as a zombie.
    return !FileExists("/proc/" + std::to_string(pid));
}

// The test never waits on these children itself, so their disappearance shows that StartProgram's
// children get reaped without it.
TEST(ProcessTest, EndedChildrenAreReaped) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 5; ++i) {
        const auto pid = StartProgram({"true"});
        ASSERT_TRUE(pid.has_value());
        pids.push_back(*pid);
    }
    for (pid_t pid : pids) EXPECT_TRUE(WaitFor([&] { return IsGone(pid); })) << pid;
}

// RunProgram returns the exit status and captures standard output exactly. A million bytes is more
// than a pipe holds, so output must be drained while the child runs, and echo shows the arguments
// reach no shell.
TEST(ProcessTest, RunProgramReturnsStatusAndOutput) {
    std::string output;
    EXPECT_EQ(RunProgram({"sh", "-c", "printf 'hello\\nworld'; exit 3"}, &output), 3);
    EXPECT_EQ(output, "hello\nworld");
    EXPECT_EQ(RunProgram({"true"}), 0);
    // Large output does not block the program on a full pipe.
    EXPECT_EQ(RunProgram({"head", "-c", "1000000", "/dev/zero"}, &output), 0);
    EXPECT_EQ(output.size(), 1000000u);
    EXPECT_EQ(RunProgram({"echo", "$(id)", "`id`"}, &output), 0);
    EXPECT_EQ(output, "$(id) `id`\n");
}

// A program killed by a signal gives no status, and a missing program gives ENOENT.
TEST(ProcessTest, RunProgramFailures) {
    errno = 0;
    EXPECT_FALSE(RunProgram({"/nonexistent/program"}).has_value());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(RunProgram({"sh", "-c", "kill -9 $$"}).has_value());

    const auto start = std::chrono::steady_clock::now();
    std::string output;
    errno = 0;
    // The limit of 300 ends the run long before sleep 20 would; errno is ETIMEDOUT and the output
    // read before the limit is kept.
    EXPECT_FALSE(RunProgram({"sh", "-c", "echo early; exec sleep 20"}, &output, 300).has_value());
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(output, "early\n");
    EXPECT_FALSE(RunProgram({"sleep", "20"}, nullptr, 200).has_value());
    // This is measured from the same start, so both timed-out runs together must finish within
    // five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ------------------------------------------------------- product processes

class ProductProcessTest : public ::testing::Test {
  protected:
    // A copy of sleep under the name monitor makes a program that runs from this test's folder.
    void SetUp() override {
        std::filesystem::copy_file("/bin/sleep", dir_.File("monitor"));
        chmod(dir_.File("monitor").c_str(), 0755);
    }
    void TearDown() override {
        // Each started program leads its own session and so its own process group; kill(-pid) ends
        // that group even when a test fails midway.
        for (pid_t pid : started_) kill(-pid, SIGKILL);  // each runs in its own session
    }
    // Returns -1 on a failed start and records only real pids for TearDown.
    pid_t Start(const Args& argv) {
        const auto pid = StartProgram(argv);
        EXPECT_TRUE(pid.has_value());
        if (!pid) return -1;
        started_.push_back(*pid);
        return *pid;
    }
    TempDir dir_;
    std::vector<pid_t> started_;
};

// A trailing ".exe" on the name is ignored, the name compares case-sensitively, and the folder may
// carry a trailing slash. Only a program run from that folder counts, so /bin/sleep is never
// matched.
TEST_F(ProductProcessTest, FindsOnlyTheProgramOfTheFolder) {
    const pid_t monitor = Start({dir_.File("monitor"), "30"});
    const pid_t outside = Start({"/bin/sleep", "30"});
    EXPECT_EQ(FindProductProcesses("monitor.exe", dir_.path()), std::vector<pid_t>{monitor});
    EXPECT_EQ(FindProductProcesses("monitor", dir_.path() + "/"), std::vector<pid_t>{monitor});
    EXPECT_EQ(FindProductProcesses("MONITOR.EXE", dir_.path()), std::vector<pid_t>{});
    // /bin/sleep runs, but not from this folder.
    EXPECT_TRUE(FindProductProcesses("sleep", dir_.path()).empty());
    EXPECT_TRUE(FindProductProcesses("sleep.exe", dir_.path()).empty());
    // EndProductProcesses returns how many it ended; 0 here, and the outside sleep keeps running.
    EXPECT_EQ(EndProductProcesses("sleep", dir_.path(), true), 0);
    EXPECT_FALSE(IsGone(outside));
    // A folder reached through a link is the same folder.
    ASSERT_EQ(symlink(dir_.path().c_str(), dir_.File("link").c_str()), 0);
    EXPECT_EQ(FindProductProcesses("monitor", dir_.File("link")), std::vector<pid_t>{monitor});
}

// A name reaching outside the folder, an empty name, ".exe" alone or a missing folder all match
// nothing, and nothing is ended.
TEST_F(ProductProcessTest, NamesThatLeaveTheFolderMatchNothing) {
    const pid_t monitor = Start({dir_.File("monitor"), "30"});
    ASSERT_TRUE(CreateFolder(dir_.File("sub")));
    EXPECT_TRUE(FindProductProcesses("../monitor", dir_.File("sub")).empty());
    EXPECT_TRUE(FindProductProcesses("", dir_.path()).empty());
    EXPECT_TRUE(FindProductProcesses(".exe", dir_.path()).empty());
    EXPECT_TRUE(FindProductProcesses("monitor", dir_.File("missing")).empty());
    EXPECT_EQ(EndProductProcesses("../monitor", dir_.File("sub"), true), 0);
    EXPECT_FALSE(IsGone(monitor));
}

// With false only one match is ended and 1 is returned; with true the remaining two are ended.
TEST_F(ProductProcessTest, EndsFirstOrAll) {
    const pid_t first = Start({dir_.File("monitor"), "30"});
    const pid_t second = Start({dir_.File("monitor"), "30"});
    const pid_t third = Start({dir_.File("monitor"), "30"});
    ASSERT_EQ(FindProductProcesses("monitor.exe", dir_.path()).size(), 3u);
    EXPECT_EQ(EndProductProcesses("monitor.exe", dir_.path(), false), 1);
    EXPECT_EQ(FindProductProcesses("monitor.exe", dir_.path()).size(), 2u);
    EXPECT_EQ(EndProductProcesses("monitor.exe", dir_.path(), true), 2);
    for (pid_t pid : {first, second, third}) EXPECT_TRUE(WaitFor([&] { return IsGone(pid); }));
    EXPECT_TRUE(FindProductProcesses("monitor.exe", dir_.path()).empty());
    EXPECT_EQ(EndProductProcesses("monitor.exe", dir_.path(), true), 0);
}

// A dash copy ignores TERM and blocks opening a FIFO no one writes, so it forks nothing that could
// also match. It touches ready first, so the test knows the trap is set.
TEST_F(ProductProcessTest, AProgramThatIgnoresTermIsKilled) {
    std::filesystem::copy_file("/bin/dash", dir_.File("stubborn"));
    chmod(dir_.File("stubborn").c_str(), 0755);
    const std::string ready = dir_.File("ready");
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Blocks in opening a pipe nobody writes to: no child process of its
    // own that could be found as well.
    const pid_t pid = Start({dir_.File("stubborn"), "-c",
                             "trap '' TERM; : > \"$1\"; read x < \"$2\"", "stubborn", ready, fifo});
    ASSERT_TRUE(WaitFor([&] { return FileExists(ready); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EndProductProcesses("stubborn.exe", dir_.path(), true), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // At least 1500 ms shows the ender waited before escalating past TERM; under five seconds
    // shows the escalation ended the process.
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "TERM alone cannot have ended it";
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(WaitFor([&] { return IsGone(pid); }));
}

// ---------------------------------------------------------------- shell open

TEST(ShellOpenTest, RunsXdgOpenAsTheSessionUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: xdg-open runs as the session user nobody";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(CreateFolder(dir.File("out")));
    chmod(dir.File("out").c_str(), 0777);
    const std::string record = dir.File("out/record");
    dir.Write("bin/xdg-open",
              "#!/bin/sh\n{ id -u; printf '%s\\n' \"$#\" \"$1\"; } > " + record + ".tmp && mv " +
                  record + ".tmp " + record + "\n",
              0755);
    orvane::test::ScopedProgramFolder programs(dir.File("bin"));
    // With PKEXEC_UID removed and SUDO_UID set to nobody's uid, the session user comes from
    // SUDO_UID.
    ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
    ScopedEnv sudo("SUDO_UID", std::to_string(test::kNobodyUid));

    const std::string target = "https://example.test/a b?x=1&y=$(id);z";
    // The target, with its blank, & and $( ), must arrive as one unchanged argument, so the record
    // reads uid, 1, target.
    ASSERT_TRUE(ShellOpen(target));
    ASSERT_TRUE(WaitFor([&] { return FileExists(record); }));
    EXPECT_EQ(TempDir::ReadFile(record),
              std::to_string(test::kNobodyUid) + "\n1\n" + target + "\n");
}

// With no PKEXEC_UID, no SUDO_UID and a loginctl that lists nothing, root finds no session user
// and fails with EPERM.
TEST(ShellOpenTest, RootWithoutASessionUserOpensNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the case is root with nobody to open for";
    TempDir dir;
    dir.Write("bin/xdg-open", "#!/bin/sh\n: > " + dir.File("called") + "\n", 0755);
    // No logind session either.
    dir.Write("bin/loginctl", "#!/bin/sh\nexit 0\n", 0755);
    orvane::test::ScopedProgramFolder programs(dir.File("bin"));
    ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
    ScopedEnv sudo("SUDO_UID", std::nullopt);
    errno = 0;
    EXPECT_FALSE(ShellOpen("https://example.test/page"));
    EXPECT_EQ(errno, EPERM);
    // The pause gives a wrongly started xdg-open time to create its marker file before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(dir.Exists("called"));
}

// A target starting with '-' or an empty one is refused before xdg-open starts, whatever user runs
// the test.
TEST(ShellOpenTest, RefusesWhatXdgOpenWouldTakeForAnOption) {
    TempDir dir;
    dir.Write("bin/xdg-open", "#!/bin/sh\n: > " + dir.File("called") + "\n", 0755);
    orvane::test::ScopedProgramFolder programs(dir.File("bin"));
    EXPECT_FALSE(ShellOpen("--manual"));
    EXPECT_FALSE(ShellOpen(""));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(dir.Exists("called"));
}

// ---------------------------------------------------------------- root's search

TEST(RootProgramsTest, OnlyFoldersRootAloneCanChangeAreTrusted) {
    // Only a path whose folders root alone can write counts: a 01777 sticky parent is accepted,
    // but a plain 0777 folder, a nobody-owned folder, a path through a symlink, "..", a missing,
    // relative or empty path are not.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: folders owned by root and by others";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(CreateFolder(dir.File("root/bin")));
    ASSERT_TRUE(CreateFolder(dir.File("open")));
    chmod(dir.File("open").c_str(), 0777);
    ASSERT_TRUE(CreateFolder(dir.File("sticky/bin")));
    chmod(dir.File("sticky").c_str(), 01777);
    ASSERT_TRUE(CreateFolder(dir.File("theirs")));
    ASSERT_EQ(chown(dir.File("theirs").c_str(), test::kNobodyUid, test::kNobodyUid), 0);
    ASSERT_EQ(symlink(dir.File("root").c_str(), dir.File("link").c_str()), 0);
    struct Case {
        std::string path;
        bool trusted;
    };
    const Case cases[] = {
        {dir.File("root/bin"), true},
        {dir.File("root/./bin/"), true},
        {dir.File("sticky/bin"), true},
        {dir.File("open"), false},
        {dir.File("theirs"), false},
        {dir.File("link/bin"), false},
        {dir.File("root/../open"), false},
        {dir.File("missing"), false},
        {"relative/bin", false},
        {"", false},
        {"/usr/bin", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRootOnlyFolder(c.path), c.trusted) << c.path;
}

// A root process started with a user's environment: the user's PATH finds
// nothing, and the child sees none of the user's variables.
TEST(RootProgramsTest, RootIgnoresTheInheritedPathAndPassesOnlyTheSystemOne) {
    // The inherited PATH lists the user's folder first and LD_PRELOAD is set, as a user's
    // environment would be.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the case is a root process";
    TempDir dir;
    ASSERT_TRUE(CreateFolder(dir.File("user")));
    dir.Write("user/orvane-probe", "#!/bin/sh\nexit 7\n", 0755);
    ScopedEnv path("PATH", dir.File("user") + ":/usr/bin:/bin");
    ScopedEnv planted("LD_PRELOAD", dir.File("user/evil.so"));
    ScopedEnv doubles("ORVANE_TEST_PROGRAM_FOLDER", std::nullopt);
    errno = 0;
    // Root ignores the inherited PATH, so the user's probe is not found and errno is ENOENT.
    EXPECT_FALSE(RunProgram({"orvane-probe"}).has_value());
    EXPECT_EQ(errno, ENOENT);
    std::string env;
    // The child's environment lacks LD_PRELOAD and carries only the fixed system PATH.
    ASSERT_EQ(RunProgram({"/usr/bin/env"}, &env), 0);
    EXPECT_EQ(env.find("LD_PRELOAD"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"),
              std::string::npos)
        << env;
    // The test's own folder of doubles, root's alone, comes first.
    orvane::test::ScopedProgramFolder programs(dir.File("user"));
    // Once the test's program folder is set, the same probe is found there and its exit status 7
    // comes back.
    EXPECT_EQ(RunProgram({"orvane-probe"}), 7);
}

TEST(ProcessTest, Wow64OnlyForA32BitBuild) {
    // An 8-byte pointer means a 64-bit build, which is never reported as Wow64.
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(IsWow64());
    } else {
        // A 32-bit build: true exactly on a 64-bit x86 kernel.
        std::string machine;
        RunProgram({"uname", "-m"}, &machine);
        // uname -m output ends in a newline, so only an x86_64 kernel matches.
        EXPECT_EQ(IsWow64(), machine == "x86_64\n");
    }
}

}  // namespace
}  // namespace orvane::platform
