// The client program itself: one instance per machine, and a killed
// instance blocking nothing. Runs the real program offscreen against the
// stand-in service on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/stand_in_service.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceKey = "Pr0cess-Test-Service-Key_0123456";
constexpr const char* kDomainKey = "Pr0cessKey";

class ClientProcess {
  public:
    // If pipe() fails the constructor returns without forking, leaving pid_ and fd_ at -1.
    ClientProcess(const std::string& deployment, const std::string& runtime) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        // Only the child takes this branch. Both output streams go to the pipe's write end, and
        // then both original pipe descriptors are closed so that only the duplicates remain. The
        // environment points the client at the test's deployment file, its private runtime folder
        // and the offscreen platform.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("ORVANE_DEPLOYMENT_FILE", deployment.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string program = std::string(ORVANE_BIN_DIR) + "/orvane-client";
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the atexit handlers and stdio flushing that
            // this forked copy of the test process would otherwise run, and status 127 marks the
            // failed exec.
            _exit(127);
        }
        // The parent drops its write end. Otherwise a writer would still exist after the child
        // ends, and read() would never report end of file.
        close(out[1]);
        fd_ = out[0];
        // Nonblocking, so a read after poll cannot stall even if poll woke only for a hangup.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ClientProcess() {
        Kill();
        if (fd_ >= 0) close(fd_);
    }

    // Reads output until it holds text or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        // Each pass waits up to 100 ms for one chunk of output. The loop gives up when the time is
        // up or Read reports end of file. On both exits it checks output_ once more, because the
        // last read may have completed the text.
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() > end || !Read(100)) return output_.find(text) != std::string::npos;
        }
        return true;
    }
    // Waits for the process to end by itself; its exit status, or -1.
    int WaitForExit(std::chrono::seconds limit) {
        // The child is polled with WNOHANG. Between polls Read(50) keeps draining the pipe, so a
        // client that prints a lot cannot fill the pipe and block before it exits.
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            // Once the child is reaped, pid_ becomes -1 so that Kill and the destructor leave it
            // alone, and Read(0) collects what is left without waiting. A child ended by a signal
            // returns -1, the same as a timeout; end_signal() tells the two apart.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                Read(0);
                end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            Read(50);
        }
        // On timeout the child is still running and pid_ is kept, so the destructor kills and
        // reaps it.
        return -1;
    }
    // The console reader goes away, as `orvane | head -1` does.
    void CloseOutput() {
        // From here on Read only sleeps, so the timing in WaitForExit still holds. The child's
        // later writes go to a pipe with no reader.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void Signal(int signal) {
        // The pid_ > 0 guard keeps an ended child's -1 from reaching kill(), where -1 would mean
        // every process the user may signal.
        if (pid_ > 0) kill(pid_, signal);
    }
    // The signal that ended it, 0 when it exited.
    int end_signal() const { return end_signal_; }
    void Kill() {
        if (pid_ <= 0) return;
        // The blocking waitpid reaps the killed child so no zombie is left. Resetting pid_ makes a
        // second Kill a no-op.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& output() const { return output_; }

  private:
    // False once the output is closed.
    bool Read(int timeout_ms) {
        // With the pipe closed this only sleeps for the timeout and returns true, so callers'
        // loops keep their pace.
        if (fd_ < 0) {
            if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return true;
        }
        pollfd in{fd_, POLLIN, 0};
        // A poll timeout or a poll error both count as "still open".
        if (poll(&in, 1, timeout_ms) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof(buffer));
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
        // A read of 0 bytes is end of file, meaning every writer is gone. A negative return, such
        // as EAGAIN or EINTR, is treated as still open.
        return n != 0;
    }

    // -1 whenever there is no live child: it was never forked, or it has been reaped or killed.
    pid_t pid_ = -1;
    int fd_ = -1;
    // Set only by WaitForExit after it reaps the child.
    int end_signal_ = 0;
    std::string output_;
};

class ClientProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane_process_XXXXXX";
        folder_ = mkdtemp(pattern);
        runtime_ = folder_ + "/run";
        fs::create_directory(runtime_);
        // Set explicitly to 0700, the private mode a runtime directory is expected to have,
        // because the mode create_directory produces depends on the umask.
        chmod(runtime_.c_str(), 0700);

        std::string error;
        service_ = test::StartStandInService(error, kServiceKey, kDomainKey);
        ASSERT_NE(service_, nullptr) << error;

        deployment_ = folder_ + "/deployment.json";
        std::ofstream(deployment_)
            << test::TestDeploymentJson(service_->bootstrap_address(), kServiceKey, kDomainKey);
    }
    void TearDown() override {
        service_->Stop();
        fs::remove_all(folder_);
    }

    // Reads the service's request log for the update-check path. The number of entries under
    // "requests" is how many clients reached the update check during start-up. Returns -1 when the
    // query or the JSON parse fails.
    int UpdateChecks() {
        httplib::Client client(service_->base_url());
        auto answer = client.Get("/__requests?path=/api/client/check_update_v1");
        Json::Value log;
        if (!answer || !Json::Reader().parse(answer->body, log)) return -1;
        return static_cast<int>(log["requests"].size());
    }

    std::string folder_, runtime_, deployment_;
    std::unique_ptr<devservice::DevService> service_;
};

// The second client, started while the first is up, must exit 0 without starting up, so the
// update-check count stays at 1. The first is then killed with SIGKILL and has no chance to clean
// up. A third client must still start normally, raising the count to 2.
TEST_F(ClientProcessTest, SecondStartEndsAtOnceAndAKilledOneBlocksNothing) {
    ClientProcess first(deployment_, runtime_);
    ASSERT_TRUE(first.WaitForOutput("Initialize success", std::chrono::seconds(30)))
        << first.output();

    ClientProcess second(deployment_, runtime_);
    EXPECT_EQ(second.WaitForExit(std::chrono::seconds(15)), 0) << second.output();
    EXPECT_EQ(second.output().find("Begin initialize"), std::string::npos)
        << "the second start never brought its own start-up up";
    EXPECT_EQ(UpdateChecks(), 1);

    first.Kill();
    ClientProcess third(deployment_, runtime_);
    EXPECT_TRUE(third.WaitForOutput("Initialize success", std::chrono::seconds(30)))
        << third.output();
    EXPECT_EQ(UpdateChecks(), 2);
}

// Each termination signal ends the client through its exit (status 0),
// even when its console reader went away first:
// what it prints meanwhile must not end it with SIGPIPE.
TEST_F(ClientProcessTest, TerminationSignalsEndTheClientInOrderWithItsConsoleGone) {
    // Each signal gets a fresh client; SCOPED_TRACE labels any failure with the signal's name.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ClientProcess client(deployment_, runtime_);
        ASSERT_TRUE(client.WaitForOutput("Initialize success", std::chrono::seconds(30)))
            << client.output();
        // The pipe is closed before the signal, so anything the client prints while shutting down
        // has no reader.
        client.CloseOutput();
        client.Signal(signal);
        // WaitForExit gives 0 only for a normal exit with status 0; for death by a signal,
        // end_signal() names it.
        EXPECT_EQ(client.WaitForExit(std::chrono::seconds(30)), 0)
            << "ended by signal " << client.end_signal();
    }
}

}  // namespace
}  // namespace orvane
