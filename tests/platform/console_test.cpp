/*
 * Tests that ConsoleWrite delivers every byte to standard output, across pipes that fill, a
 * non-blocking output and a pipe with no reader. They also test that OpenConsole attaches standard
 * output and error to the controlling terminal only when there is one. StdoutRedirect swaps
 * descriptor 1 for one scope, and a reader thread drains the other end with ReadAll. Tests that
 * change the session or signal handling run inside RunInChild so the test process keeps its own.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::RunInChild;

// Points standard output at `fd` for the life of the object.
class StdoutRedirect {
  public:
    explicit StdoutRedirect(int fd) {
        // Flushed first so that text already buffered by stdio goes to the old output, not the
        // redirected one.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    // Restoring descriptor 1 closes the last write end of the test's pipe, since the test closed
    // its own copy. The reader then sees end of file and ReadAll returns.
    ~StdoutRedirect() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

  private:
    int saved_;
};

// Reads until end of file or an error, and retries reads cut short by a signal.
std::string ReadAll(int fd) {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    // The letters step by 7 modulo 26, so a lost or repeated chunk shifts the text and fails the
    // comparison. For example, i = 4 gives 'a' + 28 % 26 = 'c'.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
    return text;
}

TEST(ConsoleTest, WritesEverythingThroughAPipe) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // One MiB plus a UTF-8 prefix, so the pipe fills many times while ConsoleWrite is still
    // writing.
    const std::string text = "跟踪 trace line\n" + Pattern(1 << 20);  // far more than a pipe holds
    std::string received;
    std::thread reader([&] { received = ReadAll(pipe_fds[0]); });
    {
        StdoutRedirect redirect(pipe_fds[1]);
        close(pipe_fds[1]);
        ConsoleWrite(text);
        // An empty write adds nothing, so the total is the text plus the four bytes of "end\n".
        ConsoleWrite("");
        ConsoleWrite("end\n");
    }
    reader.join();
    close(pipe_fds[0]);
    EXPECT_EQ(received.size(), text.size() + 4);
    // EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(received == text + "end\n");
}

TEST(ConsoleTest, WaitsForRoomOnANonBlockingOutput) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
    const std::string text = Pattern(300000);
    std::string received;
    std::thread reader([&] {
        // Starts late: the writer meets a full pipe (EAGAIN) first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int flags = fcntl(pipe_fds[0], F_GETFL);
        // The reader's end is made blocking. Otherwise ReadAll would stop at the first empty read,
        // because EAGAIN returns -1.
        fcntl(pipe_fds[0], F_SETFL, flags & ~O_NONBLOCK);
        received = ReadAll(pipe_fds[0]);
    });
    {
        StdoutRedirect redirect(pipe_fds[1]);
        close(pipe_fds[1]);
        ConsoleWrite(text);
    }
    reader.join();
    close(pipe_fds[0]);
    EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(ConsoleTest, ClosedOutputDoesNotStopTheProgram) {
    // Written in a child: a write to a pipe without reader raises SIGPIPE
    // unless the program ignores it, as network programs do.
    EXPECT_EQ(RunInChild([] {
                  // With SIGPIPE ignored, the write gets an error instead of a signal. The child
                  // returns 0 only if ConsoleWrite comes back.
                  signal(SIGPIPE, SIG_IGN);
                  int pipe_fds[2];
                  if (pipe(pipe_fds) != 0) return 10;
                  close(pipe_fds[0]);
                  dup2(pipe_fds[1], STDOUT_FILENO);
                  ConsoleWrite("nobody reads this\n");
                  return 0;
              }),
              0);
}

TEST(ConsoleTest, OpenConsoleWithoutTerminal) {
    // A child in a session of its own has no controlling terminal.
    test::TempDir dir;
    const std::string log = dir.File("out");
    EXPECT_EQ(RunInChild([&] {
                  // A new session has no controlling terminal, so OpenConsole must fail and leave
                  // output going to the file.
                  if (setsid() < 0) return 10;
                  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  dup2(fd, STDOUT_FILENO);
                  dup2(fd, STDERR_FILENO);
                  if (OpenConsole()) return 1;
                  ConsoleWrite("still to the file\n");
                  return 0;
              }),
              0);
    EXPECT_EQ(dir.Read("out"), "still to the file\n");
}

TEST(ConsoleTest, OpenConsoleReachesTheStartingTerminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    test::TempDir dir;
    const std::string log = dir.File("out");
    EXPECT_EQ(RunInChild([&] {
                  // Started from the terminal, output sent to a file.
                  if (setsid() < 0) return 10;
                  const int slave = open(slave_name.c_str(), O_RDWR);
                  // After setsid, TIOCSCTTY makes the pseudo-terminal the child's controlling
                  // terminal.
                  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return 11;
                  termios modes{};
                  tcgetattr(slave, &modes);
                  // Raw mode stops "\n" from becoming "\r\n", so the bytes read from the master
                  // can be compared exactly.
                  cfmakeraw(&modes);
                  tcsetattr(slave, TCSANOW, &modes);
                  // Closed here, so OpenConsole has to reach the terminal through the controlling
                  // terminal, not through an open descriptor.
                  close(slave);
                  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  dup2(fd, STDOUT_FILENO);
                  dup2(fd, STDERR_FILENO);
                  close(fd);
                  if (!OpenConsole()) return 1;
                  if (isatty(STDOUT_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return 2;
                  ConsoleWrite("to the terminal\n");
                  // The order checked below needs each line to reach the terminal when it is
                  // written.
                  std::fputs("stderr unbuffered\n", stderr);
                  std::printf("stdout unbuffered\n");
                  return 0;
              }),
              0);
    std::string seen;
    char buffer[256];
    pollfd pfd{master, POLLIN, 0};
    // Reads until the master has been silent for 200 ms or reading fails.
    while (poll(&pfd, 1, 200) > 0) {
        const ssize_t n = read(master, buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(seen, "to the terminal\nstderr unbuffered\nstdout unbuffered\n");
    // Nothing may reach the log file once OpenConsole has moved the outputs.
    EXPECT_EQ(dir.Read("out"), "");
}

}  // namespace
}  // namespace orvane::platform
