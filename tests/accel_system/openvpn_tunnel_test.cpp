// Mode 4 for real: the client's engine brings an OpenVPN tunnel up to a node
// in a namespace of its own and sends the game's address range through it.
//
//   [client namespace]  (the test body, the stand-in service on its loopback)
//       orvc0 10.201.0.1/24 ---- veth ----+
//       tap0901 (made by the client,      |
//         alias "TAP-Windows Adapter V9", |
//         10.8.0.x from the node)         |
//                                         |
//   [node namespace "orvnode<pid>"]       |
//       orvn0 10.201.0.2/24 --------------+
//       openvpn server on TCP 1194, tun 10.8.0.1/24, certificates made by
//       the test with openssl, user and password checked by a small script
//       lo: 10.99.0.5/32, the "game server" behind the node
//
// The stand-in service hands out 10.99.0.0/24 as the area's route list, so
// the game server is reachable only through the tunnel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/protocols/protocol_open.h"
#include "accel_system/member_engine.h"
#include "core/event.h"
#include "netd/system/netd_test_support.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"
#include "support/netns.h"
#include "support/openvpn_node.h"
#include "support/tunnel_client.h"
#include "support/tunnel_system.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::CommandLineWatch;
using test::Ip;
using test::kGameServer;
using test::kPassword;
using test::RoutesOn;
using test::RunInNamespace;
using test::WaitUntil;

constexpr const char* kNode = test::kOpenVpnNodeIp;

// The node, made inside the client's namespace.
class OpenVpnNode : public test::OpenVpnNode {
  public:
    OpenVpnNode(const std::string& user, const std::string& accepted)
        : test::OpenVpnNode("orvnode" + std::to_string(getpid()), user, accepted, kGameServer) {}
};

// Counts the bad-node reports (event 24) the client posts.
class BadNodeReceiver : public EventReceiver {
  public:
    BadNodeReceiver() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kBadNode, &BadNodeReceiver::OnBadNode);
    }
    void OnBadNode(Event_Zq* event) { reported.push_back(event->text); }
    std::vector<std::string> reported;  // user-interface thread
};

// The client's side (see TunnelClient) with the engine's OpenVPN tunnel.
class Client : public test::TunnelClient {
  public:
    Client() {
        if (!serving()) return;
        protocol_ = &MakeEngine(kNode);
        ok_ = !tunnel_account_.empty();
    }

    void TrustNodes(const std::string& authority) {
        CopyIntoProgram(authority, "bin/cert0901.crt");
    }
    ProtocolOpen& protocol() { return *protocol_; }

  private:
    ProtocolOpen* protocol_ = nullptr;
};

bool OpenVpnInstalled() {
    return access("/usr/sbin/openvpn", X_OK) == 0 || access("/usr/bin/openvpn", X_OK) == 0;
}

#define ORVANE_SKIP_WITHOUT_OPENVPN() \
    if (!OpenVpnInstalled()) GTEST_SKIP() << "needs openvpn (Debian package openvpn)"

TEST(OpenVpnTunnelTest, CarriesTheGameRangeThroughTheTunnelAndLeavesNothingBehind) {
    ORVANE_SKIP_WITHOUT_OPENVPN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        OpenVpnNode node(client.tunnel_account(), kPassword);
        ASSERT_TRUE(node.ok()) << node.Log();
        client.TrustNodes(node.authority());
        CommandLineWatch watch({kPassword, client.tunnel_account()}, node.name());

        ASSERT_EQ(client.StartAndWait(30s), AccelState::kConnected)
            << client.Log() << "\n--- node ---\n"
            << node.Log();
        // The tunnel device carries the node's address and the game range.
        const std::string link = Ip({"-d", "addr", "show", "dev", "tap0901"});
        EXPECT_NE(link.find("alias TAP-Windows Adapter V9"), std::string::npos) << link;
        EXPECT_NE(link.find("inet 10.8.0."), std::string::npos) << link;
        const auto routes = RoutesOn("tap0901");
        bool game_route = false;
        for (const std::string& route : routes) {
            if (route.rfind("10.99.0.0/24", 0) == 0) game_route = true;
        }
        EXPECT_TRUE(game_route) << testing::PrintToString(routes);
        EXPECT_GE(client.protocol().GetTunnelIfIndex(), 1);

        // An echo to the game server: it has no other way than the tunnel.
        test::ExpectGameServerAnswers(kGameServer);

        // Stop: the tunnel program, the device and its routes are gone.
        EXPECT_EQ(client.accel().Stop(false), 0);
        EXPECT_EQ(client.accel().GetState(), AccelState::kIdle);
        EXPECT_FALSE(platform::InterfaceExists("tap0901"));
        EXPECT_FALSE(std::filesystem::exists(client.protocol().ProcessRecordPath()));
        EXPECT_EQ(Ip({"-4", "route", "show", "10.99.0.0/24"}), "");

        test::ExpectNoSecretSeen(watch);
    }));
}

TEST(OpenVpnTunnelTest, WrongPasswordFailsCleanlyAndBlackListsTheNode) {
    ORVANE_SKIP_WITHOUT_OPENVPN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        OpenVpnNode node(client.tunnel_account(), "another password");
        ASSERT_TRUE(node.ok()) << node.Log();
        client.TrustNodes(node.authority());

        // Refused by the node: the program ends, which is a failure at once
        // (well within the 18 s the tunnel gets).
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.StartAndWait(30s), AccelState::kIdle);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 18s);
        EXPECT_TRUE(client.nodes().IsBlackListed(kNode));
        EXPECT_FALSE(platform::InterfaceExists("tap0901"));
        EXPECT_NE(node.Log().find("AUTH"), std::string::npos) << node.Log();
    }));
}

// OpenVPN killed while the tunnel is up: a dropped tunnel. The engine goes
// idle on its own, the device and its routes go, and no bad-node reports
// follow from ticks at a dead device.
TEST(OpenVpnTunnelTest, TunnelProgramKilledWhileConnectedIsADroppedTunnel) {
    ORVANE_SKIP_WITHOUT_OPENVPN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        OpenVpnNode node(client.tunnel_account(), kPassword);
        ASSERT_TRUE(node.ok()) << node.Log();
        client.TrustNodes(node.authority());
        BadNodeReceiver receiver;
        ASSERT_EQ(client.StartAndWait(30s), AccelState::kConnected) << client.Log();
        ASSERT_FALSE(RoutesOn("tap0901").empty());
        client.accel().SetWatchPeriod(50ms);
        client.accel().StartWatch();

        auto openvpn = platform::ReadProcessRecord(client.protocol().ProcessRecordPath());
        ASSERT_TRUE(openvpn);
        kill(openvpn->pid, SIGKILL);
        EXPECT_TRUE(WaitUntil(
            [&] {
                client.view().Pump();
                return client.accel().GetState() == AccelState::kIdle &&
                       !platform::InterfaceExists("tap0901");
            },
            20s))
            << client.Log();
        EXPECT_TRUE(client.WaitForLog("OpenVPN ended while the tunnel was up")) << client.Log();
        // The watch ended with the tunnel: many periods later, no node was
        // reported for a tunnel that is gone.
        std::this_thread::sleep_for(500ms);
        client.view().Pump();
        EXPECT_TRUE(receiver.reported.empty()) << receiver.reported.front();
    }));
}

// openvpn processes in this network namespace (the node's runs in its own).
int OpenVpnPrograms() {
    return test::ProgramsInThisNamespace(
        [](const std::filesystem::path& exe) { return exe.filename() == "openvpn"; });
}

// The engine as an ordinary member, its tunnel through the helper, ended
// two ways: SIGKILL (a crash: the helper takes down what it made for the
// member) and SIGTERM (the orderly shutdown the client runs on it: status 0).
// Either way no OpenVPN, device or route stays.
TEST(OpenVpnTunnelTest, EngineAsAnOrdinaryUserGoesThroughTheHelperAndItsEndLeavesNothing) {
    ORVANE_SKIP_WITHOUT_OPENVPN();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the helper and the member are made by the test";
    using namespace platform::netd_test;
    struct Ending {
        int signal;
        test::EndOn end_on;
        int exit_code;  // -1: ended by the signal
    };
    for (const Ending ending : {Ending{SIGKILL, test::EndOn::kKill, -1},
                                Ending{SIGTERM, test::EndOn::kTerminationSignal, 0}}) {
        SCOPED_TRACE(strsignal(ending.signal));
        ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([ending] {
            ASSERT_TRUE(
                test::RunOk({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}));
            Folder folder;
            const std::string program = folder.path() + "/program";
            std::filesystem::create_directories(program + "/bin");
            Helper helper(folder.Socket(), {"--program-folder", program});
            ASSERT_TRUE(helper.Ready());

            Member member([&](int to_test, int from_test) {
                return test::MemberEngine<Client>(
                    folder.Socket(), to_test, from_test, 30s, [](Client&, const std::string&) {},
                    ending.end_on);
            });
            const std::string account = member.Hear();
            ASSERT_FALSE(account.empty())
                << "the member's engine did not sign in: " << member.Kill();
            // The node, and its authority where the helper's OpenVPN trusts
            // it: the product's own, in the helper's program folder.
            OpenVpnNode node(account, kPassword);
            ASSERT_TRUE(node.ok()) << node.Log();
            std::filesystem::copy_file(node.authority(), program + "/bin/cert0901.crt");
            ASSERT_TRUE(member.Tell("go"));
            const std::string up = member.Hear();
            ASSERT_EQ(up, "up") << "(" << member.Kill() << ")\n--- node ---\n" << node.Log();

            // The product's device, made by the helper for the member,
            // carries the node's address and the game range.
            const std::string link = Ip({"-d", "addr", "show", "dev", "tap0901"});
            EXPECT_NE(link.find("alias TAP-Windows Adapter V9"), std::string::npos) << link;
            EXPECT_NE(link.find("inet 10.8.0."), std::string::npos) << link;
            const auto routes = RoutesOn("tap0901");
            EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [](const std::string& route) {
                return route.rfind("10.99.0.0/24", 0) == 0;
            })) << testing::PrintToString(routes);
            test::ExpectGameServerAnswers(kGameServer);
            EXPECT_EQ(OpenVpnPrograms(), 1) << "the member's (the node's runs in its own namespace)";

            const auto ended = std::chrono::steady_clock::now();
            EXPECT_EQ(member.EndWith(ending.signal, 60s), ending.exit_code);
            const auto nothing_left = [] {
                return OpenVpnPrograms() == 0 && !platform::InterfaceExists("tap0901") &&
                       Ip({"-4", "route", "show", "10.99.0.0/24"}).empty();
            };
            // The orderly shutdown takes its tunnel down itself before it
            // exits; after a crash the helper does it on its own time.
            if (ending.exit_code == 0) {
                EXPECT_TRUE(nothing_left()) << "left at the member's exit";
            }
            const bool gone = WaitFor(nothing_left);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
            std::printf("[ netd ] openvpn, tap0901 and the route were gone %.3f s after %s\n",
                        seconds, sigabbrev_np(ending.signal));
            EXPECT_TRUE(gone) << "still there " << seconds << " s after the signal";
        }));
    }
}

}  // namespace
}  // namespace orvane
