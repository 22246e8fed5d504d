// Throwaway network namespaces for tests that change interfaces and routes.
// The test body runs in a forked child that first moves into a namespace of
// its own, so nothing it does can reach the machine's own tables; its
// assertion failures print there and fail the test in the parent.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace orvane::test {

inline constexpr int kNoNamespace = 77;
inline constexpr const char* kIp = "/bin/ip";

// Brings lo up in the current network namespace.
inline bool LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// Writes a setting of the current namespace's /proc/sys, value and a newline.
inline bool WriteProcSetting(const std::string& path, const std::string& value) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool ok = std::fputs((value + "\n").c_str(), file) >= 0;
    return std::fclose(file) == 0 && ok;
}

inline constexpr const char* kAllPingGroups = "0 2147483647";
inline constexpr const char* kNoPingGroup = "1 0";

// Lets the groups of the range open ping sockets in the current namespace.
inline bool AllowPingSockets(const std::string& range = kAllPingGroups) {
    return WriteProcSetting("/proc/sys/net/ipv4/ping_group_range", range);
}

inline constexpr uid_t kNobody = 65534;

// Drops root for good: no supplementary groups, then the user's group and
// the user.
inline bool BecomeOrdinaryUser(uid_t user = kNobody, gid_t group = kNobody) {
    return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

inline constexpr const char* kNoNamespaceReason =
    "needs root: no private network namespace could be made (CAP_SYS_ADMIN, CAP_NET_ADMIN)";

// Runs body in a child process inside a new network namespace with lo up.
// Returns 0 when the body's assertions held, 1 when one failed (its message
// is printed by the child), kNoNamespace without the rights to make one.
inline int RunInNamespace(const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) _exit(kNoNamespace);
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#define ORVANE_EXPECT_NAMESPACE_PASSED(code)                                    \
    do {                                                                        \
        const int orvane_code = (code);                                         \
        if (orvane_code == ::orvane::test::kNoNamespace) {                      \
            GTEST_SKIP() << ::orvane::test::kNoNamespaceReason;                 \
        }                                                                       \
        EXPECT_EQ(orvane_code, 0) << "failed inside the namespace (see above)"; \
    } while (0)

// Waits until this process has at most that many threads (a program started
// earlier may still have its reaping thread ending). A child forked while
// another thread holds an allocator lock, as AddressSanitizer's does not
// reset it at fork, waits for that lock for ever; so a test forks a child
// that runs more than async-signal-safe calls only once the threads it
// knows of are all that is left.
inline bool WaitUntilThreadsAtMost(std::ptrdiff_t threads,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code error;
        const auto tasks =
            std::distance(std::filesystem::directory_iterator("/proc/self/task", error),
                          std::filesystem::directory_iterator());
        if (!error && tasks <= threads) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs ip with the arguments; its standard output, or "" when it failed
// (the failure is a test failure).
inline std::string Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kIp};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    const auto status = platform::RunProgram(argv, &output, 10000);
    std::string line;
    for (const std::string& part : argv) line += part + " ";
    EXPECT_TRUE(status && *status == 0) << line;
    return status && *status == 0 ? output : std::string();
}

// Waits until a device that was set up carries packets: until the kernel has
// seen its carrier and given it a queue it drops whatever is sent, and a lost
// ARP request is only asked again a second later. That work is queued behind
// the routing lock, which other namespaces coming and going hold for a while
// on a busy machine. False when the limit passed first.
inline bool WaitForLinkCarrying(const std::string& device,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string shown;
        const auto status =
            platform::RunProgram({kIp, "-o", "link", "show", "dev", device}, &shown, 10000);
        if (status && *status == 0 && shown.find(" state UP ") != std::string::npos &&
            shown.find(" qdisc noop ") == std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The device carrying the interface alias, as ip shows it ("" for none).
inline std::string DeviceWithAlias(const std::string& alias) {
    const std::string links = Ip({"-o", "link", "show"});
    const std::size_t at = links.find("alias " + alias);
    if (at == std::string::npos) return {};
    const std::size_t line = links.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    // "<index>: <name>[@<peer>]: <...>"
    const std::size_t colon = links.find(": ", start);
    const std::size_t end = links.find(':', colon + 2);
    const std::string name = links.substr(colon + 2, end - colon - 2);
    return name.substr(0, name.find('@'));
}

// The main table's IPv4 routes on a device, one line each, as ip shows them.
inline std::vector<std::string> RoutesOn(const std::string& device) {
    std::vector<std::string> lines;
    const std::string text = Ip({"-4", "route", "show", "table", "main", "dev", device});
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline uint32_t IndexOf(const std::string& device) { return if_nametoindex(device.c_str()); }

}  // namespace orvane::test
