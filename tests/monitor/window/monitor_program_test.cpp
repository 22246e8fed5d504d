// The program "monitor" itself, offscreen, in a network namespace of its own
// (so its questions to port 10067 reach no client of this machine): one
// instance per user, its trace lines, and the end the client gives it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "monitor/monitor_test_support.h"
#include "platform/process.h"
#include "support/netns.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

const std::string kBin = ORVANE_BIN_DIR;

// Exit code of the child, or -1 when it did not end in time or died by a
// signal.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = test::MonitorClock::now() + limit;
    while (test::MonitorClock::now() < end) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

TEST(MonitorProgramTest, OneInstanceAndTheClientEndsIt) {
    ORVANE_EXPECT_NAMESPACE_PASSED(test::RunInNamespace([] {
        const test::TempFolder folder;
        const std::string& base = folder.path();
        const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                              "XDG_RUNTIME_DIR=" + base};
        test::PrivateMonitorFolder copy(kBin);
        ASSERT_TRUE(copy.ok());
        const std::string program = copy.program();

        const pid_t first = test::StartInOwnSession({program}, env, base + "/first.txt");
        ASSERT_GT(first, 0);
        // Unlinked, it keeps asking for the client.
        EXPECT_TRUE(test::FileGetsText(base + "/first.txt", "find server ! \nfind server ! \n", 20s))
            << "no client question from the monitor";

        // A second start makes no window and ends by itself.
        const pid_t second = test::StartInOwnSession({program}, env, base + "/second.txt");
        ASSERT_GT(second, 0);
        EXPECT_EQ(WaitExit(second, 20s), 0);
        EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first monitor ended too";

        // The client's shutdown ends the monitors of its own folder, and
        // only them; the monitor leaves with 0.
        EXPECT_EQ(platform::EndProductProcesses("monitor.exe", "/usr/lib", true), 0);
        EXPECT_EQ(platform::EndProductProcesses("monitor.exe", copy.folder(), true), 1);
        EXPECT_EQ(WaitExit(first, 10s), 0);
    }));
}

}  // namespace
}  // namespace orvane
