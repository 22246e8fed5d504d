// The latency probe on a path whose echo replies come 20 ms late, each test
// in namespaces of its own (built by support/delayed_echo_peer.h):
//
//   [test namespace]  orvp0 10.200.0.1/24   the probe, iputils ping
//          |  veth
//   [peer namespace]  orvp1 10.200.0.2/24   kernel echo replies off; a
//                                            responder answers after 20 ms
//
// What the probe reads is checked against ping, an independent tool,
// measuring the same path at the same time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accel/latency_probe.h"
#include "platform/process.h"
#include "support/delayed_echo_peer.h"
#include "support/netns.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using test::RunInNamespace;

constexpr const char* kPing = "/usr/bin/ping";
constexpr const char* kPeer = test::kEchoPeerAddress;
constexpr double kPeerDelayMs = 20;
constexpr int kSamples = 30;
constexpr auto kSpacing = std::chrono::milliseconds(200);  // ping -i 0.2

// Runs body while a peer answers; a peer that cannot be made fails the test
// (the namespace around it could be made, so the rights are there).
void WithPeer(const test::DelayedEchoOptions& options, const std::function<void()>& body) {
    std::string error;
    const auto peer = test::DelayedEchoPeer::Start(options, &error);
    ASSERT_NE(peer, nullptr) << error;
    body();
}

std::string Joined(const std::vector<double>& samples) {
    std::string text;
    for (double sample : samples) text += std::to_string(sample).substr(0, 5) + " ";
    return text;
}

class DelayedPathProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!LatencyProbe().ready()) {
            GTEST_SKIP() << "needs root: no raw ICMP socket could be opened (CAP_NET_RAW)";
        }
    }
};

TEST_F(DelayedPathProbeTest, MedianWithinOneMsOfPing) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        WithPeer({}, [] {
            LatencyProbe probe;
            EchoResult warm_up;  // resolves the peer's link address before anything is timed
            ASSERT_TRUE(probe.Ping(kPeer, &warm_up, kNoReplyMs));

            // Both measure at the same pace over the same seconds, the probe
            // halfway between two of ping's requests.
            std::string ping_output;
            std::optional<int> ping_status;
            std::thread ping([&] {
                ping_status = platform::RunProgram(
                    {kPing, "-n", "-c", std::to_string(kSamples), "-i", "0.2", kPeer}, &ping_output,
                    30000);
            });
            std::vector<double> ours;
            int missed = 0;
            auto next = Clock::now() + kSpacing / 2;
            for (int i = 0; i < kSamples; ++i) {
                std::this_thread::sleep_until(next);
                next += kSpacing;
                EchoResult result;
                if (probe.Ping(kPeer, &result, kNoReplyMs)) {
                    ours.push_back(result.rtt_ms);
                } else {
                    ++missed;
                }
            }
            ping.join();

            ASSERT_TRUE(ping_status && *ping_status == 0) << ping_output;
            const std::vector<double> theirs = test::PingTimes(ping_output);
            ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kSamples)) << ping_output;
            EXPECT_EQ(missed, 0);
            const double our_median = test::Median(ours);
            const double ping_median = test::Median(theirs);
            // Nothing can come back sooner than the responder's wait.
            EXPECT_GE(our_median, kPeerDelayMs) << Joined(ours);
            EXPECT_GE(ping_median, kPeerDelayMs) << Joined(theirs);
            EXPECT_LE(std::fabs(our_median - ping_median), 1.0)
                << "probe median " << our_median << " ms: " << Joined(ours) << "\nping median "
                << ping_median << " ms: " << Joined(theirs);
        });
    }));
}

// An echo reply as a raw socket sees it.
struct SeenReply {
    uint16_t identifier;  // as the probe wrote it, low byte first
    uint16_t sequence;
};

std::vector<SeenReply> DrainReplies(int sock) {
    std::vector<SeenReply> seen;
    uint8_t buffer[512];
    for (;;) {
        const ssize_t got = recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got <= 0) break;
        const std::size_t ip_header = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(got) < ip_header + 8 || buffer[ip_header] != 0) continue;
        const uint8_t* icmp = buffer + ip_header;
        seen.push_back({static_cast<uint16_t>(icmp[4] | (icmp[5] << 8)),
                        static_cast<uint16_t>(icmp[6] | (icmp[7] << 8))});
    }
    return seen;
}

TEST_F(DelayedPathProbeTest, ReplyWithAnotherIdentifierIsSkipped) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        test::DelayedEchoOptions options;
        options.decoy_first = true;  // same sequence and timestamp, at once
        WithPeer(options, [] {
            LatencyProbe probe;
            // Every raw ICMP socket gets a copy of each reply: this one shows
            // what reached the probe.
            const int watch = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            ASSERT_GE(watch, 0);
            std::set<uint16_t> sent;
            for (int i = 0; i < 5; ++i) {
                EchoResult result;
                ASSERT_TRUE(probe.Ping(kPeer, &result, kNoReplyMs));
                EXPECT_GE(result.rtt_ms, kPeerDelayMs) << "took the reply 20 ms early";
                sent.insert(result.sequence);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::vector<SeenReply> seen = DrainReplies(watch);
            close(watch);
            int ours = 0;
            int others = 0;
            for (const SeenReply& reply : seen) {
                if (sent.count(reply.sequence) == 0) continue;
                ++(reply.identifier == probe.identifier() ? ours : others);
            }
            EXPECT_EQ(sent.size(), 5u);
            EXPECT_EQ(ours, 5);
            EXPECT_EQ(others, 5) << "each request drew a reply with another identifier first";
        });
    }));
}

}  // namespace
}  // namespace orvane
