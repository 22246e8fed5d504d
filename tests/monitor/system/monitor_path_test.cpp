// The monitor on a real path, in network namespaces of its own
// (support/delayed_router_path.h): a router 5 ms away and a node 20 ms
// beyond it, ping sockets allowed inside, the client's own link on port
// 10067 of the test's namespace. What the monitor measures is checked
// against ping, an independent tool, on the same path in the same run.
//
// Before the path's device the namespace gets devices the router search
// must pass over: virtual machines' adapters, one with a default route of
// its own, and the product's TAP adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/probe_service.h"
#include "monitor/monitor_context.h"
#include "monitor/monitor_test_support.h"
#include "platform/icmp_socket.h"
#include "platform/process.h"
#include "support/delayed_router_path.h"
#include "support/netns.h"

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;
using test::ClientLinkPeer;
using test::RecordingMonitorView;

constexpr const char* kPing = "/usr/bin/ping";
constexpr auto kWait = 30s;

// Devices that come first and must not be taken for the way to the router.
void AddDecoyDevices() {
    // A pair of virtual machines' adapters (this kernel has no dummy
    // devices), the first with a default route of its own.
    test::Ip({"link", "add", "orvvm0", "type", "veth", "peer", "name", "orvvm1"});
    test::Ip({"link", "set", "orvvm0", "address", "00:50:56:12:34:56"});
    test::Ip({"link", "set", "orvvm1", "address", "08:00:27:12:34:56"});
    test::Ip({"addr", "add", "10.203.0.1/24", "dev", "orvvm0"});
    test::Ip({"link", "set", "orvvm1", "up"});
    test::Ip({"link", "set", "orvvm0", "up"});
    test::Ip({"route", "add", "default", "via", "10.203.0.254", "metric", "300"});
    test::Ip({"tuntap", "add", "dev", "tap0901", "mode", "tap"});
    test::Ip({"link", "set", "tap0901", "alias", "TAP-Windows Adapter V9"});
    test::Ip({"link", "set", "tap0901", "up"});
}

// ping's echo times to the address: count requests, one every 0.3 s.
std::vector<double> PingTimes(const std::string& address, int count) {
    std::string output;
    const auto status = platform::RunProgram(
        {kPing, "-n", "-c", std::to_string(count), "-i", "0.3", address}, &output, 60000);
    EXPECT_TRUE(status && *status == 0) << output;
    return test::PingTimes(output);
}

double MedianOf(const std::vector<LatencySample>& samples, bool local) {
    std::vector<double> values;
    for (const LatencySample& sample : samples) values.push_back(local ? sample.local_ms : sample.remote_ms);
    return test::Median(values);
}

// max(2 ms, 10 %) of ping's median.
void ExpectClose(double ours, double theirs, const char* what) {
    EXPECT_LE(std::fabs(ours - theirs), std::max(2.0, theirs * 0.1))
        << what << ": monitor " << ours << " ms, ping " << theirs << " ms";
}

std::string Samples(const std::vector<LatencySample>& samples) {
    std::string text;
    for (const LatencySample& s : samples) {
        text += "(" + std::to_string(s.local_ms) + "," + std::to_string(s.remote_ms) + ") ";
    }
    return text;
}

// Samples after the first `from`, once there are `count` more.
std::vector<LatencySample> NewSamples(const RecordingMonitorView& view, std::size_t from,
                                      std::size_t count) {
    EXPECT_TRUE(view.WaitForSamples(from + count, kWait)) << Samples(view.samples());
    const auto all = view.samples();
    return std::vector<LatencySample>(all.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(from, all.size())),
                                      all.end());
}

bool WaitForState(const MonitorContext& context, const StateBase* state) {
    const auto end = test::MonitorClock::now() + kWait;
    while (test::MonitorClock::now() < end) {
        if (context.current_state() == state) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void Accelerate(ClientLinkPeer& client, const char* node, bool tell) {
    client.Do([&](MonitorLink& link) {
        link.SetProxyInfo(true, 7, node, "模式四", "英雄竞技(亚服)", "亚服", "/nonexistent.png");
        if (tell) link.SendProxyInfo();
        return true;
    });
}

void Stop(ClientLinkPeer& client) {
    client.Do([](MonitorLink& link) {
        link.SetProxyInfo(false, 0, "", "", "", "", "");
        link.SendProxyInfo();
        return true;
    });
}

TEST(MonitorPathTest, MeasuresThePathAsPingDoesAndSurvivesTheClient) {
    ORVANE_EXPECT_NAMESPACE_PASSED(test::RunInNamespace([] {
        ASSERT_TRUE(test::AllowPingSockets());
        AddDecoyDevices();
        std::string error;
        auto path = test::DelayedRouterPath::Start({}, &error);
        ASSERT_NE(path, nullptr) << error;
        ASSERT_EQ(EchoEngine::Shared()->kind(), platform::IcmpSocketKind::kPing)
            << "ping sockets were to be allowed";

        // A client that accelerated once and stopped: the monitor measures
        // toward that node by itself.
        auto client = std::make_unique<ClientLinkPeer>(kMonitorLinkPort);
        ASSERT_TRUE(client->bound());
        Accelerate(*client, test::kPathNodeAddress, false);
        client->Do([](MonitorLink& link) {
            link.SetProxyInfo(false, 0, "", "", "", "", "");
            return true;
        });

        RecordingMonitorView view;
        MonitorContext::Options options;
        options.view = &view;
        // Three seconds pass at every look: each silent second measures.
        auto seconds = std::make_shared<std::atomic<int64_t>>(0);
        options.clock = [seconds] { return *seconds += 3; };
        MonitorContext context(options);
        context.StartLink();

        // --- stopped: the router and the node, next to ping ---------------
        std::vector<double> ping_router;
        std::vector<double> ping_node;
        std::thread to_router([&] { ping_router = PingTimes(test::kPathRouterAddress, 20); });
        std::thread to_node([&] { ping_node = PingTimes(test::kPathNodeAddress, 20); });
        const std::vector<LatencySample> stopped = NewSamples(view, 0, 6);
        to_router.join();
        to_node.join();
        ASSERT_TRUE(WaitForState(context, &context.state_proxy_stoped));
        EXPECT_EQ(context.router_address, test::kPathRouterAddress)
            << "the decoys were taken for the way to the router";
        ASSERT_FALSE(ping_router.empty());
        ASSERT_FALSE(ping_node.empty());
        const double router_median = test::Median(ping_router);
        const double node_median = test::Median(ping_node);
        EXPECT_GE(router_median, 5);
        EXPECT_GE(node_median, 25);
        ExpectClose(MedianOf(stopped, true), router_median, "router");
        ExpectClose(MedianOf(stopped, false), node_median, "node");

        // --- proxying: the router, then what the client reports ------------
        // The client has a latency to show before it says it accelerates.
        client->Do([](MonitorLink& link) {
            link.SetLatency(40);
            return true;
        });
        const std::size_t before = view.samples().size();
        Accelerate(*client, test::kPathNodeAddress, true);
        ASSERT_TRUE(WaitForState(context, &context.state_proxying));
        std::atomic<bool> reporting{true};
        std::atomic<int> latency{41};
        std::thread reporter([&] {
            while (reporting) {
                const int value = latency.fetch_add(1);
                client->Do([value](MonitorLink& link) {
                    link.SetLatency(value);
                    return true;
                });
                std::this_thread::sleep_for(300ms);
            }
        });
        const std::vector<LatencySample> proxying = NewSamples(view, before, 5);
        reporting = false;
        reporter.join();
        int previous = 0;
        for (const LatencySample& sample : proxying) {
            SCOPED_TRACE(Samples(proxying));
            EXPECT_GE(sample.remote_ms, 40);
            EXPECT_LT(sample.remote_ms, latency.load());
            EXPECT_GT(sample.remote_ms, previous) << "each new latency once, in order";
            previous = sample.remote_ms;
        }
        // One probe may come back late on a busy machine, as one of ping's
        // may: the middle of the samples follows the router.
        ExpectClose(MedianOf(proxying, true), router_median, "router while proxying");

        // --- the client goes away, another comes ---------------------------
        client.reset();
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(context.current_state(), &context.state_proxying);
        const std::size_t alone = view.samples().size();
        client = std::make_unique<ClientLinkPeer>(kMonitorLinkPort);
        ASSERT_TRUE(client->bound());
        Accelerate(*client, test::kPathNodeAddress, false);
        client->Do([](MonitorLink& link) {
            link.SetLatency(77);
            return true;
        });
        const std::vector<LatencySample> again = NewSamples(view, alone, 1);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.back().remote_ms, 77);

        // --- no answer from the node: 500 ---------------------------------
        Stop(*client);
        ASSERT_TRUE(WaitForState(context, &context.state_proxy_stoped));
        path->EndNode();
        const std::size_t live = view.samples().size();
        const std::vector<LatencySample> silent = NewSamples(view, live + 1, 3);
        for (const LatencySample& sample : silent) {
            SCOPED_TRACE(Samples(silent));
            EXPECT_EQ(sample.remote_ms, kNoAnswerMs);
            // Far from the no-answer value, whatever one late probe does.
            EXPECT_LT(sample.local_ms, kNoAnswerMs);
        }
        ExpectClose(MedianOf(silent, true), router_median, "router with the node gone");
        context.StopLink();
    }));
}

// An ordinary user outside the ping group range has neither kind of ICMP
// socket: the monitor knows it and can say why, and measures nothing.
TEST(MonitorPathTest, WithoutPingSocketsOrRawRightsItSaysWhy) {
    ORVANE_EXPECT_NAMESPACE_PASSED(test::RunInNamespace([] {
        ASSERT_TRUE(test::AllowPingSockets(test::kNoPingGroup));
        ASSERT_TRUE(test::BecomeOrdinaryUser());
        RecordingMonitorView view;
        MonitorContext::Options options;
        options.view = &view;
        MonitorContext context(options);
        EXPECT_FALSE(context.CanProbe());
        const std::string why = context.ProbeUnavailableReason();
        EXPECT_NE(why.find("ping"), std::string::npos) << why;
        EXPECT_NE(why.find("raw"), std::string::npos) << why;
        context.MeasureStopped();
        EXPECT_TRUE(view.samples().empty());
    }));
}

}  // namespace
}  // namespace orvane::monitor
