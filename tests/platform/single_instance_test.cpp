/*
 * Tests SingleInstance, which lets only one holder of a name in a folder get kFirst while it
 * lives. After Listen, it answers raise requests on a "<name>.sock" socket in that folder.
 * AskRunningInstanceToRaise returns what the running instance's callback answered and false when
 * nobody answers. Each test uses a fresh temporary folder, so runs cannot meet each other's lock
 * or socket.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using Result = SingleInstance::Result;

class SingleInstanceTest : public ::testing::Test {
protected:
    // The error text is thrown away, because these tests only compare results.
    Result Acquire(std::unique_ptr<SingleInstance>& out) {
        std::string error;
        return SingleInstance::Acquire("ui_orvane_main_abcxyz", out, error, dir_.path());
    }
    test::TempDir dir_;
};

TEST_F(SingleInstanceTest, SecondAcquireSeesTheFirstUntilItEnds) {
    std::unique_ptr<SingleInstance> first, second;
    ASSERT_EQ(Acquire(first), Result::kFirst);
    EXPECT_EQ(Acquire(second), Result::kAlreadyRunning);
    // A refused Acquire leaves the pointer empty.
    EXPECT_EQ(second, nullptr);
    // Destroying the holder releases the name.
    first.reset();
    EXPECT_EQ(Acquire(second), Result::kFirst);
}

TEST_F(SingleInstanceTest, LaterStartAsksTheRunningOneToRaiseItsWindow) {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(Acquire(first), Result::kFirst);
    std::atomic<int> asked{0};
    std::atomic<bool> has_window{true};
    // The callback counts requests and returns whether a window was raised.
    ASSERT_TRUE(first->Listen([&] {
        ++asked;
        return has_window.load();
    }));
    EXPECT_TRUE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path()));
    EXPECT_EQ(asked, 1);
    // An instance without a window yet does not claim to have raised one.
    has_window = false;
    EXPECT_FALSE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path()));
    EXPECT_EQ(asked, 2);
}

TEST_F(SingleInstanceTest, NobodyListeningAnswersNoAtOnce) {
    // No instance exists at all, so there is no socket to answer.
    EXPECT_FALSE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path(), 200));
    // A lock holder that does not listen (still starting) is not answered
    // for either.
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(Acquire(first), Result::kFirst);
    EXPECT_FALSE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path(), 200));
}

TEST_F(SingleInstanceTest, KilledInstanceBlocksNothing) {
    // The child writes one byte once it holds the name and listens, so the parent does not check
    // too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<SingleInstance> held;
        std::string error;
        if (SingleInstance::Acquire("ui_orvane_main_abcxyz", held, error, dir_.path()) !=
                Result::kFirst ||
            !held->Listen([] { return true; })) {
            _exit(1);
        }
        char byte = 1;
        (void)write(ready[1], &byte, 1);
        // Keeps the child alive, holding the lock and listening, until it is killed.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::unique_ptr<SingleInstance> mine;
    EXPECT_EQ(Acquire(mine), Result::kAlreadyRunning);
    EXPECT_TRUE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path()));

    // SIGKILL runs no destructor, so the child gets no clean end.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The dead instance left its socket file behind; neither it nor the lock
    // file stands in the way.
    EXPECT_TRUE(dir_.Exists("ui_orvane_main_abcxyz.sock"));
    // The leftover socket has no listener, so the request fails instead of succeeding.
    EXPECT_FALSE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path(), 200));
    ASSERT_EQ(Acquire(mine), Result::kFirst);
    std::atomic<int> asked{0};
    // Counts the request and always answers true.
    ASSERT_TRUE(mine->Listen([&] { return ++asked > 0; }));
    EXPECT_TRUE(AskRunningInstanceToRaise("ui_orvane_main_abcxyz", dir_.path()));
    EXPECT_EQ(asked, 1);
}

TEST_F(SingleInstanceTest, NamesThatAreNotPlainAreRefused) {
    // Empty names, path separators, ".." and blanks are all refused by both calls.
    for (const char* name : {"", "../x", "a/b", "..", "name with blank"}) {
        std::unique_ptr<SingleInstance> out;
        std::string error;
        EXPECT_EQ(SingleInstance::Acquire(name, out, error, dir_.path()), Result::kError) << name;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(AskRunningInstanceToRaise(name, dir_.path(), 100));
    }
}

TEST_F(SingleInstanceTest, UnusableFolderIsAnError) {
    std::unique_ptr<SingleInstance> out;
    std::string error;
    // A folder that does not exist makes Acquire fail with a "cannot open" message.
    EXPECT_EQ(SingleInstance::Acquire("x", out, error, dir_.File("missing/folder")), Result::kError);
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(SingleInstanceTest, SocketIsPrivateToItsOwner) {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(Acquire(first), Result::kFirst);
    ASSERT_TRUE(first->Listen([] { return true; }));
    struct stat info{};
    ASSERT_EQ(stat(dir_.File("ui_orvane_main_abcxyz.sock").c_str(), &info), 0);
    // Only the owner may read or write the socket, so group and others get no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.reset();
    EXPECT_FALSE(dir_.Exists("ui_orvane_main_abcxyz.sock")) << "a clean end removes the socket";
}

}  // namespace
}  // namespace orvane::platform
