/*
 * Tests LookupUser, which builds a SessionUser from the password database: uid, gid, name, home
 * and an environment of NAME=value strings. Also tests FindSessionUser, which picks the user a
 * session belongs to. The cases expect PKEXEC_UID to win over SUDO_UID, and a valid SUDO_UID to be
 * used without running loginctl. Without a valid variable, loginctl is consulted: root gets the
 * best logind session's user and an ordinary user gets themselves. SessionsTest replaces loginctl
 * with a script in a temporary bin folder and clears the relevant variables, so the host's
 * sessions and environment do not affect the results.
 */
#include "platform/session_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform_test_util.h"
#include "support/program_folder.h"

namespace orvane::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// rfind at position 0 is a prefix test for "name=". The first match wins, and "<unset>" tells a
// missing variable apart from an empty one.
std::string EnvValue(const SessionUser& user, const std::string& name) {
    for (const auto& entry : user.environment) {
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    }
    return "<unset>";
}

// Stands in for loginctl: answers from files, records its arguments.
class SessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake loginctl appends its arguments to "calls", so a test can see whether and how it
        // ran. It prints "list" for list-sessions and "show" for show-session, and fails on any
        // other command.
        dir_.Write("bin/loginctl",
                   "#!/bin/sh\n"
                   "echo \"$@\" >> " +
                       dir_.File("calls") +
                       "\n"
                       "case \"$1\" in\n"
                       "  list-sessions) cat " +
                       dir_.File("list") +
                       ";;\n"
                       "  show-session) cat " +
                       dir_.File("show") +
                       ";;\n"
                       "  *) exit 1;;\n"
                       "esac\n",
                   0755);
        // Both answer files start empty, so by default logind reports no sessions.
        dir_.Write("list", "");
        dir_.Write("show", "");
    }
    TempDir dir_;
    // Program lookup uses the temporary bin folder, so the script runs instead of the real
    // loginctl.
    orvane::test::ScopedProgramFolder programs_{dir_.File("bin")};
    // Each of these is unset for the fixture's lifetime and restored afterwards.
    ScopedEnv pkexec_{"PKEXEC_UID", std::nullopt};
    ScopedEnv sudo_{"SUDO_UID", std::nullopt};
    ScopedEnv display_{"DISPLAY", std::nullopt};
};

TEST(SessionUserTest, LookupUserRoot) {
    const auto root = LookupUser(0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->uid, 0u);
    EXPECT_EQ(root->gid, 0u);
    EXPECT_EQ(root->name, "root");
    EXPECT_EQ(root->home, "/root");
    EXPECT_EQ(EnvValue(*root, "HOME"), "/root");
    EXPECT_EQ(EnvValue(*root, "USER"), "root");
    EXPECT_EQ(EnvValue(*root, "LOGNAME"), "root");
    EXPECT_NE(EnvValue(*root, "PATH").find("/usr/bin"), std::string::npos);
    // SHELL comes from the password record, not from the caller's environment.
    EXPECT_EQ(EnvValue(*root, "SHELL"), getpwuid(0)->pw_shell);
}

TEST(SessionUserTest, LookupUserUnknown) {
    // Counts upward from 3999999 until a uid has no password entry.
    uid_t unused = 3999999;
    while (getpwuid(unused) != nullptr) ++unused;
    EXPECT_FALSE(LookupUser(unused).has_value());
}

TEST(SessionUserTest, EnvironmentCarriesTheScreen) {
    ScopedEnv display("DISPLAY", std::string(":7"));
    ScopedEnv wayland("WAYLAND_DISPLAY", std::string("wayland-1"));
    ScopedEnv xauthority("XAUTHORITY", std::string("/run/user/1000/xauth_abc"));
    // The screen variables of the calling process are passed into the user's environment.
    const auto nobody = LookupUser(test::kNobodyUid);
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(EnvValue(*nobody, "DISPLAY"), ":7");
    EXPECT_EQ(EnvValue(*nobody, "WAYLAND_DISPLAY"), "wayland-1");
    EXPECT_EQ(EnvValue(*nobody, "XAUTHORITY"), "/run/user/1000/xauth_abc");
    EXPECT_EQ(EnvValue(*nobody, "HOME"), "/nonexistent");
    // The runtime folder is the user's own, and only named when it exists.
    const std::string runtime = "/run/user/" + std::to_string(test::kNobodyUid);
    EXPECT_EQ(EnvValue(*nobody, "XDG_RUNTIME_DIR"),
              std::filesystem::is_directory(runtime) ? runtime : "<unset>");
}

TEST_F(SessionsTest, SudoUidNamesTheUser) {
    ScopedEnv sudo("SUDO_UID", std::to_string(test::kNobodyUid));
    const auto user = FindSessionUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, test::kNobodyUid);
    EXPECT_EQ(user->name, "nobody");
    EXPECT_EQ(user->home, "/nonexistent");
    EXPECT_EQ(EnvValue(*user, "USER"), "nobody");
    // No "calls" file means the script never ran.
    EXPECT_FALSE(dir_.Exists("calls"));  // no need to ask logind
}

TEST_F(SessionsTest, PkexecUidComesFirst) {
    ScopedEnv pkexec("PKEXEC_UID", std::string("0"));
    ScopedEnv sudo("SUDO_UID", std::to_string(test::kNobodyUid));
    const auto user = FindSessionUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, 0u);
    EXPECT_EQ(user->name, "root");
}

class BadUidTest : public SessionsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadUidTest, IsIgnored) {
    ScopedEnv sudo("SUDO_UID", std::string(GetParam()));
    ScopedEnv pkexec("PKEXEC_UID", std::string(GetParam()));
    const auto user = FindSessionUser();
    // As root, the fallback asks logind, and the empty fake session list yields no user. Any other
    // caller gets its own effective uid.
    if (geteuid() == 0) {
        EXPECT_FALSE(user.has_value()) << "logind has no session either";
    } else {
        ASSERT_TRUE(user.has_value());
        EXPECT_EQ(user->uid, geteuid());
    }
    EXPECT_TRUE(dir_.Exists("calls")) << "falls through to logind";
}

// Rejected values: empty, letters, trailing junk, a sign, a leading blank, the largest 32-bit
// value, a number too big for 32 bits, and a uid that the tests below treat as having no user
// record.
INSTANTIATE_TEST_SUITE_P(Cases, BadUidTest,
                         ::testing::Values("", "abc", "12x", "-1", " 1", "4294967295",
                                           "99999999999", "3999999999"));

TEST_F(SessionsTest, ActiveLocalSessionOfLogind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: logind is only asked on behalf of root";
    // Columns are session id, uid, user, seat and tty. The "--help" row looks like an option and
    // must not reach loginctl, and the blank line is skipped.
    dir_.Write("list",
               "     c1      0 root   -     pts/0\n"
               "      3   1000 gone   seat0 tty3\n"
               "      5  65534 nobody seat0 tty2\n"
               "--help   65534 nobody seat0 tty9\n"
               "\n");
    // One block per session, separated by blank lines. c1 is root's and remote, and 3 is inactive,
    // so 5 wins and its Display= value becomes DISPLAY.
    dir_.Write("show",
               "Id=c1\nUid=0\nActive=yes\nRemote=yes\nClass=user\nType=tty\n\n"
               "Id=3\nUid=1000\nActive=no\nRemote=no\nClass=user\nType=x11\nDisplay=:0\n\n"
               "Id=5\nUid=65534\nActive=yes\nRemote=no\nClass=user\nType=x11\nDisplay=:1\n");
    const auto user = FindSessionUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, test::kNobodyUid);
    EXPECT_EQ(EnvValue(*user, "DISPLAY"), ":1");
    const std::string calls = dir_.Read("calls");
    EXPECT_NE(calls.find("list-sessions --no-legend\n"), std::string::npos) << calls;
    // Only well-formed session ids are passed on.
    EXPECT_NE(calls.find("show-session c1 3 5 -p"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("--help"), std::string::npos) << calls;
}

TEST_F(SessionsTest, GraphicalSessionIsPreferred) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: logind is only asked on behalf of root";
    // Both nobody sessions share one uid, so only DISPLAY shows which session won. The greeter's
    // x11 session is passed over for the wayland user session, which has no Display.
    dir_.Write("list", "1 1 daemon\n2 65534 nobody\n4 65534 nobody\n");
    dir_.Write("show",
               "Id=1\nUid=1\nActive=yes\nRemote=no\nClass=user\nType=tty\n\n"
               "Id=2\nUid=65534\nActive=yes\nRemote=no\nClass=greeter\nType=x11\nDisplay=:0\n\n"
               "Id=4\nUid=65534\nActive=yes\nRemote=no\nClass=user\nType=wayland\n");
    const auto user = FindSessionUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, test::kNobodyUid);
    EXPECT_EQ(EnvValue(*user, "DISPLAY"), "<unset>");  // not the greeter's
}

TEST_F(SessionsTest, TextSessionWhenThereIsNoOther) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: logind is only asked on behalf of root";
    dir_.Write("list", "1 0 root\n2 1 daemon\n3 3999999999 ghost\n");
    // The blocks come in a different order from the list. Root's wayland session and the x11
    // session of uid 3999999999 are skipped, which leaves the text session of uid 1.
    dir_.Write("show",
               "Id=1\nUid=0\nActive=yes\nRemote=no\nClass=user\nType=wayland\n\n"
               "Id=3\nUid=3999999999\nActive=yes\nRemote=no\nClass=user\nType=x11\n\n"
               "Id=2\nUid=1\nActive=yes\nRemote=no\nClass=user\nType=tty\n");
    // Root's own session and a uid without a user record do not count.
    const auto user = FindSessionUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, 1u);
}

TEST_F(SessionsTest, NoSessionAndRootMeansNoUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: checks the answer for root";
    dir_.Write("list", "c1 0 root - pts/0\n");
    dir_.Write("show", "Id=c1\nUid=0\nActive=yes\nRemote=no\nClass=user\nType=tty\n");
    EXPECT_FALSE(FindSessionUser().has_value());
    // A failing or missing loginctl is no session either.
    std::filesystem::remove(dir_.File("bin/loginctl"));
    EXPECT_FALSE(FindSessionUser().has_value());
}

TEST_F(SessionsTest, AnOrdinaryUserIsTheirOwnSessionUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: becomes nobody in a child";
    // The privilege drop happens in a child, so the test process stays root. The exit codes 10, 1
    // and 2 tell apart a failed drop, no user and the wrong user.
    EXPECT_EQ(test::RunInChild([] {
                  if (!test::BecomeNobody()) return 10;
                  const auto user = FindSessionUser();
                  if (!user) return 1;
                  return user->uid == test::kNobodyUid && user->name == "nobody" ? 0 : 2;
              }),
              0);
}

}  // namespace
}  // namespace orvane::platform
