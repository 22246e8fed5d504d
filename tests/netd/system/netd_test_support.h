// What the helper's system tests share: a folder for the helper's socket and
// state, the helper as a child process, and callers forked as ordinary users
// in or outside the helper's group.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/netd_client.h"

namespace orvane::platform::netd_test {

// Ids no account of the machine uses.
inline constexpr gid_t kGroup = 64123;
inline constexpr uid_t kMember = 64124;
inline constexpr uid_t kOutsider = 64125;
inline constexpr auto kDeadline = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = kDeadline) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Folder {
  public:
    Folder() {
        char pattern[] = "/tmp/orvane_netd_XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
        // The callers of other users must be able to reach into it.
        chmod(path_.c_str(), 0755);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string Socket() const { return path_ + "/run/netd.sock"; }
    std::string State() const { return path_ + "/run/netd.state"; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The helper as a child process; killed and reaped when it goes.
class Helper {
  public:
    // Binds the socket itself.
    explicit Helper(const std::string& socket, std::vector<std::string> extra = {})
        : socket_(socket), extra_(std::move(extra)) {
        Spawn(-1);
    }
    // Started the way systemd starts it, with the listening socket as fd 3.
    Helper(const std::string& socket, int listening) : socket_(socket) { Spawn(listening); }
    ~Helper() { Kill(SIGTERM); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void Kill(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Waits until a root caller is served.
    bool Ready() const {
        return WaitFor([&] {
            NetdClient client;
            return client.Connect(socket_);
        });
    }

  private:
    void Spawn(int listening) {
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ != 0) return;
        if (listening >= 0) {
            // dup2 onto itself would keep close-on-exec.
            if (listening == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(listening, 3) < 0) _exit(126);
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        }
        const std::string gid = std::to_string(kGroup);
        std::vector<const char*> argv = {ORVANE_NETD, "--socket", socket_.c_str(), "--gid",
                                         gid.c_str()};
        for (const std::string& arg : extra_) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        execv(ORVANE_NETD, const_cast<char* const*>(argv.data()));
        _exit(127);
    }

    std::string socket_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
};

// Runs body in a child that has become the user (with the groups given);
// its exit code is body's result.
inline pid_t StartAs(uid_t uid, const std::vector<gid_t>& groups,
                     const std::function<int()>& body) {
    std::fflush(stdout);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) return child;
    const gid_t primary = static_cast<gid_t>(uid);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(primary) != 0 || setuid(uid) != 0) {
        _exit(125);
    }
    // A test that dies must not leave its member holding the test's output
    // open (the runner would wait for it). Set after the change of user,
    // which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    _exit(body());
}

inline int Finish(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline int RunAs(uid_t uid, const std::vector<gid_t>& groups, const std::function<int()>& body) {
    return Finish(StartAs(uid, groups, body));
}

// Sends one line through the pipe; true when all of it went.
inline bool Tell(int fd, const std::string& line) {
    const std::string text = line + "\n";
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// One line from the pipe (without its end), empty when it closed first.
inline std::string Hear(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// A forked member of the helper's group that talks with the test in lines:
// body gets the member's ends of the two pipes.
class Member {
  public:
    explicit Member(const std::function<int(int to_test, int from_test)>& body) {
        int to_test[2] = {-1, -1};
        int from_test[2] = {-1, -1};
        if (pipe2(to_test, O_CLOEXEC) != 0 || pipe2(from_test, O_CLOEXEC) != 0) return;
        pid_ = StartAs(kMember, {kGroup}, [&] { return body(to_test[1], from_test[0]); });
        close(to_test[1]);
        close(from_test[0]);
        from_member_ = to_test[0];
        to_member_ = from_test[1];
    }
    ~Member() {
        Kill();
        if (from_member_ >= 0) close(from_member_);
        if (to_member_ >= 0) close(to_member_);
    }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    std::string Hear() const { return netd_test::Hear(from_member_); }
    bool Tell(const std::string& line) const { return netd_test::Tell(to_member_, line); }
    // The signal, then its exit code once it ended by itself within limit;
    // -1 when it was gone, ended by a signal, or had to be killed.
    int EndWith(int signal, std::chrono::milliseconds limit) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) {
            Kill();
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGKILL, then its exit code (-1 for a signal); 0 if it was gone.
    int Kill() {
        if (pid_ <= 0) return 0;
        kill(pid_, SIGKILL);
        const int code = Finish(pid_);
        pid_ = -1;
        return code;
    }

  private:
    pid_t pid_ = -1;
    int from_member_ = -1;
    int to_member_ = -1;
};

}  // namespace orvane::platform::netd_test
