// The helper for real: orvane-netd runs as root inside a private network
// namespace of the test's own, its callers are this process (root) and forked
// children that become ordinary users, in or outside the helper's group.
// What changed in the system is checked with ip.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "netd_test_support.h"
#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/openvpn_command.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/route_socket.h"
#include "platform/tun_device.h"
#include "support/netns.h"
#include "support/openvpn_node.h"
#include "support/tunnel_system.h"

namespace orvane::platform {
namespace {

using test::IndexOf;
using test::Ip;
using test::RoutesOn;
using test::RunInNamespace;
using namespace netd_test;

constexpr const char* kAlias = "TAP-Windows Adapter V9";

NetdRoute Route(const char* network, int prefix, uint32_t if_index, uint32_t metric = 5) {
    NetdRoute route;
    route.network_be = *ParseNetdAddress(network);
    route.prefix_length = prefix;
    route.if_index = if_index;
    route.metric = metric;
    return route;
}

// One raw message on a connection of its own; the answer, or null.
Json::Value RawExchange(const std::string& socket, const std::string& bytes,
                        int* fd_out = nullptr) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return {};
    }
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string buffer(kNetdMaxMessage, '\0');
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (fd_out) {
        *fd_out = fd;
    } else {
        close(fd);
    }
    if (got <= 0) return {};
    const auto answer =
        DecodeNetdMessage(std::string_view(buffer.data(), static_cast<size_t>(got)));
    return answer ? *answer : Json::Value();
}

std::string Framed(const std::string& text) {
    std::string out(4, '\0');
    out[0] = static_cast<char>((text.size() >> 24) & 0xFF);
    out[1] = static_cast<char>((text.size() >> 16) & 0xFF);
    out[2] = static_cast<char>((text.size() >> 8) & 0xFF);
    out[3] = static_cast<char>(text.size() & 0xFF);
    return out + text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#define ORVANE_REQUIRE_ROOT()                                          \
    do {                                                               \
        if (geteuid() != 0)                                            \
            GTEST_SKIP() << "needs root: the helper and its callers' " \
                            "users are made by the test";              \
    } while (0)

TEST(NetdSystemTest, RefusesEachBadRequestToItsCallerAndServesTheOthers) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket());
        ASSERT_TRUE(helper.Ready());
        Ip({"link", "add", "orvsys", "type", "veth", "peer", "name", "orvsys1"});
        Ip({"link", "set", "orvsys", "up"});

        NetdClient first;
        NetdClient second;
        ASSERT_TRUE(first.Connect(folder.Socket())) << first.error();
        ASSERT_TRUE(second.Connect(folder.Socket())) << second.error();
        ASSERT_EQ(first.CreateTun("orvfirst", kAlias), 0);
        ASSERT_EQ(second.CreateTun("orvsecond", kAlias), 0);
        Ip({"link", "set", "orvfirst", "up"});
        Ip({"link", "set", "orvsecond", "up"});
        const uint32_t own = IndexOf("orvsecond");

        // Each route gets its own answer; only the good one is added.
        const std::vector<int> codes = second.AddRoutes({
            Route("10.9.0.0", 16, own),
            Route("10.10.0.0", 16, IndexOf("orvfirst")),  // another caller's device
            Route("10.11.0.0", 16, IndexOf("orvsys")),    // the system's device
            Route("224.1.0.0", 16, own),                  // multicast
            Route("0.0.0.0", 0, own),                     // everything
            Route("127.0.0.0", 8, own),                   // loopback
            Route("255.255.255.255", 32, own),            // broadcast
            Route("10.12.0.1", 16, own),                  // host bits set
        });
        EXPECT_EQ(codes, (std::vector<int>{0, EPERM, EPERM, EPERM, EPERM, EPERM, EPERM, EINVAL}));
        EXPECT_EQ(
            RoutesOn("orvsecond"),
            (std::vector<std::string>{"10.9.0.0/16 proto static scope link metric 5 linkdown"}));
        EXPECT_TRUE(RoutesOn("orvfirst").empty());
        EXPECT_TRUE(RoutesOn("orvsys").empty());

        // Devices: another caller's, the system's, a name not of the product.
        EXPECT_EQ(second.RemoveTun("orvfirst"), EPERM);
        EXPECT_EQ(second.CreateTun("orvfirst", kAlias), EBUSY);
        EXPECT_EQ(second.CreateTun("orvsys", kAlias), EEXIST);
        EXPECT_EQ(second.RemoveTun("orvsys"), EPERM);
        EXPECT_EQ(second.SetAlias("orvsys", "x"), EPERM);
        EXPECT_EQ(second.CreateTun("eth1", kAlias), EPERM);
        EXPECT_TRUE(InterfaceExists("orvfirst"));
        EXPECT_TRUE(InterfaceExists("orvsys"));

        // Broken messages, each on a connection of its own.
        struct Raw {
            const char* label;
            std::string bytes;
            int code;
        };
        const Raw raws[] = {
            {"unknown operation", Framed(R"({"op":"shell","id":3})"), EOPNOTSUPP},
            {"malformed", Framed(R"({"op":"hello",)"), EBADMSG},
            {"oversized", Framed(std::string(kNetdMaxMessage + 100, ' ')), EMSGSIZE},
            {"wrong type", Framed(R"({"op":"tun.remove","id":3,"args":{"name":1}})"), EINVAL},
        };
        for (const Raw& raw : raws) {
            int fd = -1;
            const Json::Value answer = RawExchange(folder.Socket(), raw.bytes, &fd);
            EXPECT_EQ(answer["code"].asInt(), raw.code) << raw.label;
            EXPECT_FALSE(answer["ok"].asBool()) << raw.label;
            // The same connection is still served afterwards.
            const std::string hello =
                EncodeNetdMessage(NetdRequestMessage("hello", 9, Json::Value()));
            send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            std::string buffer(kNetdMaxMessage, '\0');
            const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            close(fd);
            ASSERT_GT(got, 0) << raw.label;
            const auto again =
                DecodeNetdMessage(std::string_view(buffer.data(), static_cast<size_t>(got)));
            ASSERT_TRUE(again) << raw.label;
            EXPECT_EQ((*again)["id"].asUInt(), 9u) << raw.label;
            EXPECT_TRUE((*again)["ok"].asBool()) << raw.label;
        }

        // An ordinary user outside the group: the socket is closed to it, and
        // it is told why.
        EXPECT_EQ(RunAs(kOutsider, {},
                        [&] {
                            NetdClient client;
                            if (client.Connect(folder.Socket())) return 1;
                            if (client.error_code() != EACCES) return 2;
                            return client.error() == kNetdRefusal ? 0 : 3;
                        }),
                  0);
        // A member of the group is served, and seen as itself.
        EXPECT_EQ(RunAs(kMember, {kGroup},
                        [&] {
                            NetdClient client;
                            if (!client.Connect(folder.Socket())) return 1;
                            return client.seen_uid() == kMember ? 0 : 2;
                        }),
                  0);

        // The others were served all along.
        EXPECT_EQ(first.AddRoutes({Route("10.20.0.0", 16, IndexOf("orvfirst"))}),
                  std::vector<int>{0});
        // Deleting goes by the same rule; what is not there says so.
        EXPECT_EQ(second.DeleteRoutes({Route("10.20.0.0", 16, IndexOf("orvfirst")),
                                       Route("10.9.0.0", 16, own), Route("10.9.0.0", 16, own)}),
                  (std::vector<int>{EPERM, 0, ESRCH}));
        EXPECT_TRUE(RoutesOn("orvsecond").empty());
        EXPECT_EQ(RoutesOn("orvfirst").size(), 1u);

        // What the route manager reads, the alias included.
        const auto adapters = second.Call("adapters.read");
        ASSERT_TRUE(adapters && (*adapters)["ok"].asBool());
        bool listed = false;
        for (const Json::Value& adapter : (*adapters)["result"]["adapters"]) {
            if (adapter["name"] == "orvfirst") {
                listed = adapter["description"] == kAlias &&
                         adapter["ifindex"].asUInt() == IndexOf("orvfirst");
            }
        }
        EXPECT_TRUE(listed) << adapters->toStyledString();

        EXPECT_EQ(second.RemoveTun("orvsecond"), 0);
        EXPECT_FALSE(InterfaceExists("orvsecond"));
    }));
}

TEST(NetdSystemTest, HelperStartedBySocketActivationRefusesAnOutsiderItself) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        // A socket open to everyone, so only the helper's own check stands
        // between an outsider and the steps.
        const std::string run = folder.path() + "/run";
        ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
        const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, folder.Socket().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(chmod(folder.Socket().c_str(), 0666), 0);
        ASSERT_EQ(listen(listening, 8), 0);
        Helper helper(folder.Socket(), listening);
        close(listening);
        ASSERT_TRUE(helper.Ready());

        const std::string before = Ip({"link", "show"});
        EXPECT_EQ(RunAs(kOutsider, {},
                        [&] {
                            NetdClient client;
                            if (client.Connect(folder.Socket())) return 1;
                            if (client.error_code() != EACCES) return 2;
                            if (client.error() != kNetdRefusal) return 3;
                            // Said straight away, without a greeting first.
                            const Json::Value answer = RawExchange(
                                folder.Socket(),
                                EncodeNetdMessage(NetdRequestMessage("tun.create", 1, [] {
                                    Json::Value args;
                                    args["alias"] = "x";
                                    return args;
                                }())));
                            return answer["error"].asString() == kNetdRefusal ? 0 : 4;
                        }),
                  0);
        EXPECT_EQ(Ip({"link", "show"}), before);
        EXPECT_FALSE(InterfaceExists("tap0901"));

        // A member gets the product's device, through the platform as usual.
        EXPECT_EQ(RunAs(kMember, {kGroup},
                        [&] {
                            setenv(kNetdSocketVariable, folder.Socket().c_str(), 1);
                            int error = 0;
                            if (!CreatePersistentTun("tap0901", kAlias, &error)) return 10 + error;
                            return RemovePersistentTun("tap0901", &error) ? 0 : 1;
                        }),
                  0);
        EXPECT_FALSE(InterfaceExists("tap0901"));
    }));
}

TEST(NetdSystemTest, KilledCallerLeavesNoDeviceAndNoRoute) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket());
        ASSERT_TRUE(helper.Ready());

        int made[2];
        int routed[2];
        int go[2];
        ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(routed, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t client = StartAs(kMember, {kGroup}, [&] {
            // The client's own platform calls, as an ordinary user.
            setenv(kNetdSocketVariable, folder.Socket().c_str(), 1);
            int error = 0;
            if (!CreatePersistentTun("tap0901", kAlias, &error)) return 10 + error;
            char byte = 'm';
            if (write(made[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 2;
            RouteSocket routes;
            if (!routes.valid()) return 3;
            for (const char* network : {"10.30.0.0", "10.31.0.0", "10.32.0.0"}) {
                Ipv4Route route;
                route.destination_be = *ParseNetdAddress(network);
                route.prefix_length = 16;
                route.if_index = IndexOf("tap0901");
                route.metric = 7;
                if (const int code = routes.Add(route); code != 0) return 20 + code;
            }
            if (write(routed[1], &byte, 1) != 1) return 4;
            for (;;) pause();
        });
        char byte = 0;
        ASSERT_EQ(read(made[0], &byte, 1), 1) << "the client could not make its device";
        // Bringing the device up is its tunnel program's part; here the test's.
        Ip({"link", "set", "tap0901", "up"});
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        if (read(routed[0], &byte, 1) != 1) {
            FAIL() << "the client stopped with " << Finish(client);
        }
        const std::string link = Ip({"link", "show", "dev", "tap0901"});
        EXPECT_NE(link.find("alias TAP-Windows Adapter V9"), std::string::npos) << link;
        EXPECT_EQ(RoutesOn("tap0901").size(), 3u);
        EXPECT_NE(ReadFile(folder.State()).find("tap0901"), std::string::npos);

        kill(client, SIGKILL);
        const auto killed = Clock::now();
        Finish(client);
        const bool gone = WaitFor([] { return !InterfaceExists("tap0901"); });
        const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
        std::printf("[ netd ] the device and its routes were gone %.3f s after SIGKILL\n", seconds);
        ASSERT_TRUE(gone) << "tap0901 still there " << seconds << " s after SIGKILL";
        EXPECT_EQ(Ip({"-4", "route", "show", "10.30.0.0/16"}), "");
        EXPECT_TRUE(
            WaitFor([&] { return ReadFile(folder.State()).find("tap0901") == std::string::npos; }));
        for (int fd : {made[0], made[1], routed[0], routed[1], go[0], go[1]}) close(fd);
    }));
}

TEST(NetdSystemTest, RestartedHelperEndsWhatAKilledOneLeft) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        {
            Helper crashed(folder.Socket());
            ASSERT_TRUE(crashed.Ready());
            NetdClient client;
            ASSERT_TRUE(client.Connect(folder.Socket()));
            ASSERT_EQ(client.CreateTun("orvleft0", kAlias), 0);
            Ip({"link", "set", "orvleft0", "up"});
            ASSERT_EQ(client.AddRoutes({Route("10.40.0.0", 16, IndexOf("orvleft0"))}),
                      std::vector<int>{0});
            crashed.Kill(SIGKILL);
        }
        // A device of the same kind the helper never made stays.
        Ip({"tuntap", "add", "dev", "orvmine", "mode", "tun"});
        ASSERT_TRUE(InterfaceExists("orvleft0"));
        ASSERT_EQ(RoutesOn("orvleft0").size(), 1u);

        Helper restarted(folder.Socket());
        ASSERT_TRUE(restarted.Ready());
        EXPECT_FALSE(InterfaceExists("orvleft0"));
        EXPECT_TRUE(InterfaceExists("orvmine"));
        EXPECT_EQ(ReadFile(folder.State()).find("orvleft0"), std::string::npos);
    }));
}

TEST(NetdSystemTest, NetctlShowsWhatCallersMadeAndEndsIt) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket());
        ASSERT_TRUE(helper.Ready());
        NetdClient client;
        ASSERT_TRUE(client.Connect(folder.Socket()));
        ASSERT_EQ(client.CreateTun("orvctl0", kAlias), 0);
        Ip({"link", "set", "orvctl0", "up"});
        ASSERT_EQ(client.AddRoutes({Route("10.50.0.0", 24, IndexOf("orvctl0"), 9)}),
                  std::vector<int>{0});

        std::string output;
        auto status = RunProgram({ORVANE_NETCTL, "--socket", folder.Socket(), "status"}, &output);
        ASSERT_TRUE(status && *status == 0) << output;
        EXPECT_NE(output.find("  orvctl0 index " + std::to_string(IndexOf("orvctl0")) + " pid " +
                              std::to_string(getpid())),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("10.50.0.0/24 index " + std::to_string(IndexOf("orvctl0")) +
                              " metric 9 pid " + std::to_string(getpid())),
                  std::string::npos)
            << output;

        // A member may end it all; an outsider may not even look.
        const uid_t member = kMember;
        EXPECT_EQ(RunAs(kOutsider, {},
                        [&] {
                            std::string ignored;
                            const auto code = RunProgram(
                                {ORVANE_NETCTL, "--socket", folder.Socket(), "status"}, &ignored);
                            return code && *code == 1 ? 0 : 1;
                        }),
                  0);
        EXPECT_TRUE(InterfaceExists("orvctl0"));
        EXPECT_EQ(RunAs(member, {kGroup},
                        [&] {
                            std::string said;
                            const auto code = RunProgram(
                                {ORVANE_NETCTL, "--socket", folder.Socket(), "cleanup"}, &said);
                            return code && *code == 0 &&
                                           said == "ended 1 devices, 1 routes and 0 programs\n"
                                       ? 0
                                       : 1;
                        }),
                  0);
        EXPECT_FALSE(InterfaceExists("orvctl0"));
        // The caller is still connected; it simply owns nothing now.
        EXPECT_EQ(client.RemoveTun("orvctl0"), 0);
    }));
}

std::vector<ProcessRecord> StatePrograms(const std::string& state_path);

Json::Value OpenVpnArgs(const std::string& node, const Json::Value& port,
                        const std::string& protocol, const std::string& user,
                        const std::string& password) {
    Json::Value args(Json::objectValue);
    args["node"] = node;
    args["port"] = port;
    args["protocol"] = protocol;
    args["user"] = user;
    args["password"] = password;
    return args;
}

int CodeOf(const std::optional<Json::Value>& answer) {
    return answer ? (*answer)["code"].asInt() : -1;
}

TEST(NetdOpenVpnTest, RefusesFieldsThatAreNotWhatTheyClaimAndACallerWithoutItsDevice) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket(), {"--program-folder", folder.path()});
        ASSERT_TRUE(helper.Ready());
        const Json::Value good = OpenVpnArgs("10.201.0.2", 1194, "tcp", "member", "secret");

        // Without the product's device of its own: not even a good request.
        NetdClient first;
        ASSERT_TRUE(first.Connect(folder.Socket())) << first.error();
        EXPECT_EQ(CodeOf(first.Call("openvpn.start", good)), EPERM);
        NetdClient second;
        ASSERT_TRUE(second.Connect(folder.Socket())) << second.error();
        ASSERT_EQ(second.CreateTun("tap0901", kAlias), 0);
        // Another caller's device is not this caller's.
        EXPECT_EQ(CodeOf(first.Call("openvpn.start", good)), EPERM);
        // A device of another name is not the product's.
        ASSERT_EQ(first.CreateTun("orvother", kAlias), 0);
        EXPECT_EQ(CodeOf(first.Call("openvpn.start", good)), EPERM);

        struct Case {
            const char* label;
            Json::Value args;
        };
        Json::Value extra = good;
        extra["config"] = "/tmp/x.conf";
        Json::Value missing = good;
        missing.removeMember("password");
        const Case cases[] = {
            {"node a name", OpenVpnArgs("node.example", 1194, "tcp", "member", "secret")},
            {"node out of range", OpenVpnArgs("10.201.0.256", 1194, "tcp", "member", "secret")},
            {"node with an option", OpenVpnArgs("--config", 1194, "tcp", "member", "secret")},
            {"port 0", OpenVpnArgs("10.201.0.2", 0, "tcp", "member", "secret")},
            {"port 65536", OpenVpnArgs("10.201.0.2", 65536, "tcp", "member", "secret")},
            {"port as text", OpenVpnArgs("10.201.0.2", "1194", "tcp", "member", "secret")},
            {"port negative", OpenVpnArgs("10.201.0.2", -1, "tcp", "member", "secret")},
            {"protocol tcp-client", OpenVpnArgs("10.201.0.2", 1194, "tcp-client", "m", "s")},
            {"protocol upper case", OpenVpnArgs("10.201.0.2", 1194, "UDP", "member", "secret")},
            {"user with a line break", OpenVpnArgs("10.201.0.2", 1194, "udp", "a\nb", "secret")},
            {"password with a line break",
             OpenVpnArgs("10.201.0.2", 1194, "udp", "member", "secret\nx")},
            {"empty user", OpenVpnArgs("10.201.0.2", 1194, "udp", "", "secret")},
            {"user too long",
             OpenVpnArgs("10.201.0.2", 1194, "udp", std::string(kOpenVpnMaxAccount + 1, 'u'), "s")},
            {"a field of its own", extra},
            {"no password", missing},
        };
        for (const Case& c : cases) {
            const auto answer = second.Call("openvpn.start", c.args);
            EXPECT_EQ(CodeOf(answer), EINVAL) << c.label;
            EXPECT_FALSE(answer && (*answer)["ok"].asBool()) << c.label;
        }
        Json::Value stop(Json::objectValue);
        stop["handle"] = 77;
        EXPECT_EQ(CodeOf(second.Call("openvpn.stop", stop)), ESRCH);
        // Nothing was started, and no credentials file was left.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/run")) {
            EXPECT_EQ(entry.path().filename().string().rfind(kOpenVpnCredentialsPrefix, 0),
                      std::string::npos)
                << entry.path();
        }
        EXPECT_TRUE(StatePrograms(folder.State()).empty()) << ReadFile(folder.State());
        EXPECT_TRUE(second.Call("hello").has_value());
    }));
}

Json::Value DialArgs(const char* kind, const char* node, const std::string& user,
                     const std::string& password) {
    Json::Value args(Json::objectValue);
    args["kind"] = kind;
    args["node"] = node;
    args["user"] = user;
    args["password"] = password;
    return args;
}

TEST(NetdDialTest, RefusesDialFieldsAndAuthoritiesThatAreNotWhatTheyClaim) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Folder folder;
        Helper helper(folder.Socket(), {"--program-folder", folder.path()});
        ASSERT_TRUE(helper.Ready());
        Ip({"link", "add", "orvsys", "type", "veth", "peer", "name", "orvsys1"});
        NetdClient client;
        ASSERT_TRUE(client.Connect(folder.Socket())) << client.error();

        auto pptp = [](const char* entry) {
            Json::Value args = DialArgs("pptp", "10.203.0.2", "member", "secret");
            args["entry"] = entry;
            return args;
        };
        auto with = [](Json::Value args, const char* key, const Json::Value& value) {
            args[key] = value;
            return args;
        };
        struct Case {
            const char* label;
            Json::Value args;
            int code;
        };
        const Case cases[] = {
            {"kind l2tp", DialArgs("l2tp", "10.203.0.2", "member", "secret"), EINVAL},
            {"node a name", DialArgs("ikev2", "node.example", "member", "secret"), EINVAL},
            {"node with a word", DialArgs("ikev2", "10.203.0.2 x", "member", "secret"), EINVAL},
            {"user with a line break", DialArgs("ikev2", "10.203.0.2", "a\nb", "secret"), EINVAL},
            {"empty password", DialArgs("ikev2", "10.203.0.2", "member", ""), EINVAL},
            {"IKEv2 with an entry", with(DialArgs("ikev2", "10.203.0.2", "m", "s"), "entry", "x"),
             EINVAL},
            {"PPTP entry of the system", pptp("eth0"), EINVAL},
            {"PPTP entry with a space", pptp("orv x"), EINVAL},
            {"PPTP entry an option", pptp("-d"), EINVAL},
            {"PPTP entry that exists", pptp("orvsys"), EEXIST},
            {"PPTP encryption out of range", with(pptp("orvppp"), "encryption", 9), EINVAL},
            {"PPTP compression out of range", with(pptp("orvppp"), "compression", 2), EINVAL},
            {"a field of its own", with(DialArgs("ikev2", "10.203.0.2", "m", "s"), "config", "x"),
             EINVAL},
        };
        for (const Case& c : cases) {
            const auto answer = client.Call("dial.start", c.args);
            EXPECT_EQ(CodeOf(answer), c.code) << c.label;
        }
        Json::Value stop(Json::objectValue);
        stop["handle"] = 77;
        EXPECT_EQ(CodeOf(client.Call("dial.stop", stop)), ESRCH);

        // Authorities: one certificate block under a fingerprint-like name,
        // kept for this caller's dials, at most 16 of them.
        auto trust = [&](const std::string& fingerprint, std::vector<std::string> lines) {
            Json::Value args(Json::objectValue);
            args["fingerprint"] = fingerprint;
            Json::Value& pem = args["pem"] = Json::Value(Json::arrayValue);
            for (const std::string& line : lines) pem.append(line);
            return client.Call("ike.trust", args);
        };
        const std::vector<std::string> block = {"-----BEGIN CERTIFICATE-----",
                                                "TUlJQg==", "-----END CERTIFICATE-----"};
        const std::string named(64, 'a');
        struct Trust {
            const char* label;
            std::string fingerprint;
            std::vector<std::string> lines;
        };
        const Trust refused[] = {
            {"name with a separator", "../" + std::string(61, 'a'), block},
            {"name upper case", std::string(64, 'A'), block},
            {"no block", named, {"TUlJQg=="}},
            {"a private key",
             named,
             {"-----BEGIN PRIVATE KEY-----", "TUlJQg==", "-----END PRIVATE KEY-----"}},
            {"text inside the block",
             named,
             {"-----BEGIN CERTIFICATE-----", "not base64!", "-----END CERTIFICATE-----"}},
        };
        for (const Trust& t : refused)
            EXPECT_EQ(CodeOf(trust(t.fingerprint, t.lines)), EINVAL) << t.label;
        const auto first = trust(named, block);
        ASSERT_EQ(CodeOf(first), 0);
        EXPECT_TRUE((*first)["result"]["added"].asBool());
        EXPECT_FALSE((*trust(named, block))["result"]["added"].asBool()) << "the same again";
        for (int i = 1; i < 16; ++i) {
            EXPECT_EQ(CodeOf(trust(std::string(63, 'b') + "0123456789abcdef"[i], block)), 0);
        }
        EXPECT_EQ(CodeOf(trust(std::string(64, 'c'), block)), E2BIG);
        // No dial was begun: no private folder of one.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/run")) {
            EXPECT_NE(entry.path().filename().string().rfind("dial-", 0), 0u) << entry.path();
        }
        EXPECT_TRUE(client.Call("hello").has_value());
    }));
}

bool OpenVpnInstalled() {
    return access("/usr/sbin/openvpn", X_OK) == 0 || access("/usr/bin/openvpn", X_OK) == 0;
}

constexpr const char* kNode = test::kOpenVpnNodeIp;
constexpr const char* kGameServer = "10.99.0.5";
constexpr const char* kTunnelUser = "member01";
constexpr const char* kTunnelPassword = "tunnel-secret";

// The OpenVPN node in a namespace of its own behind a veth pair, with the
// game server on its loopback (the topology of the engine's tunnel test).
class OpenVpnNode : public test::OpenVpnNode {
  public:
    OpenVpnNode()
        : test::OpenVpnNode("orvnetd" + std::to_string(getpid()), kTunnelUser, kTunnelPassword,
                            kGameServer) {}
};

// The programs the helper's state file lists.
std::vector<ProcessRecord> StatePrograms(const std::string& state_path) {
    std::vector<ProcessRecord> out;
    const auto state = DecodeNetdMessage(EncodeNetdMessage([&] {
        Json::Value parsed;
        Json::Reader().parse(ReadFile(state_path), parsed);
        return parsed;
    }()));
    if (!state) return out;
    for (const Json::Value& item : (*state)["programs"]) {
        ProcessRecord record;
        record.pid = item["pid"].asInt();
        record.start_time = item["start_time"].asUInt64();
        record.program = item["file"].asString();
        out.push_back(record);
    }
    return out;
}

// An ordinary member's client, by its platform calls: the device, OpenVPN
// through the helper until the completion line comes on its descriptor, the
// game range through the device. Then it waits to be killed. Writes one
// byte into ready when all is up.
pid_t StartMemberTunnel(const std::string& socket, const std::string& record, int ready) {
    return StartAs(kMember, {kGroup}, [&] {
        setenv(kNetdSocketVariable, socket.c_str(), 1);
        int error = 0;
        if (!CreatePersistentTun(kOpenVpnDevice, kAlias, &error)) return 10 + error;
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) return 2;
        OpenVpnStart start;
        start.node = kNode;
        start.protocol = "tcp";
        start.user = kTunnelUser;
        start.password = kTunnelPassword;
        start.record_path = record;
        if (!StartOpenVpn(start, output[1], &error)) return 30 + error;
        close(output[1]);
        std::string seen;
        const auto end = Clock::now() + kDeadline;
        while (seen.find("Initialization Sequence Completed") == std::string::npos) {
            if (Clock::now() > end) {
                std::fprintf(stderr, "the member's OpenVPN said:\n%s\n", seen.c_str());
                return 3;
            }
            pollfd polled{output[0], POLLIN, 0};
            if (poll(&polled, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t got = read(output[0], buffer, sizeof(buffer));
            if (got <= 0) return 4;  // ended before the tunnel came up
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        if (!IsOpenVpnRunning(record)) return 5;
        RouteSocket routes;
        Ipv4Route route;
        route.destination_be = *ParseNetdAddress("10.99.0.0");
        route.prefix_length = 24;
        route.if_index = IndexOf(kOpenVpnDevice);
        if (const int code = routes.Add(route); code != 0) return 60 + code;
        char byte = 'u';
        if (write(ready, &byte, 1) != 1) return 6;
        for (;;) pause();
    });
}

class NetdOpenVpnTunnel {
  public:
    NetdOpenVpnTunnel() {
        std::filesystem::create_directories(folder_.path() + "/program/bin");
        std::filesystem::copy_file(node_.authority(), folder_.path() + "/program/bin/cert0901.crt");
    }
    std::vector<std::string> HelperArguments() const {
        return {"--program-folder", folder_.path() + "/program"};
    }
    const Folder& folder() const { return folder_; }
    const OpenVpnNode& node() const { return node_; }

  private:
    Folder folder_;
    OpenVpnNode node_;
};

bool Gone(const ProcessRecord& record) { return !IsRecordedProcessRunning(record); }

TEST(NetdOpenVpnTest, MemberTunnelCarriesTheGameAndASigkillLeavesNothing) {
    ORVANE_REQUIRE_ROOT();
    if (!OpenVpnInstalled()) GTEST_SKIP() << "needs openvpn (Debian package openvpn)";
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        NetdOpenVpnTunnel tunnel;
        ASSERT_TRUE(tunnel.node().ok()) << tunnel.node().Log();
        const Folder& folder = tunnel.folder();
        Helper helper(folder.Socket(), tunnel.HelperArguments());
        ASSERT_TRUE(helper.Ready());
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        // The member is forked before the watch's thread starts: a child
        // forked beside a running thread may inherit a lock that thread held.
        const pid_t client =
            StartMemberTunnel(folder.Socket(), folder.path() + "/member.record", ready[1]);
        close(ready[1]);
        test::CommandLineWatch watch({kTunnelPassword}, tunnel.node().name());
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) {
            FAIL() << "the member's tunnel stopped with " << Finish(client) << "\n"
                   << tunnel.node().Log();
        }
        close(ready[0]);

        // Up: the node's address on the device, the game range through it,
        // and the game server answers by no other way.
        EXPECT_NE(Ip({"-d", "addr", "show", "dev", "tap0901"}).find("inet 10.8.0."),
                  std::string::npos);
        const auto routes = RoutesOn("tap0901");
        EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [](const std::string& r) {
            return r.rfind("10.99.0.0/24", 0) == 0;
        })) << testing::PrintToString(routes);
        test::ExpectGameServerAnswers(kGameServer);
        const auto programs = StatePrograms(folder.State());
        ASSERT_EQ(programs.size(), 1u) << ReadFile(folder.State());
        ASSERT_TRUE(IsRecordedProcessRunning(programs[0]));
        // The account only in the helper's own private file.
        std::vector<std::string> credentials;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/run")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kOpenVpnCredentialsPrefix, 0) != 0) continue;
            credentials.push_back(entry.path().string());
            struct stat info {};
            ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(credentials.size(), 1u);

        kill(client, SIGKILL);
        const auto killed = Clock::now();
        Finish(client);
        const bool gone = WaitFor([&] {
            return Gone(programs[0]) && !InterfaceExists("tap0901") &&
                   Ip({"-4", "route", "show", "10.99.0.0/24"}).empty();
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
        std::printf("[ netd ] openvpn, the device and the route were gone %.3f s after SIGKILL\n",
                    seconds);
        ASSERT_TRUE(gone) << "still there " << seconds << " s after SIGKILL";
        // The helper removes the credentials as it undoes the tunnel, which
        // may be just after the program is seen gone.
        EXPECT_TRUE(WaitFor([&] {
            return std::none_of(credentials.begin(), credentials.end(),
                                [](const std::string& path) { return std::filesystem::exists(path); });
        })) << testing::PrintToString(credentials);
        // The helper writes its state file once the last of it is undone.
        EXPECT_TRUE(WaitFor([&] { return StatePrograms(folder.State()).empty(); }));
        // Enough looks at the command lines, however busy the machine.
        WaitFor([&] { return watch.rounds() > 10; });
        test::ExpectNoSecretSeen(watch);
    }));
}

TEST(NetdOpenVpnTest, RestartedHelperEndsTheTunnelProgramAKilledOneLeft) {
    ORVANE_REQUIRE_ROOT();
    if (!OpenVpnInstalled()) GTEST_SKIP() << "needs openvpn (Debian package openvpn)";
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        NetdOpenVpnTunnel tunnel;
        ASSERT_TRUE(tunnel.node().ok()) << tunnel.node().Log();
        const Folder& folder = tunnel.folder();
        std::vector<ProcessRecord> programs;
        {
            Helper crashed(folder.Socket(), tunnel.HelperArguments());
            ASSERT_TRUE(crashed.Ready());
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            const pid_t client =
                StartMemberTunnel(folder.Socket(), folder.path() + "/member.record", ready[1]);
            close(ready[1]);
            char byte = 0;
            const bool up = read(ready[0], &byte, 1) == 1;
            close(ready[0]);
            programs = StatePrograms(folder.State());
            crashed.Kill(SIGKILL);
            kill(client, SIGKILL);
            Finish(client);
            ASSERT_TRUE(up) << tunnel.node().Log();
        }
        ASSERT_EQ(programs.size(), 1u);
        ASSERT_TRUE(IsRecordedProcessRunning(programs[0]));

        Helper restarted(folder.Socket(), tunnel.HelperArguments());
        ASSERT_TRUE(restarted.Ready());
        EXPECT_TRUE(WaitFor([&] { return Gone(programs[0]); }));
        EXPECT_FALSE(InterfaceExists("tap0901"));
        EXPECT_TRUE(StatePrograms(folder.State()).empty());
    }));
}

}  // namespace
}  // namespace orvane::platform
