// The monitor's link thread and its four states against a scripted client
// on a loopback port of the test's own, so the tests never meet a running
// client on the well-known port: what the monitor sends in each state, what
// moves it on, what it shows, and what it ignores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "accel/probe_service.h"
#include "monitor/monitor_context.h"
#include "monitor/monitor_test_support.h"
#include "platform/icmp_socket.h"
#include "platform/text.h"

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;
using test::ClientRecord;
using test::RecordingMonitorView;
using test::ScriptedClient;
using Type = LinkMessageType;

constexpr auto kWait = 10s;

int32_t T(Type type) { return static_cast<int32_t>(type); }

bool AllZeroAfterType(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin() + 4, bytes.end(), [](uint8_t b) { return b == 0; });
}

class LinkStatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(client_.ok());
        MonitorContext::Options options;
        options.client_port = client_.port();
        options.view = &view_;
        options.clock = [this] { return now_.load(); };
        // The router is this machine: its echoes come back at once.
        options.list_adapters = [](std::vector<platform::NetAdapter>& out, int*) {
            platform::NetAdapter adapter;
            adapter.name = "eth0";
            adapter.hardware_address = {0x3C, 0x52, 0x82, 1, 2, 3};
            adapter.gateway = "127.0.0.1";
            adapter.if_index = 2;
            out = {adapter};
            return true;
        };
        context_ = std::make_unique<MonitorContext>(options);
    }
    void TearDown() override {
        if (context_) context_->StopLink();
    }

    bool InState(const StateBase* state) {
        const auto end = test::MonitorClock::now() + kWait;
        while (test::MonitorClock::now() < end) {
            if (context_->current_state() == state) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool IgnoredAtLeast(uint64_t n) {
        const auto end = test::MonitorClock::now() + kWait;
        while (test::MonitorClock::now() < end) {
            if (context_->ignored_count() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Start, FindServer, ServerFound: linked, GetProxyInfo asked.
    void Link() {
        ASSERT_TRUE(context_->StartLink());
        auto find = client_.NextOfType(T(Type::FindServer), kWait);
        ASSERT_TRUE(find.has_value());
        find->bytes[0] = static_cast<uint8_t>(T(Type::ServerFound));
        ASSERT_TRUE(client_.Send(find->bytes));
        ASSERT_TRUE(client_.NextOfType(T(Type::GetProxyInfo), kWait).has_value());
        ASSERT_TRUE(InState(&context_->state_linked));
    }

    ScriptedClient client_;
    RecordingMonitorView view_;
    std::atomic<int64_t> now_{1000};
    std::unique_ptr<MonitorContext> context_;
};

TEST_F(LinkStatesTest, UnlinkedAsksForTheClientAtStartAndEverySecond) {
    ASSERT_TRUE(context_->StartLink());
    for (int i = 0; i < 2; ++i) {
        auto find = client_.Next(kWait);
        ASSERT_TRUE(find.has_value());
        EXPECT_EQ(find->type(), T(Type::FindServer));
        EXPECT_EQ(find->bytes.size(), kMonitorLinkRecordSize);
        EXPECT_TRUE(AllZeroAfterType(find->bytes));
        EXPECT_EQ(find->from_port, context_->link_port());
    }
    EXPECT_EQ(context_->current_state(), &context_->state_unlinked);
}

TEST_F(LinkStatesTest, WalksThroughTheStatesWithTheirTraceLines) {
    testing::internal::CaptureStdout();
    Link();

    // Linked: anything but an answer asks again.
    ASSERT_TRUE(client_.Send(ClientRecord(Type::PingValue)));
    ASSERT_TRUE(client_.NextOfType(T(Type::GetProxyInfo), kWait).has_value());

    // ProxyStopped: stopped, the record shown (only redrawn by the window).
    MonitorLinkRecord stopped = ClientRecord(Type::ProxyStopped, "127.0.0.1", 4);
    ASSERT_TRUE(client_.Send(stopped));
    ASSERT_TRUE(InState(&context_->state_proxy_stoped));
    ASSERT_TRUE(view_.WaitForProxyInfos(1, kWait));
    EXPECT_EQ(view_.proxy_infos()[0].type, T(Type::ProxyStopped));
    EXPECT_EQ(context_->router_address, "127.0.0.1");
    EXPECT_EQ(context_->proxy_record.sequence, 4);

    // ProxyBegin: proxying; GetPingValue carries the stored record.
    MonitorLinkRecord begin = ClientRecord(Type::ProxyBegin, "127.0.0.1", 9, 30);
    ASSERT_TRUE(client_.Send(begin));
    auto ask = client_.NextOfType(T(Type::GetPingValue), kWait);
    ASSERT_TRUE(ask.has_value());
    MonitorLinkRecord expected = begin;
    expected.type = T(Type::GetPingValue);
    const MonitorLinkBytes expected_bytes = EncodeLinkRecord(expected);
    EXPECT_EQ(ask->bytes, std::vector<uint8_t>(expected_bytes.begin(), expected_bytes.end()));
    ASSERT_TRUE(InState(&context_->state_proxying));
    ASSERT_TRUE(view_.WaitForProxyInfos(2, kWait));
    EXPECT_EQ(view_.proxy_infos()[1].type, T(Type::ProxyBegin));

    // Silence in the proxying state asks again.
    ASSERT_TRUE(client_.NextOfType(T(Type::GetPingValue), kWait).has_value());

    // A ProxyBegin while proxying is answered with GetPingValue and shows
    // nothing new.
    ASSERT_TRUE(client_.Send(ClientRecord(Type::ProxyBegin, "127.0.0.1", 10)));
    ASSERT_TRUE(client_.NextOfType(T(Type::GetPingValue), kWait).has_value());
    EXPECT_EQ(view_.proxy_infos().size(), 2u);

    // ProxyStopped again: stopped, and shown.
    ASSERT_TRUE(client_.Send(ClientRecord(Type::ProxyStopped, "127.0.0.1", 11)));
    ASSERT_TRUE(InState(&context_->state_proxy_stoped));
    ASSERT_TRUE(view_.WaitForProxyInfos(3, kWait));
    context_->StopLink();

    const std::string trace = testing::internal::GetCapturedStdout();
    const std::vector<std::string> in_order = {
        "find server ! \n",          "Get proxy info  \n",
        "Change mode to linked ! \n", "change mode to proxy stoped!\n",
        "get ping value \n",         "change mode to proxy stop!\n"};
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        const std::size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << line << "\" after " << at << " in\n"
                                            << trace;
        at = found + line.size();
    }
}

// Replies from this machine need an ICMP socket; as root or inside the ping
// group range there is one.
bool CanProbeLoopback() { return EchoEngine::Shared()->ready(); }

TEST_F(LinkStatesTest, ProxyingMeasuresOnEveryNewSequenceOnly) {
    if (!CanProbeLoopback()) GTEST_SKIP() << "no ICMP socket: needs root or ping_group_range";
    Link();
    MonitorLinkRecord begin = ClientRecord(Type::ProxyBegin, "127.0.0.1", 20, 60);
    ASSERT_TRUE(client_.Send(begin));
    ASSERT_TRUE(client_.NextOfType(T(Type::GetPingValue), kWait).has_value());
    ASSERT_TRUE(InState(&context_->state_proxying));

    // The stored sequence went one down on entering: the unchanged 20 is new.
    MonitorLinkRecord ping = ClientRecord(Type::PingValue, "127.0.0.1", 20, 60);
    ASSERT_TRUE(client_.Send(ping));
    ASSERT_TRUE(view_.WaitForSamples(1, kWait));
    // The same sequence once more adds nothing.
    ASSERT_TRUE(client_.Send(ping));
    ping.sequence = 21;
    ping.latency_ms = 70;
    ASSERT_TRUE(client_.Send(ping));
    ASSERT_TRUE(view_.WaitForSamples(2, kWait));
    std::this_thread::sleep_for(200ms);
    const auto samples = view_.samples();
    ASSERT_EQ(samples.size(), 2u);
    // The loopback router answers long before the client's latency.
    EXPECT_LT(samples[0].local_ms, 60);
    EXPECT_EQ(samples[0].remote_ms, 60);
    EXPECT_EQ(samples[1].remote_ms, 70);
}

TEST_F(LinkStatesTest, StoppedMeasuresAtMostOncePerThreeSeconds) {
    if (!CanProbeLoopback()) GTEST_SKIP() << "no ICMP socket: needs root or ping_group_range";
    Link();
    // A ProxyStopped before any acceleration: node 0 gives the no-answer value.
    ASSERT_TRUE(client_.Send(ClientRecord(Type::ProxyStopped, nullptr, 0)));
    ASSERT_TRUE(InState(&context_->state_proxy_stoped));
    // The first silence measures (last_measure_time starts at 0).
    ASSERT_TRUE(view_.WaitForSamples(1, kWait));
    const auto first = view_.samples()[0];
    EXPECT_LT(first.local_ms, kNoAnswerMs);
    EXPECT_EQ(first.remote_ms, kNoAnswerMs);

    // Two seconds later is not enough; three is.
    now_ += 2;
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(view_.samples().size(), 1u);
    now_ += 1;
    ASSERT_TRUE(view_.WaitForSamples(2, kWait));
}

TEST_F(LinkStatesTest, StoppedWaitsOutTheSecondsBeforeTheNextMeasurement) {
    // The one-second waits in a row whose time-out would not measure yet.
    struct Case {
        int64_t last_measure_time;
        int64_t now;
        int quiet_seconds;
    };
    const std::vector<Case> cases = {
        {0, 1000, 1},     // never measured: the next time-out measures
        {1000, 1000, 3},  // just measured
        {1000, 1001, 2},  {1000, 1002, 1},
        {1000, 1003, 1},  // due
        {1000, 1010, 1},  // overdue
        {1000, 990, 3},   // the clock went back: looked at again a period on
    };
    StateProxyStoped& stopped = context_->state_proxy_stoped;
    for (const Case& c : cases) {
        stopped.last_measure_time = c.last_measure_time;
        now_ = c.now;
        EXPECT_EQ(stopped.QuietSeconds(), c.quiet_seconds)
            << "measured at " << c.last_measure_time << ", now " << c.now;
    }
    // The other states hear every second: each time-out asks the client.
    for (const StateBase* state :
         {static_cast<const StateBase*>(&context_->state_unlinked),
          static_cast<const StateBase*>(&context_->state_linked),
          static_cast<const StateBase*>(&context_->state_proxying)}) {
        EXPECT_EQ(state->QuietSeconds(), 1);
    }
}

TEST_F(LinkStatesTest, WithoutAnyIcmpSocketNothingIsMeasured) {
    context_->StopLink();
    MonitorContext::Options options;
    options.client_port = client_.port();
    options.view = &view_;
    // A socket of no kind at all, as when both kinds are refused.
    options.engine = std::make_shared<EchoEngine>(
        std::make_unique<platform::IcmpSocket>(std::initializer_list<platform::IcmpSocketKind>{}));
    context_ = std::make_unique<MonitorContext>(options);
    EXPECT_FALSE(context_->CanProbe());
    EXPECT_FALSE(context_->ProbeUnavailableReason().empty());
    Link();
    ASSERT_TRUE(client_.Send(ClientRecord(Type::ProxyStopped, "127.0.0.1", 1)));
    ASSERT_TRUE(InState(&context_->state_proxy_stoped));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(view_.samples().empty());
}

// --- bad input ---------------------------------------------------------------

std::vector<uint8_t> Bytes(const MonitorLinkRecord& record) {
    const MonitorLinkBytes bytes = EncodeLinkRecord(record);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct BadCase {
    std::string what;
    std::vector<uint8_t> bytes;
};

// What a state would take if only it were sound.
std::vector<BadCase> BadVariantsOf(const MonitorLinkRecord& record) {
    const std::vector<uint8_t> good = Bytes(record);
    std::vector<BadCase> cases;
    cases.push_back({"three bytes", {good.begin(), good.begin() + 3}});
    cases.push_back({"only the type", {good.begin(), good.begin() + 4}});
    cases.push_back({"one byte short", {good.begin(), good.end() - 1}});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"one byte more", longer});
    std::vector<uint8_t> at_500 = good;
    at_500.resize(500, 0);
    cases.push_back({"500 bytes", at_500});
    std::vector<uint8_t> at_65000 = good;
    at_65000.resize(65000, 0x41);
    cases.push_back({"65 000 bytes", at_65000});
    for (const auto& [offset, size, name] :
         {std::tuple<std::size_t, std::size_t, const char*>{20, 56, "mode"},
          {76, 40, "game"}, {116, 40, "area"}, {156, 260, "logo"}}) {
        std::vector<uint8_t> full = good;
        std::fill(full.begin() + static_cast<std::ptrdiff_t>(offset),
                  full.begin() + static_cast<std::ptrdiff_t>(offset + size), 0x41);
        cases.push_back({std::string(name) + " text without its NUL", full});
        std::vector<uint8_t> broken = good;
        broken[offset] = 0x81;  // a GBK lead byte without its trail
        broken[offset + 1] = 0x20;
        broken[offset + 2] = 0;
        cases.push_back({std::string(name) + " text not GBK", broken});
    }
    return cases;
}

TEST_F(LinkStatesTest, BadDatagramsAreIgnoredAndTheStatesGoOn) {
    ASSERT_TRUE(context_->StartLink());
    auto find = client_.NextOfType(T(Type::FindServer), kWait);
    ASSERT_TRUE(find.has_value());

    // Unlinked: no broken ServerFound links it.
    MonitorLinkRecord found;
    found.type = T(Type::ServerFound);
    uint64_t ignored = context_->ignored_count();
    for (const BadCase& c : BadVariantsOf(found)) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client_.Send(c.bytes));
        ASSERT_TRUE(IgnoredAtLeast(++ignored));
        EXPECT_EQ(context_->current_state(), &context_->state_unlinked);
    }
    // Not from the client's port: another program on this machine.
    ScriptedClient stranger;
    ASSERT_TRUE(stranger.ok());
    stranger.set_monitor_port(context_->link_port());
    ASSERT_TRUE(stranger.Send(found));
    ASSERT_TRUE(IgnoredAtLeast(++ignored));
    EXPECT_EQ(context_->current_state(), &context_->state_unlinked);

    // The state machine goes on: a sound answer links.
    ASSERT_TRUE(client_.Send(found));
    ASSERT_TRUE(InState(&context_->state_linked));

    // Linked: no broken ProxyBegin is stored or shown.
    const MonitorLinkRecord begin = ClientRecord(Type::ProxyBegin, "127.0.0.1", 5);
    for (const BadCase& c : BadVariantsOf(begin)) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client_.Send(c.bytes));
        ASSERT_TRUE(IgnoredAtLeast(++ignored));
        EXPECT_EQ(context_->current_state(), &context_->state_linked);
    }
    EXPECT_TRUE(view_.proxy_infos().empty());
    // ...and it still asks.
    client_.Drain();
    ASSERT_TRUE(client_.NextOfType(T(Type::GetProxyInfo), kWait).has_value());
    ASSERT_TRUE(client_.Send(begin));
    ASSERT_TRUE(InState(&context_->state_proxying));
    ASSERT_TRUE(view_.WaitForProxyInfos(1, kWait));
}

}  // namespace
}  // namespace orvane::monitor
