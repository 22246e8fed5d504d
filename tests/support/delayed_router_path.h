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

class DelayedRouterPath {
  public:
    // Makes both namespaces, their links and routes, and starts both
    // responders; nullptr with the reason in *error when any step fails.
    static std::unique_ptr<DelayedRouterPath> Start(const DelayedRouterPathOptions& options,
                                                    std::string* error) {
        using namespace echo_peer_detail;
        std::unique_ptr<DelayedRouterPath> path(new DelayedRouterPath);
        const IpCommands router_setup = {
            {"link", "set", "lo", "up"},
            {"addr", "add", std::string(kPathRouterAddress) + "/24", "dev", "orvm1"},
            {"addr", "add", "10.202.0.1/24", "dev", "orvm2"},
            {"link", "set", "orvm1", "up"},
            {"link", "set", "orvm2", "up"},
        };
        const IpCommands node_setup = {
            {"link", "set", "lo", "up"},
            {"addr", "add", std::string(kPathNodeAddress) + "/24", "dev", "orvm3"},
            {"link", "set", "orvm3", "up"},
            {"route", "add", "default", "via", "10.202.0.1"},
        };
        DelayedEchoOptions router;
        router.delay = options.router_delay;
        DelayedEchoOptions node;
        node.delay = options.node_delay;
        if (!StartHop(path->router_, router, true, router_setup, error) ||
            !StartHop(path->node_, node, false, node_setup, error)) {
            return nullptr;
        }
        const std::string router_pid = std::to_string(path->router_.pid);
        const std::string node_pid = std::to_string(path->node_.pid);
        if (!RunIp({"link", "add", kPathDevice, "type", "veth", "peer", "name", "orvm1", "netns",
                    router_pid},
                   error) ||
            !RunIp({"link", "add", "orvm2", "netns", router_pid, "type", "veth", "peer", "name",
                    "orvm3", "netns", node_pid},
                   error) ||
            !RunIp({"addr", "add", std::string(kPathLocalAddress) + "/24", "dev", kPathDevice},
                   error) ||
            !RunIp({"link", "set", kPathDevice, "up"}, error) ||
            !GoHop(path->router_, error) || !GoHop(path->node_, error) ||
            !AwaitHopCarrying(path->router_, error) || !AwaitHopCarrying(path->node_, error) ||
            !AwaitOwnCarrying(kPathDevice, error) ||
            !RunIp({"route", "add", "default", "via", kPathRouterAddress}, error)) {
            return nullptr;
        }
        return path;
    }

    // The node goes, and its namespace with it: nothing answers for it.
    void EndNode() { echo_peer_detail::EndHop(node_); }

    ~DelayedRouterPath() {
        echo_peer_detail::EndHop(node_);
        echo_peer_detail::EndHop(router_);
    }
    DelayedRouterPath(const DelayedRouterPath&) = delete;
    DelayedRouterPath& operator=(const DelayedRouterPath&) = delete;

  private:
    DelayedRouterPath() = default;
    echo_peer_detail::Hop router_;
    echo_peer_detail::Hop node_;
};

}  // namespace orvane::test
