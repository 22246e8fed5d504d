// Routes for real, each test in a network namespace of its own:
//
//   [orv0] 10.77.0.2/24 metric 30, alias "TAP-Windows Adapter V9"
//      |  veth
//   [orv1] no address, no alias
//   [orvtun] tun, alias "TAP-Windows Adapter V9" (no address, or
//            10.78.0.6 peer 10.78.0.5 when a test gives it one)
//
// What the code reads and adds is checked with ip, an independent tool.
#include <errno.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "accel/route_manager.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "platform/net_adapters.h"
#include "support/netns.h"
#include "support/recording_view.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

using test::IndexOf;
using test::Ip;
using test::RoutesOn;
using test::RunInNamespace;

// Both orv0 and orvtun carry this alias, and the code under test finds adapters by this
// description.
constexpr const char* kTap = "TAP-Windows Adapter V9";

void MakeVethPair() {
    Ip({"link", "add", "orv0", "type", "veth", "peer", "name", "orv1"});
    Ip({"link", "set", "orv0", "alias", kTap});
    Ip({"addr", "add", "10.77.0.2/24", "dev", "orv0", "metric", "30"});
    Ip({"link", "set", "orv0", "up"});
    Ip({"link", "set", "orv1", "up"});
}

void MakeTun(bool with_address) {
    Ip({"tuntap", "add", "dev", "orvtun", "mode", "tun"});
    Ip({"link", "set", "orvtun", "alias", kTap});
    Ip({"link", "set", "orvtun", "up"});
    if (with_address) Ip({"addr", "add", "10.78.0.6", "peer", "10.78.0.5", "dev", "orvtun"});
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// --- the platform layer ------------------------------------------------------

TEST(NetAdaptersTest, ListsInterfacesWithAliasAddressAndGateway) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeVethPair();
        MakeTun(false);
        Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "orv0"});
        std::vector<platform::NetAdapter> adapters;
        int error = 0;
        ASSERT_TRUE(platform::ListNetAdapters(adapters, &error)) << error;
        // lo is left out; the rest come in index order.
        ASSERT_EQ(adapters.size(), 3u);
        EXPECT_TRUE(
            std::is_sorted(adapters.begin(), adapters.end(),
                           [](const auto& a, const auto& b) { return a.if_index < b.if_index; }));
        for (const platform::NetAdapter& adapter : adapters) {
            // Every index must match the one ip reports for the same name.
            EXPECT_EQ(adapter.if_index, IndexOf(adapter.name)) << adapter.name;
            if (adapter.name == "orv0") {
                EXPECT_EQ(adapter.description, kTap);
                EXPECT_EQ(adapter.ip, "10.77.0.2");
                EXPECT_EQ(adapter.mask, "255.255.255.0");
                EXPECT_EQ(adapter.gateway, "10.77.0.1");
            } else if (adapter.name == "orv1") {
                EXPECT_EQ(adapter.description, "orv1") << "no alias: the name";
                EXPECT_EQ(adapter.ip, "0.0.0.0");
                EXPECT_EQ(adapter.gateway, "0.0.0.0");
            } else {
                EXPECT_EQ(adapter.name, "orvtun");
                EXPECT_EQ(adapter.description, kTap);
                EXPECT_EQ(adapter.ip, "0.0.0.0");
            }
        }
    }));
}

TEST(NetAdaptersTest, FindAdapterSkipsOneWithoutAddress) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeTun(false);  // first in order, still at 0.0.0.0
        MakeVethPair();
        std::string ip;
        uint32_t index = 0;
        // Both the tun and orv0 carry the alias; the tun comes first by index but still has no
        // address, so orv0 and its address are returned.
        ASSERT_TRUE(FindAdapter(kTap, ip, index));
        EXPECT_EQ(ip, "10.77.0.2");
        EXPECT_EQ(index, IndexOf("orv0"));
        // An unknown description finds no adapter at all.
        EXPECT_FALSE(FindAdapter("pellix_jsq", ip, index));
    }));
}

TEST(NetAdaptersTest, InterfaceMetricIsItsPrefixRoutePriority) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeVethPair();
        MakeTun(true);
        // 30 is the metric given to orv0's address in MakeVethPair.
        EXPECT_EQ(GetInterfaceMetric(IndexOf("orv0")), 30);
        EXPECT_EQ(GetInterfaceMetric(IndexOf("orv1")), 0) << "no address, no prefix route";
        EXPECT_EQ(GetInterfaceMetric(IndexOf("orvtun")), 0) << "the peer route has priority 0";
        EXPECT_EQ(GetInterfaceMetric(IndexOf("lo")), 0);
        // An unknown index gives -1, unlike the 0 of an interface that has no prefix route.
        EXPECT_EQ(GetInterfaceMetric(4242), -1) << "no such interface";
    }));
}

// --- adding routes -----------------------------------------------------------

TEST(AddRouteTest, RoutesThroughTheTunnelAddressBecomeDeviceRoutes) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeVethPair();
        const uint32_t index = IndexOf("orv0");
        // A gateway equal to orv0's own address becomes a route on the device itself: scope link,
        // with no via.
        EXPECT_EQ(AddRoute(index, "10.1.2.3", "255.255.255.255", 30, "10.77.0.2"), 0);
        EXPECT_EQ(AddRoute(index, "10.20.30.0", "255.255.255.0", 30, "10.77.0.2"), 0);
        EXPECT_EQ(AddRoute(index, "11.0.0.0", "255.0.0.0", 30, "10.77.0.2"), 0);
        // A real neighbour as next hop stays a route through it.
        EXPECT_EQ(AddRoute(index, "12.0.0.0", "255.255.0.0", 7, "10.77.0.1"), 0);
        const auto routes = RoutesOn("orv0");
        // Lines as ip prints them; a /32 host route shows without its prefix length.
        for (const char* line : {"10.1.2.3 proto static scope link metric 30",
                                 "10.20.30.0/24 proto static scope link metric 30",
                                 "11.0.0.0/8 proto static scope link metric 30",
                                 "12.0.0.0/16 via 10.77.0.1 proto static metric 7"}) {
            EXPECT_TRUE(Contains(routes, line)) << line << " in\n" << Joined(routes);
        }
    }));
}

TEST(AddRouteTest, EachRouteGetsItsOwnError) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeVethPair();
        const uint32_t index = IndexOf("orv0");
        // This route is in place first, so the first case below must see EEXIST.
        ASSERT_EQ(AddRoute(index, "10.20.30.0", "255.255.255.0", 30, "10.77.0.2"), 0);
        struct Case {
            const char* name;
            uint32_t if_index;
            const char* network;
            const char* mask;
            int error;
        };
        // Each case is one bad route and expects its own errno.
        const Case cases[] = {
            {"already there", index, "10.20.30.0", "255.255.255.0", EEXIST},
            {"host bits beyond the mask", index, "10.20.31.1", "255.255.255.0", EINVAL},
            {"network no address", index, "10.20.x.0", "255.255.255.0", EINVAL},
            {"mask not contiguous", index, "10.21.0.0", "255.0.255.0", EINVAL},
            // Whatever the kernel says, as long as it says no.
            {"no such interface", 4242, "10.22.0.0", "255.255.0.0", -1},
        };
        for (const Case& c : cases) {
            const int error = AddRoute(c.if_index, c.network, c.mask, 30, "10.77.0.2");
            // -1 asks only for some positive error.
            if (c.error == -1) {
                EXPECT_GT(error, 0) << c.name;
            } else {
                EXPECT_EQ(error, c.error) << c.name;
            }
        }
        // The socket stays usable after errors.
        EXPECT_EQ(AddRoute(index, "10.23.0.0", "255.255.0.0", 30, "10.77.0.2"), 0);
        const auto routes = RoutesOn("orv0");
        EXPECT_EQ(routes.size(), 3u) << Joined(routes);  // prefix route + 2 of ours
    }));
}

// --- the whole setup, with the stand-in service inside the namespace ---------

// Everything the setup needs in the child: keys, settings, log, service.
class SetupInNamespace {
  public:
    // Deployment, settings and log folder come first; the service's address goes into the settings
    // only if the service started.
    SetupInNamespace() {
        test::InstallTestDeployment();
        Settings::Instance().Reset();
        SetLogFolder(folder_.path());
        std::string error;
        service_ = test::StartStandInService(error);
        EXPECT_NE(service_, nullptr) << error;
        if (service_) Settings::Instance().set_service_address(service_->base_url());
    }
    // The view is pumped before the service stops, and the log is detached from the temp folder,
    // which is destroyed after this body.
    ~SetupInNamespace() {
        view_.Pump();
        if (service_) service_->Stop();
        SetLogFolder("");
    }
    bool ok() const { return service_ != nullptr; }

    void Scenario(const std::string& json) {
        test::StandInControl(service_->base_url()).Scenario(json);
    }
    std::size_t Downloads() {
        return test::StandInControl(service_->base_url()).Requests("/route/1001/2001").size();
    }
    bool Setup() { return SetupGameRoutes({folder_.path(), 1001, 2001}, "127.0.0.5", kTap); }
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    // Emptied so that the second run's log is checked on its own.
    void ClearLog() { folder_.Write("client.log", ""); }
    const test::TempFolder& folder() const { return folder_; }

  private:
    test::TempFolder folder_;
    test::RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
};

TEST(SetupGameRoutesTest, InstallsTheAreaListAndUsesTheCacheTheSecondTime) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        MakeVethPair();
        // One range is there already, with the same metric.
        Ip({"route", "add", "10.20.30.0/24", "dev", "orv0", "metric", "30"});
        SetupInNamespace setup;
        ASSERT_TRUE(setup.ok());
        // Three new ranges plus the one already on the device, and three entries that are no
        // range: a /0 prefix, plain text, and a prefix over 32.
        setup.Scenario(R"({"route_tables": {"2001": ["10.1.2.3/32", "10.20.30.0/24",
                          "11.0.0.0/8", "12.0.0.0/0", "junk", "13.0.0.0/33"]}})");
        ASSERT_TRUE(setup.Setup());
        const auto routes = RoutesOn("orv0");
        EXPECT_TRUE(Contains(routes, "10.1.2.3 proto static scope link metric 30"))
            << Joined(routes);
        EXPECT_TRUE(Contains(routes, "11.0.0.0/8 proto static scope link metric 30"))
            << Joined(routes);
        // Prefix route, the one there before, and two new ones: nothing of
        // the entries that are no range.
        EXPECT_EQ(routes.size(), 4u) << Joined(routes);
        std::string log = setup.Log();
        // Error 17 is EEXIST on Linux: the range that was already there is reported and the setup
        // goes on.
        EXPECT_NE(log.find("ip:10.20.30.0  mask:255.255.255.0   error 17\n"), std::string::npos)
            << log;
        for (const char* entry : {"12.0.0.0/0", "junk", "13.0.0.0/33"}) {
            EXPECT_NE(log.find(std::string("Invalid route entry: ") + entry), std::string::npos)
                << log;
        }
        // A single download, and the list is now cached under temp/route/2001.
        EXPECT_EQ(setup.Downloads(), 1u);
        EXPECT_TRUE(setup.folder().Exists("temp/route/2001"));

        // The second time: no download, the cached list, every route already there.
        setup.ClearLog();
        // Deleted so that the cached list has one route to put back.
        Ip({"route", "del", "11.0.0.0/8", "dev", "orv0"});
        ASSERT_TRUE(setup.Setup());
        EXPECT_EQ(setup.Downloads(), 1u);
        EXPECT_TRUE(Contains(RoutesOn("orv0"), "11.0.0.0/8 proto static scope link metric 30"));
        log = setup.Log();
        EXPECT_NE(log.find("ip:10.1.2.3  mask:255.255.255.255   error 17\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("ip:11.0.0.0"), std::string::npos) << log;
    }));
}

TEST(SetupGameRoutesTest, AdapterStillWithoutAddressAddsNothing) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        // Only the tun, and still without an address.
        MakeTun(false);
        SetupInNamespace setup;
        ASSERT_TRUE(setup.ok());
        setup.Scenario(R"({"route_tables": {"2001": ["10.1.2.3/32", "11.0.0.0/8"]}})");
        // Setup still returns true, although nothing could be added.
        EXPECT_TRUE(setup.Setup());
        EXPECT_TRUE(RoutesOn("orvtun").empty()) << Joined(RoutesOn("orvtun"));
        EXPECT_NE(setup.Log().find("Failed to get tunnel address and index！\n"),
                  std::string::npos);

        // Once the tunnel has its address the cached list goes through it.
        Ip({"addr", "add", "10.78.0.6", "peer", "10.78.0.5", "dev", "orvtun"});
        EXPECT_TRUE(setup.Setup());
        // Still a single download across both calls.
        EXPECT_EQ(setup.Downloads(), 1u);
        // Metric 0 (the peer route's), which ip does not print.
        const auto routes = RoutesOn("orvtun");
        // ip marks the routes linkdown because the tun has no carrier.
        EXPECT_TRUE(Contains(routes, "10.1.2.3 proto static scope link linkdown"))
            << Joined(routes);
        EXPECT_TRUE(Contains(routes, "11.0.0.0/8 proto static scope link linkdown"))
            << Joined(routes);
    }));
}

}  // namespace
}  // namespace orvane
