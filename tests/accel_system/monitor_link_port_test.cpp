// The client's link on its well-known port 10067. Each test has a network
// namespace of its own, so it never meets a client running on the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "accel/monitor_link.h"
#include "support/fake_timers.h"
#include "support/netns.h"

namespace orvane {
namespace {

using test::RunInNamespace;

TEST(MonitorLinkPortTest, ClientAnswersOnTheWellKnownPort) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        test::FakeTimers timers;
        MonitorLink& link = MonitorLink::Instance();
        link.Start();
        EXPECT_EQ(link.bound_port(), 10067);
        // The monitor binds port 0 and always sends to 127.0.0.1:10067.
        UdpSocket monitor;
        ASSERT_TRUE(monitor.Open());
        ASSERT_TRUE(monitor.Bind("127.0.0.1", 0));
        ASSERT_TRUE(monitor.SetReceiveTimeout(1000));
        std::vector<uint8_t> request(416, 0);
        ASSERT_EQ(monitor.SendTo(request.data(), request.size(), "127.0.0.1", 10067), 416);
        usleep(5000);
        timers.Fire(link.timer_id());
        std::vector<uint8_t> answer(500, 0xEE);
        EXPECT_EQ(monitor.Receive(answer.data(), answer.size()), 416);
        EXPECT_EQ(answer[0], 1);
        EXPECT_EQ(link.last_peer_port(), monitor.local_port());
    }));
}

TEST(MonitorLinkPortTest, PortAlreadyTakenLeavesTheLinkSilent) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        test::FakeTimers timers;
        UdpSocket other;
        ASSERT_TRUE(other.Open());
        ASSERT_TRUE(other.Bind("127.0.0.1", 10067));
        MonitorLink link;
        link.Start();
        EXPECT_EQ(link.bound_port(), 0);
        // A monitor's request reaches the other program; the link never answers.
        UdpSocket monitor;
        ASSERT_TRUE(monitor.Open());
        ASSERT_TRUE(monitor.Bind("127.0.0.1", 0));
        std::vector<uint8_t> request(416, 0);
        ASSERT_EQ(monitor.SendTo(request.data(), request.size(), "127.0.0.1", 10067), 416);
        usleep(5000);
        timers.Fire(link.timer_id());
        EXPECT_FALSE(monitor.WaitReadable(100));
        EXPECT_TRUE(other.WaitReadable(0));
    }));
}

}  // namespace
}  // namespace orvane
