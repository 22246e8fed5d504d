// The node store's probes with real ICMP echoes, inside a private network
// namespace: loopback addresses answer, an address without a route does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "accel/latency_probe.h"
#include "accel/node_store.h"
#include "accel/node_store_support.h"
#include "support/json_parse.h"
#include "support/netns.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

using test::RunInNamespace;

// Nothing routes there inside the namespace: the echo cannot even be sent.
constexpr const char* kNoRoute = "10.9.9.9";

TEST(NodeProbeSystemTest, ZonesAndNodesMeasuredWithEchoes) {
    // Without a ready probe socket the test is skipped before any namespace is entered.
    if (!LatencyProbe().ready()) {
        GTEST_SKIP() << "needs root: no raw ICMP socket could be opened (CAP_NET_RAW)";
    }
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        // The registry is cleared here and again at the end, so this test starts and finishes with
        // no registrations.
        EventRegistry::Instance().Clear();
        test::RecordingView view;
        NodeStore store;
        test::NodeStoreReceiver receiver(store);
        // The unroutable address is added between the two loopback ones, yet GetZones is expected
        // to list it first.
        for (const char* ip : {"127.0.0.3", kNoRoute, "127.0.0.2"}) {
            Json::Value zone(Json::objectValue);
            zone["ip"] = ip;
            zone["area"] = std::string("zone ") + ip;
            ASSERT_TRUE(store.AddZone(zone));
        }
        store.ProbeZones();
        // Waits for three events, one for each zone probed.
        receiver.HandleEvents(view, 3);
        const std::vector<ZoneNode> zones = store.GetZones();
        ASSERT_EQ(zones.size(), 3u);
        EXPECT_EQ(zones[0].ip, kNoRoute);
        // 500 ms is the latency recorded for an address that never answers; node 102 below reports
        // the same value.
        EXPECT_EQ(zones[0].latency, 500);
        for (std::size_t i = 1; i < zones.size(); ++i) {
            EXPECT_GE(zones[i].latency, 0) << zones[i].ip;
            EXPECT_LT(zones[i].latency, 50) << zones[i].ip;
        }
        ZoneNode best;
        ASSERT_TRUE(store.GetBestZone(best));
        EXPECT_NE(best.ip, kNoRoute);

        // The current area matches the one the node list is stored under, 1001/2001.
        store.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
        store.StoreNodeList(1001, 2001, test::ParseJson(R"([{"id": 101, "ip": "127.0.0.11"},
                                                             {"id": 102, "ip": "10.9.9.9"}])"));
        store.ProbeNodeList();
        receiver.HandleEvents(view, 5);
        const std::vector<std::string> delays = view.CallsOf("UpdateNodeDelay");
        ASSERT_EQ(delays.size(), 2u);
        EXPECT_NE(std::find(delays.begin(), delays.end(), "UpdateNodeDelay(500,102)"),
                  delays.end());
        // "UpdateNodeDelay(<ms>,101)": loopback answers within a few ms.
        const auto answered = std::find_if(delays.begin(), delays.end(), [](const std::string& d) {
            // "UpdateNodeDelay(" is 16 characters and ",101)" is 5, so a length over 21 leaves
            // room for at least one digit; for "UpdateNodeDelay(3,101)", substr(16) gives "3,101)"
            // and stoi reads 3.
            return d.size() > 21 && d.substr(d.size() - 5) == ",101)";
        });
        ASSERT_NE(answered, delays.end());
        EXPECT_LT(std::stoi(answered->substr(16)), 50) << *answered;
        // The probe threads end before the registry is cleared and the namespace's run finishes.
        test::WaitForProbeThreads();
        EventRegistry::Instance().Clear();
    }));
}

}  // namespace
}  // namespace orvane
