// Which device leads to the router, and what the search does with the
// system's answer.
#include "monitor/router_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/monitor_context.h"
#include "monitor/monitor_test_support.h"

namespace orvane::monitor {
namespace {

using platform::NetAdapter;

NetAdapter Adapter(const std::string& name, std::vector<uint8_t> mac, const std::string& gateway,
                   uint32_t index, const std::string& alias = "") {
    NetAdapter adapter;
    adapter.name = name;
    adapter.description = alias.empty() ? name : alias;
    adapter.hardware_address = std::move(mac);
    adapter.gateway = gateway;
    adapter.ip = "192.0.2." + std::to_string(index);
    adapter.if_index = index;
    adapter.type = platform::kAdapterTypeEthernet;
    return adapter;
}

// The virtual prefixes as strings, the form that ChooseRouterAdapter and HasVirtualPrefix take.
const std::vector<std::string> kPrefixes(std::begin(kVirtualMacPrefixes),
                                         std::end(kVirtualMacPrefixes));

// One scenario for ChooseRouterAdapter. Where two candidates share a hardware address, the gateway
// alone shows which one was taken.
struct ChoiceCase {
    const char* what;
    std::vector<NetAdapter> adapters;
    // Passed as the tunnel index. Zero in every case but the one where the client reports the
    // tunnel's index 5.
    int32_t tunnel_if_index;
    std::string expected;  // the gateway of the device taken; "" for none
};

// Each case puts decoys before a physical adapter, so the expected gateway shows how far the
// choice passed over them.
TEST(RouterSearchTest, FirstDeviceLeftIsTaken) {
    const std::vector<uint8_t> physical = {0x3C, 0x52, 0x82, 0x11, 0x22, 0x33};
    const std::vector<ChoiceCase> cases = {
        {"a virtual machine's adapter first",
         {Adapter("vm0", {0x00, 0x50, 0x56, 1, 2, 3}, "192.168.5.1", 2),
          Adapter("eth0", physical, "192.168.1.1", 3)},
         0,
         "192.168.1.1"},
        {"a prefix written in lower case",
         {Adapter("prl0", {0x00, 0x1C, 0x14, 9, 9, 9}, "10.9.0.1", 2),
          Adapter("eth0", physical, "192.168.1.1", 3)},
         0,
         "192.168.1.1"},
        {"every one of the nine prefixes",
         {Adapter("a", {0x00, 0x05, 0x69, 0, 0, 1}, "1", 2),
          Adapter("b", {0x00, 0x0C, 0x29, 0, 0, 1}, "2", 3),
          Adapter("c", {0x00, 0x50, 0x56, 0, 0, 1}, "3", 4),
          Adapter("d", {0x00, 0x1C, 0x14, 0, 0, 1}, "4", 5),
          Adapter("e", {0x00, 0x1C, 0x42, 0, 0, 1}, "5", 6),
          Adapter("f", {0x00, 0x03, 0xFF, 0, 0, 1}, "6", 7),
          Adapter("g", {0x00, 0x0F, 0x4B, 0, 0, 1}, "7", 8),
          Adapter("h", {0x00, 0x16, 0x3E, 0, 0, 1}, "8", 9),
          Adapter("i", {0x08, 0x00, 0x27, 0, 0, 1}, "9", 10),
          Adapter("eth0", physical, "192.168.1.1", 11)},
         0,
         "192.168.1.1"},
        {"no hardware address (a tun device)",
         {Adapter("tun0", {}, "10.8.0.1", 2), Adapter("eth0", physical, "192.168.1.1", 3)},
         0,
         "192.168.1.1"},
        {"the product's TAP adapter by its alias",
         {Adapter("tap7", {0x02, 0xAA, 0, 0, 0, 1}, "10.8.0.1", 2, "TAP-Windows Adapter V9"),
          Adapter("eth0", physical, "192.168.1.1", 3)},
         0,
         "192.168.1.1"},
        {"the product's devices by name",
         {Adapter("tap0901", {0x02, 0xAA, 0, 0, 0, 1}, "10.8.0.1", 2),
          Adapter("pellix_jsq", {0x02, 0xAA, 0, 0, 0, 2}, "10.9.0.1", 3),
          Adapter("eth0", physical, "192.168.1.1", 4)},
         0,
         "192.168.1.1"},
        {"the tunnel the client reports",
         {Adapter("wg0", {0x02, 0xAA, 0, 0, 0, 1}, "10.8.0.1", 5),
          Adapter("eth0", physical, "192.168.1.1", 6)},
         5,
         "192.168.1.1"},
        {"a device without a gateway is still taken",
         {Adapter("eth0", physical, "0.0.0.0", 2), Adapter("eth1", physical, "192.168.1.1", 3)},
         0,
         "0.0.0.0"},
        {"a three-byte prefix needs three bytes",
         {Adapter("odd", {0x00, 0x50}, "10.1.1.1", 2)},
         0,
         "10.1.1.1"},
        {"nothing left", {Adapter("vm0", {0x08, 0x00, 0x27, 1, 2, 3}, "10.0.2.2", 2)}, 0, ""},
    };
    // SCOPED_TRACE adds the case's description to any failure inside this iteration.
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto taken = ChooseRouterAdapter(c.adapters, kPrefixes, c.tunnel_if_index);
        if (c.expected.empty()) {
            EXPECT_FALSE(taken.has_value());
        } else {
            // ASSERT ends the whole test here, so an empty result is never dereferenced.
            ASSERT_TRUE(taken.has_value());
            EXPECT_EQ(taken->gateway, c.expected);
        }
    }
}

TEST(RouterSearchTest, PrefixesMatchEitherCaseAndNothingElse) {
    // "bad" and "00:1G:14" are malformed entries. The checks expect that they match no address.
    const std::vector<std::string> prefixes = {"00:1c:14", "0A:0b:0C", "bad", "00:1G:14"};
    EXPECT_TRUE(HasVirtualPrefix(std::vector<uint8_t>{0x00, 0x1C, 0x14, 1}, prefixes));
    EXPECT_TRUE(HasVirtualPrefix(std::vector<uint8_t>{0x0A, 0x0B, 0x0C}, prefixes));
    // Differs from "00:1c:14" only in the third byte, so it does not match.
    EXPECT_FALSE(HasVirtualPrefix(std::vector<uint8_t>{0x00, 0x1C, 0x15, 1}, prefixes));
    // Two bytes are fewer than a three-byte prefix, so no prefix matches.
    EXPECT_FALSE(HasVirtualPrefix(std::vector<uint8_t>{0x00, 0x1C}, prefixes));
}

// The search as the states run it, with the system's list replaced.
TEST(RouterSearchTest, SearchSetsTheRouterAndKeepsItOnFailure) {
    // Both are captured by reference, so the test can change the system's answer between
    // FindRouter calls. On failure the lambda reports -33 through error.
    std::vector<NetAdapter> listed;
    bool fail = false;
    MonitorContext::Options options;
    options.list_adapters = [&](std::vector<NetAdapter>& out, int* error) {
        if (fail) {
            *error = -33;
            return false;
        }
        out = listed;
        return true;
    };
    MonitorContext context(options);
    // No search has run yet, so there is no router.
    EXPECT_EQ(context.router_address, "");

    listed = {Adapter("eth0", {0x3C, 0, 0, 0, 0, 1}, "192.168.1.1", 2)};
    // Set beforehand so that the test can see a successful search clear it.
    context.local_net_text = u"有线连接";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.FindRouter(9));
    // The printed line holds the taken adapter's ip and index 2, and the proxy index 9 that was
    // passed in.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "address 192.0.2.2  type  6  index 2  proxy index 9 \n");
    EXPECT_EQ(context.router_address, "192.168.1.1");
    EXPECT_TRUE(context.local_net_text.empty());

    // Only a virtual adapter is listed, so the search takes nothing and returns false. The router
    // found earlier stays.
    listed = {Adapter("vm0", {0x08, 0x00, 0x27, 1, 2, 3}, "10.0.2.2", 2)};
    EXPECT_FALSE(context.FindRouter(9));
    EXPECT_EQ(context.router_address, "192.168.1.1");

    // The listing itself fails. The code -33 is printed with no newline, and the router is still
    // unchanged.
    fail = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(context.FindRouter(9));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetMAC Failed! ErrorCode: -33");
    EXPECT_EQ(context.router_address, "192.168.1.1");
}

}  // namespace
}  // namespace orvane::monitor
