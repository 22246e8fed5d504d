/*
 * Tests the desktop autostart entry: writing, finding and removing it, and how its Exec line
 * quotes the program path. The fixture points ORVANE_AUTOSTART_DIR at a folder inside a temporary
 * directory, so each test works on its own folder. Each written entry is read back as plain text.
 * ParseExec undoes the Exec quoting by the desktop-entry rules, and the result is compared with
 * the argument list the entry should start. Under root that list begins with pkexec. The
 * folder-choice tests drop to nobody in a child process, so they need root.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using Args = std::vector<std::string>;

// Used as both the file stem of the entry and the value expected on its Name= line.
const std::string kValueName = "VERIdidari";

// The Exec line as a desktop would read it: first the escapes of string
// values, then the argument quoting, then %% (written here from the format
// description, independently of the code under test).
Args ParseExec(const std::string& value) {
    // First pass undoes the string escapes. "\s" becomes a space and "\n", "\t", "\r" become
    // control characters. Any other escaped character stands for itself. A lone backslash at the
    // very end fails the i + 1 check and is kept as it is. Example: "a\\sb" gives "a b".
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped.push_back(next == 's'   ? ' '
                                : next == 'n' ? '\n'
                                : next == 't' ? '\t'
                                : next == 'r' ? '\r'
                                              : next);
        } else {
            unescaped.push_back(value[i]);
        }
    }
    // in_arg records whether an argument has begun. A run of spaces then adds nothing, while ""
    // still adds an empty argument, because opening a quote sets in_arg.
    Args args;
    std::string current;
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            // Inside quotes ", `, $ and \ must come with a backslash, and
            // nothing else may.
            if (c == '\\') {
                // A backslash that ends the text reads as '\0', which is not one of the four
                // allowed characters, so the line counts as bad.
                const char next = i + 1 < unescaped.size() ? unescaped[++i] : '\0';
                // "<bad>" never matches an expected argument list, so a malformed Exec line fails
                // the comparison and shows up in its output.
                if (next != '"' && next != '`' && next != '$' && next != '\\') return {"<bad>"};
                current.push_back(next);
            } else if (c == '"') {
                quoted = false;
            } else if (c == '`' || c == '$') {
                // An unescaped ` or $ inside quotes is not allowed by the format.
                return {"<bad>"};
            } else {
                current.push_back(c);
            }
        } else if (c == ' ') {
            // Only a space outside quotes ends an argument, so quoted spaces stay inside it.
            if (in_arg) args.push_back(current);
            current.clear();
            in_arg = false;
        } else if (c == '"') {
            // A quote in the middle of a word continues the same argument. For example, a"b c"
            // parses as the single argument "ab c".
            quoted = in_arg = true;
        } else {
            current.push_back(c);
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(current);
    // "%%" is collapsed only after splitting, so it works inside or outside quotes. "100%%"
    // becomes "100%", while a single '%' is kept as it is.
    for (auto& arg : args) {
        std::string plain;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            plain.push_back(arg[i]);
            if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
        }
        arg = plain;
    }
    return args;
}

// Returns what follows "key=" on the first line that begins with it. rfind(..., 0) == 0 is a
// prefix test. "<missing>" makes a missing key fail the comparison in a readable way.
std::string LineOf(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<missing>";
}

class AutostartTest : public ::testing::Test {
  protected:
    std::string Entry() const { return dir_.File("autostart/" + kValueName + ".desktop"); }
    Args ExpectedExec(const std::string& program) const {
        // Under root the entry launches the program through pkexec, so the expected argument list
        // puts it first.
        if (geteuid() == 0) return {"pkexec", program};
        return {program};
    }
    TempDir dir_;
    // Declared after dir_ because members are built in declaration order, and dir_ must exist
    // before its File is called.
    ScopedEnv folder_{"ORVANE_AUTOSTART_DIR", dir_.File("autostart")};
};

TEST_F(AutostartTest, WriteHasRemove) {
    // The environment variable alone decides the folder here.
    EXPECT_EQ(AutostartFolder(), dir_.File("autostart"));
    EXPECT_FALSE(HasAutostartEntry(kValueName));
    const std::string program = "/opt/orvane/orvane";
    // The autostart folder does not exist yet, so this write must create it.
    ASSERT_TRUE(WriteAutostartEntry(kValueName, program));  // makes the folder
    EXPECT_TRUE(HasAutostartEntry(kValueName));
    const std::string text = TempDir::ReadFile(Entry());
    // rfind at position 0 checks that the text begins with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(LineOf(text, "Type"), "Application");
    EXPECT_EQ(LineOf(text, "Name"), kValueName);
    EXPECT_EQ(ParseExec(LineOf(text, "Exec")), ExpectedExec(program));
    // The path is quoted even though it has no space, so the exact text is fixed for both root and
    // non-root.
    EXPECT_EQ(LineOf(text, "Exec"),
              geteuid() == 0 ? "pkexec \"/opt/orvane/orvane\"" : "\"/opt/orvane/orvane\"");

    ASSERT_TRUE(RemoveAutostartEntry(kValueName));
    EXPECT_FALSE(HasAutostartEntry(kValueName));
    // Removing an entry that is already gone still reports success.
    EXPECT_TRUE(RemoveAutostartEntry(kValueName));  // nothing left to remove
}

TEST_F(AutostartTest, OnAndOffLeavesNothingBehind) {
    ASSERT_TRUE(WriteAutostartEntry(kValueName, "/opt/orvane/orvane"));
    ASSERT_TRUE(WriteAutostartEntry(kValueName, "/opt/other/orvane"));  // replaces
    EXPECT_EQ(ParseExec(LineOf(TempDir::ReadFile(Entry()), "Exec")),
              ExpectedExec("/opt/other/orvane"));
    ASSERT_TRUE(RemoveAutostartEntry(kValueName));
    // The folder must be empty after a replace and a remove, so neither may leave a temporary or
    // old file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("autostart")));
}

class ExecQuotingTest : public AutostartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExecQuotingTest, PathSurvives) {
    const std::string program = GetParam();
    ASSERT_TRUE(WriteAutostartEntry(kValueName, program));
    const std::string exec = LineOf(TempDir::ReadFile(Entry()), "Exec");
    EXPECT_EQ(ParseExec(exec), ExpectedExec(program)) << exec;
}

// The cases cover a space, $, a backtick, double quotes, a backslash, '%', shell operators, a tab
// and non-ASCII characters. Each one must come back from ParseExec unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ExecQuotingTest,
                         ::testing::Values("/opt/My Game/orvane", "/opt/a$HOME/x", "/opt/a`id`/x",
                                           "/opt/say \"hi\"/x", "/opt/back\\slash/x",
                                           "/opt/100% sure/x", "/opt/it's;a|b&c/x",
                                           "/opt/tab\there/x", "/opt/游戏/加速器"));

TEST_F(AutostartTest, DesktopLauncherRunsTheExactProgram) {
    // GLib's own reading of the entry, the one desktops use.
    if (!FileExists("/usr/bin/gio")) GTEST_SKIP() << "needs gio (libglib2.0-bin) to launch entries";
    // The pkexec double writes its argument count and arguments to args.tmp, then renames it. The
    // args file therefore only appears once it is complete.
    dir_.Write("bin/pkexec",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + dir_.File("args.tmp") + "; mv " +
                   dir_.File("args.tmp") + " " + dir_.File("args") + "\n",
               0755);
    // (No '%' here: GLib checks the program file before it turns "%%" into
    // '%'; the quoting of '%' is covered by ExecQuotingTest.)
    const std::string program = dir_.File("My $Game `x`/\"orvane\" \\ end");
    // As root the pkexec double records the launch. Otherwise the program is a script that prints
    // $# and $0, so its own path is checked.
    if (geteuid() != 0) {
        // Without pkexec the entry starts the program itself: make it one.
        dir_.Write("My $Game `x`/\"orvane\" \\ end",
                   "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$0\" > " + dir_.File("args.tmp") + "; mv " +
                       dir_.File("args.tmp") + " " + dir_.File("args") + "\n",
                   0755);
    }
    ASSERT_TRUE(WriteAutostartEntry(kValueName, program));
    std::string output;
    // The desktop's launcher finds pkexec on the session's PATH, which here
    // begins with the test's double.
    ASSERT_EQ(RunProgram({"/usr/bin/env", "PATH=" + dir_.File("bin") + ":/usr/bin:/bin", "gio",
                          "launch", Entry()},
                         &output, 10000),
              0)
        << output;
    // gio can return before the started program has written anything, so the test waits for the
    // file.
    ASSERT_TRUE(test::WaitFor([&] { return dir_.Exists("args"); }));
    // Under root, pkexec got one argument: the exact path. Otherwise the program got none, and its
    // $0 is that path.
    EXPECT_EQ(dir_.Read("args"), geteuid() == 0 ? "1\n" + program + "\n" : "0\n" + program + "\n");
}

TEST_F(AutostartTest, ValueNamesThatAreNoFileNameAreRefused) {
    // These names would be empty, the folder itself, its parent, or a path with a slash. Each of
    // the three calls must refuse every one of them.
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(WriteAutostartEntry(name, "/opt/orvane/orvane")) << name;
        EXPECT_FALSE(HasAutostartEntry(name)) << name;
        EXPECT_FALSE(RemoveAutostartEntry(name)) << name;
    }
    // An empty program path is refused even with a good name.
    EXPECT_FALSE(WriteAutostartEntry(kValueName, ""));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.desktop")));
    // No refused call may create the autostart folder or write anything outside it.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("autostart")));
}

TEST(AutostartFolderTest, RootUsesTheMachineWideFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the machine-wide folder is for root";
    // With the override unset, the root user's own choice of folder is tested.
    ScopedEnv folder("ORVANE_AUTOSTART_DIR", std::nullopt);
    EXPECT_EQ(AutostartFolder(), "/etc/xdg/autostart");
}

TEST(AutostartFolderTest, UserUsesTheConfigFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: becomes nobody in a child";
    ScopedEnv folder("ORVANE_AUTOSTART_DIR", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::string("/home/u/.cfg"));
    ScopedEnv home("HOME", std::string("/home/u"));
    // The child's exit code tells the failure apart. 10 means it could not become nobody. 1 means
    // XDG_CONFIG_HOME was ignored. 2 means the fallback to HOME/.config was not used.
    EXPECT_EQ(test::RunInChild([] {
                  if (!test::BecomeNobody()) return 10;
                  if (AutostartFolder() != "/home/u/.cfg/autostart") return 1;
                  unsetenv("XDG_CONFIG_HOME");
                  return AutostartFolder() == "/home/u/.config/autostart" ? 0 : 2;
              }),
              0);
}

TEST(AutostartFolderTest, WithoutRootTheEntryStartsTheProgramDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: becomes nobody in a child";
    TempDir dir;
    // Made writable for everyone so that nobody, in the child, can create the autostart folder
    // inside it.
    chmod(dir.path().c_str(), 0777);
    ScopedEnv folder("ORVANE_AUTOSTART_DIR", dir.File("autostart"));
    EXPECT_EQ(test::RunInChild([] {
                  if (!test::BecomeNobody()) return 10;
                  return WriteAutostartEntry(kValueName, "/opt/My Game/orvane") ? 0 : 1;
              }),
              0);
    const std::string text = dir.Read("autostart/" + kValueName + ".desktop");
    EXPECT_EQ(ParseExec(LineOf(text, "Exec")), Args{"/opt/My Game/orvane"});
    // A non-root writer must start the program directly, with no pkexec anywhere on the line.
    EXPECT_EQ(LineOf(text, "Exec").find("pkexec"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platform
