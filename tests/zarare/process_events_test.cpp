// The kernel's process event connector names a program that starts at
// once; where it cannot be had (not root, or not the first network
// namespace) the driver program scans instead, and the test says so.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/process.h"
#include "zarare/process_table.h"

namespace orvane::zarare {
namespace {

TEST(ProcessEventsTest, NamesAProgramThatStarts) {
    ProcessEvents events;
    if (events.fd() < 0) {
        GTEST_SKIP() << "no process event connector here (it needs root in the first network "
                        "namespace); the driver program scans instead";
    }
    const auto pid = platform::StartProgram({"/bin/sleep", "0.2"});
    ASSERT_TRUE(pid);
    std::vector<pid_t> started;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::find(started.begin(), started.end(), *pid) == started.end() &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd wait{events.fd(), POLLIN, 0};
        if (poll(&wait, 1, 100) == 1) {
            EXPECT_TRUE(events.Drain(&started));
        }
    }
    EXPECT_NE(std::find(started.begin(), started.end(), *pid), started.end());
}

}  // namespace
}  // namespace orvane::zarare
