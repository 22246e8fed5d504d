// A home router and an acceleration node behind it, each in a network
// namespace of its own, whose echo replies come late (no netem here: each
// turns its own echo replies off and a responder answers after the delay,
// as in delayed_echo_peer.h):
//
//   [current namespace]  orvm0 10.201.0.1/24, default via 10.201.0.2
//          |  veth
//   [router namespace]   orvm1 10.201.0.2/24 | orvm2 10.202.0.1/24, forwarding;
//          |  veth        replies to its own addresses after router_delay
//   [node namespace]     orvm3 10.202.0.2/24, default via 10.202.0.1;
//                        replies after node_delay
//
// The current namespace must be one of the caller's own (a RunInNamespace
// body, a benchmark that unshared). Both responders end when their owner
// goes, and their namespaces with them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/delayed_echo_peer.h"

namespace orvane::test {

inline constexpr const char* kPathDevice = "orvm0";
inline constexpr const char* kPathLocalAddress = "10.201.0.1";
inline constexpr const char* kPathRouterAddress = "10.201.0.2";
inline constexpr const char* kPathNodeAddress = "10.202.0.2";
// On the node's link, but nobody has it: echoes to it get no reply.
inline constexpr const char* kPathSilentAddress = "10.202.0.77";

struct DelayedRouterPathOptions {
    std::chrono::microseconds router_delay{5000};
    std::chrono::microseconds node_delay{25000};
};

namespace router_path_detail {

using echo_peer_detail::ReadLine;
using echo_peer_detail::RunIp;
using echo_peer_detail::WriteAll;

inline bool WriteSetting(const std::string& path, const char* value) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool ok = std::fputs(value, file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// One hop's responder: a namespace of its own, set up with the commands once
// the owner has put its devices in; "unshared", then "ready" or "error: ...".
[[noreturn]] inline void RunHop(int report_fd, int control_fd, std::chrono::microseconds delay,
                                bool forward, const std::vector<std::vector<std::string>>& setup) {
    auto fail = [&](const std::string& why) {
        WriteAll(report_fd, "error: " + why + "\n");
        _exit(1);
    };
    if (unshare(CLONE_NEWNET) != 0) fail(std::string("unshare: ") + std::strerror(errno));
    if (!WriteAll(report_fd, "unshared\n")) _exit(1);
    char go = 0;
    if (read(control_fd, &go, 1) != 1) _exit(0);
    if (!WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1\n")) {
        fail("cannot turn off the kernel's echo replies");
    }
    if (forward && !WriteSetting("/proc/sys/net/ipv4/ip_forward", "1\n")) {
        fail("cannot turn forwarding on");
    }
    std::string error;
    for (const auto& command : setup) {
        if (!RunIp(command, &error)) fail(error);
    }
    std::string why;
    const int sock = echo_peer_detail::OpenEchoRequestSocket(&why);
    if (sock < 0) fail(why);
    if (!WriteAll(report_fd, "ready\n")) _exit(1);
    close(report_fd);
    DelayedEchoOptions options;
    options.delay = delay;
    echo_peer_detail::ServeDelayedEchoes(sock, control_fd, options);
    close(sock);
    _exit(0);
}

using Hop = echo_peer_detail::ResponderProcess;

inline bool StartHop(Hop& hop, std::chrono::microseconds delay, bool forward,
                     const std::vector<std::vector<std::string>>& setup, std::string* error) {
    if (!echo_peer_detail::ForkResponder(
            [&](int report_fd, int control_fd) {
                RunHop(report_fd, control_fd, delay, forward, setup);
            },
            hop, error)) {
        return false;
    }
    const std::string line = ReadLine(hop.report_fd, 10000);
    if (line != "unshared") {
        *error = line.empty() ? "responder did not start" : line;
        return false;
    }
    return true;
}

inline bool Go(Hop& hop, std::string* error) {
    if (!WriteAll(hop.control_fd, "g")) {
        *error = "responder went away";
        return false;
    }
    const std::string line = ReadLine(hop.report_fd, 30000);
    close(hop.report_fd);
    hop.report_fd = -1;
    if (line != "ready") {
        *error = line.empty() ? "responder did not get ready" : line;
        return false;
    }
    return true;
}

inline void EndHop(Hop& hop) {
    if (hop.report_fd >= 0) close(hop.report_fd);
    if (hop.control_fd >= 0) close(hop.control_fd);
    if (hop.pid > 0) {
        int status = 0;
        while (waitpid(hop.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    hop = Hop{};
}

}  // namespace router_path_detail

class DelayedRouterPath {
  public:
    // Makes both namespaces, their links and routes, and starts both
    // responders; nullptr with the reason in *error when any step fails.
    static std::unique_ptr<DelayedRouterPath> Start(const DelayedRouterPathOptions& options,
                                                    std::string* error) {
        using namespace router_path_detail;
        std::unique_ptr<DelayedRouterPath> path(new DelayedRouterPath);
        const std::vector<std::vector<std::string>> router_setup = {
            {"link", "set", "lo", "up"},
            {"addr", "add", std::string(kPathRouterAddress) + "/24", "dev", "orvm1"},
            {"addr", "add", "10.202.0.1/24", "dev", "orvm2"},
            {"link", "set", "orvm1", "up"},
            {"link", "set", "orvm2", "up"},
        };
        const std::vector<std::vector<std::string>> node_setup = {
            {"link", "set", "lo", "up"},
            {"addr", "add", std::string(kPathNodeAddress) + "/24", "dev", "orvm3"},
            {"link", "set", "orvm3", "up"},
            {"route", "add", "default", "via", "10.202.0.1"},
        };
        if (!StartHop(path->router_, options.router_delay, true, router_setup, error) ||
            !StartHop(path->node_, options.node_delay, false, node_setup, error)) {
            return nullptr;
        }
        const std::string router = std::to_string(path->router_.pid);
        const std::string node = std::to_string(path->node_.pid);
        if (!RunIp({"link", "add", kPathDevice, "type", "veth", "peer", "name", "orvm1", "netns",
                    router},
                   error) ||
            !RunIp({"link", "add", "orvm2", "netns", router, "type", "veth", "peer", "name",
                    "orvm3", "netns", node},
                   error) ||
            !RunIp({"addr", "add", std::string(kPathLocalAddress) + "/24", "dev", kPathDevice},
                   error) ||
            !RunIp({"link", "set", kPathDevice, "up"}, error) ||
            !Go(path->router_, error) || !Go(path->node_, error) ||
            !RunIp({"route", "add", "default", "via", kPathRouterAddress}, error)) {
            return nullptr;
        }
        return path;
    }

    // The node goes, and its namespace with it: nothing answers for it.
    void EndNode() { router_path_detail::EndHop(node_); }

    ~DelayedRouterPath() {
        router_path_detail::EndHop(node_);
        router_path_detail::EndHop(router_);
    }
    DelayedRouterPath(const DelayedRouterPath&) = delete;
    DelayedRouterPath& operator=(const DelayedRouterPath&) = delete;

  private:
    DelayedRouterPath() = default;
    router_path_detail::Hop router_;
    router_path_detail::Hop node_;
};

}  // namespace orvane::test
