// Route batches: a process that is not root hands many routes to the helper
// in requests of many routes, and still gets each route's own result; as
// root the same call adds them in-process. In private network namespaces,
// with the helper running as root and its caller a forked ordinary user.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "netd_test_support.h"
#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/route_socket.h"
#include "support/netns.h"

namespace orvane::platform {
namespace {

using test::Ip;
using test::RunInNamespace;
using namespace netd_test;

constexpr const char* kAlias = "TAP-Windows Adapter V9";
constexpr const char* kDevice = "orvbatch0";

// Runs body as the member of the helper's group in a forked child; its exit
// code is body's result.
int RunAsMember(const std::function<int()>& body) {
    // The child runs the client's code: fork only once no thread is left
    // but this one and the test's own helper thread.
    if (!test::WaitUntilThreadsAtMost(2)) return -1;
    return RunAs(kMember, {kGroup}, body);
}

Ipv4Route Route(const char* network, int prefix, uint32_t if_index) {
    Ipv4Route route;
    route.destination_be = *ParseNetdAddress(network);
    route.prefix_length = prefix;
    route.if_index = if_index;
    route.metric = 7;
    return route;
}

// 10.<base + i / 256>.<i % 256>.0/24 for i in [0, count).
std::vector<Ipv4Route> Ranges(int base, int count, uint32_t if_index) {
    std::vector<Ipv4Route> routes;
    for (int i = 0; i < count; ++i) {
        const std::string network =
            "10." + std::to_string(base + i / 256) + "." + std::to_string(i % 256) + ".0";
        routes.push_back(Route(network.c_str(), 24, if_index));
    }
    return routes;
}

// How many routes the device has, as ip lists them; -1 when ip failed.
int CountRoutes(const char* device) {
    std::string output;
    const auto status =
        RunProgram({test::kIp, "-4", "route", "show", "dev", device}, &output, 20000);
    if (!status || *status != 0) return -1;
    int lines = 0;
    for (char c : output) lines += c == '\n';
    return lines;
}

// Where the codes differ from those expected, printed; true when they do not.
bool SameCodes(const char* what, const std::vector<int>& got, const std::vector<int>& expected) {
    if (got == expected) return true;
    std::fprintf(stderr, "%s: %zu codes, %zu expected\n", what, got.size(), expected.size());
    for (std::size_t i = 0, shown = 0; i < std::max(got.size(), expected.size()) && shown < 20;
         ++i) {
        const int a = i < got.size() ? got[i] : -1;
        const int b = i < expected.size() ? expected[i] : -1;
        if (a != b) {
            std::fprintf(stderr, "  route %zu: %d, expected %d\n", i, a, b);
            ++shown;
        }
    }
    return false;
}

// A batch with refused routes among good ones, some on each side of the
// helper's limit of routes per request.
struct Refused {
    std::size_t position;
    const char* network;
    int prefix;
    bool system_device;  // through a device that is not the caller's
    int code;
};

const Refused kRefused[] = {
    {0, "10.0.0.0", 24, false, EEXIST},      // added by the first batch
    {7, "10.120.0.0", 16, true, EPERM},      // the system's device
    {100, "224.5.0.0", 16, false, EPERM},    // multicast
    {255, "127.1.0.0", 16, false, EPERM},    // loopback
    {510, "10.200.0.1", 16, false, EINVAL},  // host bits set
    {511, "240.0.0.0", 8, false, EPERM},     // reserved
    {512, "10.121.0.0", 33, false, EINVAL},  // no IPv4 prefix
    {513, "10.122.0.0", 16, true, EPERM},   {598, "0.0.0.0", 0, false, EPERM},  // everything
    {599, "10.1.0.0", 24, false, EEXIST},
};
constexpr std::size_t kMixed = 600;

#define ORVANE_REQUIRE_ROOT()                                          \
    do {                                                               \
        if (geteuid() != 0)                                            \
            GTEST_SKIP() << "needs root: the helper and its caller's " \
                            "user are made by the test";               \
    } while (0)

TEST(NetdBatchTest, OrdinaryUsersBatchesGoThroughTheHelperEachRouteAnsweredAlone) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket());
        ASSERT_TRUE(helper.Ready());
        Ip({"link", "add", "orvsys", "type", "veth", "peer", "name", "orvsys1"});
        Ip({"link", "set", "orvsys", "up"});

        int made[2];
        int go[2];
        ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        std::thread bring_up([&] {
            // Bringing the device up is its tunnel program's part; here the
            // test's, as root.
            char byte = 0;
            if (read(made[0], &byte, 1) == 1) {
                Ip({"link", "set", kDevice, "up"});
                byte = 'g';
            }
            if (write(go[1], &byte, 1) != 1) std::perror("write");
        });
        const int result = RunAsMember([&] {
            setenv(kNetdSocketVariable, folder.Socket().c_str(), 1);
            int unavailable = 0;
            NetdClient* client = ProcessNetdClient(&unavailable);
            if (!client) return 10;
            if (client->CreateTun(kDevice, kAlias) != 0) return 11;
            char byte = 'm';
            if (write(made[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1 || byte != 'g') {
                return 12;
            }
            const uint32_t own = if_nametoindex(kDevice);
            const uint32_t system = if_nametoindex("orvsys");

            RouteSocket routes;
            if (!routes.valid()) return 13;
            // A thousand: more than one request's worth.
            const std::vector<Ipv4Route> thousand = Ranges(0, 1000, own);
            if (!SameCodes("thousand", routes.AddBatch(thousand), std::vector<int>(1000, 0))) {
                return 20;
            }
            if (CountRoutes(kDevice) != 1000) return 21;

            std::vector<Ipv4Route> mixed = Ranges(100, kMixed, own);
            std::vector<int> expected(kMixed, 0);
            for (const Refused& refused : kRefused) {
                mixed[refused.position] =
                    Route(refused.network, refused.prefix, refused.system_device ? system : own);
                expected[refused.position] = refused.code;
            }
            if (!SameCodes("mixed", routes.AddBatch(mixed), expected)) return 30;
            const int added = static_cast<int>(kMixed - std::size(kRefused));
            if (CountRoutes(kDevice) != 1000 + added) return 31;
            if (CountRoutes("orvsys") != 0) return 32;

            // Deleting goes in batches too; what is gone says so.
            std::vector<Ipv4Route> good;
            for (std::size_t i = 0; i < kMixed; ++i) {
                if (expected[i] == 0) good.push_back(mixed[i]);
            }
            if (!SameCodes("delete", routes.DeleteBatch(good), std::vector<int>(good.size(), 0))) {
                return 40;
            }
            if (!SameCodes("again", routes.DeleteBatch({good.front(), thousand.front()}),
                           {ESRCH, 0})) {
                return 41;
            }
            return CountRoutes(kDevice) == 999 ? 0 : 42;
        });
        bring_up.join();
        EXPECT_EQ(result, 0) << "the caller stopped at step " << result;
        for (int fd : {made[0], made[1], go[0], go[1]}) close(fd);
    }));
}

TEST(NetdBatchTest, RootsBatchIsAddedInProcessEachRouteAnsweredByTheKernel) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        // No helper is asked, whatever the environment names.
        setenv(kNetdSocketVariable, "/nonexistent/netd.sock", 1);
        Ip({"link", "add", "orvin0", "type", "veth", "peer", "name", "orvin1"});
        Ip({"link", "set", "orvin0", "up"});
        const uint32_t index = if_nametoindex("orvin0");

        RouteSocket routes;
        ASSERT_TRUE(routes.valid()) << routes.open_error();
        std::vector<Ipv4Route> batch = Ranges(0, 600, index);
        batch[3] = batch[2];                           // already added just before
        batch[300] = Route("10.130.0.0", 33, index);   // no IPv4 prefix
        batch[599] = Route("10.131.0.0", 16, 999999);  // no such device
        std::vector<int> expected(600, 0);
        expected[3] = EEXIST;
        expected[300] = EINVAL;
        expected[599] = ENODEV;
        EXPECT_EQ(routes.AddBatch(batch), expected);
        EXPECT_EQ(CountRoutes("orvin0"), 597);
        EXPECT_EQ(routes.DeleteBatch({batch[0], batch[0]}), (std::vector<int>{0, ESRCH}));
        EXPECT_TRUE(routes.AddBatch({}).empty());
    }));
}

}  // namespace
}  // namespace orvane::platform
