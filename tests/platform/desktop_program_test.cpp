// A window for the person started by a root program: it runs as the
// session user when there is one, else as root with the display kept and
// the rest of root's environment left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/session_user.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

// Generous: id and env end at once, but a loaded machine may be slow.
constexpr int kRunLimitMs = 30000;

// What the program printed on its standard output.
std::string OutputOf(const std::vector<std::string>& argv, const StartOptions& options) {
    std::string output;
    if (!RunProgram(argv, &output, kRunLimitMs, options)) return "not run to its end: " + output;
    return output;
}

class DesktopProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: it is about what a root program starts";
    }
    // The tests set these themselves; whatever the runner had comes back after.
    test::ScopedEnv sudo_uid_{"SUDO_UID", std::nullopt};
    test::ScopedEnv pkexec_uid_{"PKEXEC_UID", std::nullopt};
    test::ScopedEnv display_{"DISPLAY", std::nullopt};
    test::ScopedEnv xauthority_{"XAUTHORITY", std::nullopt};
};

TEST_F(DesktopProgramTest, RunsAsTheSessionUser) {
    setenv("SUDO_UID", "65534", 1);
    StartOptions options;
    options.desktop_program = true;
    EXPECT_EQ(OutputOf({"/usr/bin/id", "-u"}, options), "65534\n");
    // Without the flag a root program's child stays root.
    EXPECT_EQ(OutputOf({"/usr/bin/id", "-u"}, StartOptions{}), "0\n");
}

TEST_F(DesktopProgramTest, AWindowThatKeepsItsOwnUserStaysRoot) {
    setenv("SUDO_UID", "65534", 1);
    StartOptions options;
    options.desktop_program = true;
    options.keep_own_user = true;
    EXPECT_EQ(OutputOf({"/usr/bin/id", "-u"}, options), "0\n");
}

TEST_F(DesktopProgramTest, WithoutAUserRootKeepsOnlyTheDesktop) {
    if (FindSessionUser()) GTEST_SKIP() << "a desktop session runs on this machine";
    setenv("DISPLAY", ":57", 1);
    setenv("XAUTHORITY", "/tmp/orvane-test-xauthority", 1);
    const test::ScopedEnv leak_check("ORVANE_LEAK_CHECK", "1");
    StartOptions options;
    options.desktop_program = true;
    const std::string env = OutputOf({"/usr/bin/env"}, options);
    EXPECT_NE(env.find("DISPLAY=:57\n"), std::string::npos) << env;
    EXPECT_NE(env.find("XAUTHORITY=/tmp/orvane-test-xauthority\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("ORVANE_LEAK_CHECK"), std::string::npos) << env;
    // A root child without the flag gets no display.
    EXPECT_EQ(OutputOf({"/usr/bin/env"}, StartOptions{}).find("DISPLAY="), std::string::npos);
}

}  // namespace
}  // namespace orvane::platform
