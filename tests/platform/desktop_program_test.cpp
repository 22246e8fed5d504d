// A window for the person started by a root program: it runs as the
// session user when there is one, else as root with the display kept and
// the rest of root's environment left behind; and the GBK check the monitor
// uses on the texts it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/session_user.h"
#include "platform/text.h"

namespace orvane::platform {
namespace {

// What the program printed, run through StartProgram with the options.
std::string OutputOf(const std::vector<std::string>& argv, StartOptions options) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    options.output_fd = pipe_fds[1];
    const std::optional<pid_t> pid = StartProgram(argv, options);
    close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    if (!pid) return "not started";
    return output;
}

class DesktopProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: it is about what a root program starts";
        for (const char* name : {"SUDO_UID", "PKEXEC_UID", "DISPLAY", "XAUTHORITY"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : {"SUDO_UID", "PKEXEC_UID", "DISPLAY", "XAUTHORITY"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DesktopProgramTest, RunsAsTheSessionUser) {
    setenv("SUDO_UID", "65534", 1);
    StartOptions options;
    options.desktop_program = true;
    EXPECT_EQ(OutputOf({"/usr/bin/id", "-u"}, options), "65534\n");
    // Without the flag a root program's child stays root.
    EXPECT_EQ(OutputOf({"/usr/bin/id", "-u"}, StartOptions{}), "0\n");
}

TEST_F(DesktopProgramTest, WithoutAUserRootKeepsOnlyTheDesktop) {
    if (FindSessionUser()) GTEST_SKIP() << "a desktop session runs on this machine";
    setenv("DISPLAY", ":57", 1);
    setenv("XAUTHORITY", "/tmp/orvane-test-xauthority", 1);
    setenv("ORVANE_LEAK_CHECK", "1", 1);
    StartOptions options;
    options.desktop_program = true;
    const std::string env = OutputOf({"/usr/bin/env"}, options);
    EXPECT_NE(env.find("DISPLAY=:57\n"), std::string::npos) << env;
    EXPECT_NE(env.find("XAUTHORITY=/tmp/orvane-test-xauthority\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("ORVANE_LEAK_CHECK"), std::string::npos) << env;
    // A root child without the flag gets no display.
    EXPECT_EQ(OutputOf({"/usr/bin/env"}, StartOptions{}).find("DISPLAY="), std::string::npos);
    unsetenv("ORVANE_LEAK_CHECK");
}

TEST(GbkCheckTest, TellsGbkFromAnythingElse) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII", true},
        {Utf8ToGbk("英雄竞技(亚服)"), true},
        {"\x81", false},          // a lead byte at the end
        {"\x81\x20", false},      // a lead byte without its trail
        {"\xFF\xFF", false},      // no lead byte
        {"\x80", false},
        {"A\xB0\xA1Z", true},     // 啊 between letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsValidGbk(c.text), c.valid);
    }
}

}  // namespace
}  // namespace orvane::platform
