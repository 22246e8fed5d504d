// Mode 1 for real: the client's engine dials the IKEv2 entry through the
// system dialer's strongSwan backend to a node in a namespace of its own and
// sends the game's address range through the tunnel.
//
//   [client namespace]  (the test body, the stand-in service on its loopback)
//       orvc1 10.202.0.1/24 ---- veth ----+
//       ipsecN (made by the client's own  |
//         charon, alias "pellix_jsq",     |
//         10.9.0.x from the node's pool)  |
//                                         |
//   [node namespace "orvike<pid>"]        |
//       orvn1 10.202.0.2/24 --------------+
//       a charon of its own (own settings, VICI socket and /run), server
//       certificate for 10.202.0.2 issued by the test's authority, an
//       EAP-MSCHAPv2 secret for the tunnel account, pool 10.9.0.0/24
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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/protocols/ike_certificate.h"
#include "accel/protocols/protocol_ras.h"
#include "accel_system/member_engine.h"
#include "core/event.h"
#include "netd/system/netd_test_support.h"
#include "platform/dial_backend.h"
#include "platform/dialer_strongswan.h"
#include "platform/files.h"
#include "platform/netd_protocol.h"
#include "platform/phonebook.h"
#include "platform/process.h"
#include "platform/remote_access.h"
#include "platform/tun_device.h"
#include "support/ike_node.h"
#include "support/netns.h"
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
using test::RunOk;
using test::WaitUntil;

constexpr const char* kNode = "10.202.0.2";
constexpr int kModeIke = static_cast<int>(AccelMode::kIkev2);

// The tunnel device of the product's dial entry ("" for none).
std::string EntryDevice() { return test::DeviceWithAlias("pellix_jsq"); }

// The node of these tests, made inside the client's namespace; answering
// false: the node is there but nothing answers IKE.
std::unique_ptr<test::IkeNode> MakeNode(const std::string& user, const std::string& accepted,
                                        bool answering = true) {
    return std::make_unique<test::IkeNode>(test::IkeNodeOptions{
        .name = "orvike" + std::to_string(getpid()),
        .links = {"orvc1", "10.202.0.1/24", "orvn1", std::string(kNode) + "/24", kGameServer},
        .node_ip = kNode,
        .user = user,
        .password = accepted,
        .answering = answering});
}

// The sub-codes of the engine's results (event 9), in order.
class ResultReceiver : public EventReceiver {
  public:
    ResultReceiver() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kAccelResult, &ResultReceiver::OnResult);
    }
    void OnResult(Event_Zq* event) { sub_codes.push_back(event->argument); }
    std::vector<int> sub_codes;  // user-interface thread
};

// The client's side (see TunnelClient) with the system dialer's strongSwan
// backend and the engine in the IKEv2 mode.
class Client : public test::TunnelClient {
  public:
    Client() {
        if (!serving()) return;
        // The phonebook template as the program ships it.
        CopyIntoProgram(std::string(ORVANE_FIXTURES_DIR) + "/../../res/resources/PBK/102",
                        "resources/PBK/102");
        platform::SetRemoteAccessDialer(nullptr);
        platform::SetDialerSettings({IkeConfigFolder(program_.path()), runtime_.path()});
        platform::SystemDialerInstance().SetBackend(
            platform::kVpnStrategyIkev2, std::make_unique<platform::StrongSwanDialBackend>());

        // The engine starts in the OpenVPN mode; the user switches to mode 1.
        MakeEngine(kNode);
        auto protocol = std::make_unique<ProxyIKE>(program_.path(), nodes_);
        protocol_ = protocol.get();
        accel_->SetProtocol(std::move(protocol));
        EXPECT_EQ(accel_->SetMode(kModeIke), 0);
        nodes_.SetSelectedIp(kNode);
        ok_ = !tunnel_account_.empty() && accel_->current_mode() == kModeIke;
    }
    ~Client() {
        StopEngine();
        WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 40s);
        view_.Pump();
        platform::SystemDialerInstance().SetBackend(platform::kVpnStrategyIkev2, nullptr);
        platform::SetDialerSettings({});
    }

    // The gateways' authority as the program's certificate resource.
    void TrustGateways(const std::string& authority) {
        CopyIntoProgram(authority, "resources/cert/110");
    }

    ProxyIKE& protocol() { return *protocol_; }
    std::string CharonLog() { return runtime_.Read("strongswan/charon.log"); }
    std::string PrivateFolder() { return runtime_.File("strongswan"); }

  private:
    ProxyIKE* protocol_ = nullptr;
};

bool StrongSwanInstalled() {
    return platform::StrongSwanDialBackend().CheckSoftware() == platform::kRasOk &&
           access(test::kIkeSwanctl, X_OK) == 0;
}

#define ORVANE_SKIP_WITHOUT_STRONGSWAN()                                                        \
    if (!StrongSwanInstalled())                                                                 \
    GTEST_SKIP() << "needs strongSwan (Debian packages strongswan-charon, strongswan-swanctl, " \
                    "libstrongswan-standard-plugins, libcharon-extra-plugins, "                 \
                    "libcharon-extauth-plugins) and /dev/net/tun"

bool IsCharon(const std::filesystem::path& exe) { return exe == test::kIkeCharon; }

// charon processes in the client's network namespace.
int ClientCharons() { return test::ProgramsInThisNamespace(IsCharon); }

// Nothing of the client's charon is left: no process, no tun device with the
// entry's alias, no private folder.
void ExpectNothingLeft(Client& client) {
    EXPECT_EQ(ClientCharons(), 0);
    EXPECT_EQ(EntryDevice(), "");
    EXPECT_FALSE(std::filesystem::exists(client.PrivateFolder()));
    EXPECT_EQ(Ip({"-4", "route", "show", "10.99.0.0/24"}), "");
    EXPECT_EQ(Ip({"-4", "rule", "show", "table", "28017"}), "");
}

TEST(Ikev2TunnelTest, CarriesTheGameRangeThroughTheTunnelAndLeavesNothingBehind) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        const auto made = MakeNode(client.tunnel_account(), kPassword);
        test::IkeNode& node = *made;
        ASSERT_TRUE(node.ok()) << node.error() << node.Log();
        client.TrustGateways(node.authority());
        CommandLineWatch watch({kPassword, client.tunnel_account()}, node.name());
        ResultReceiver results;

        ASSERT_EQ(client.StartAndWait(40s), AccelState::kConnected)
            << client.Log() << "\n--- charon ---\n"
            << client.CharonLog() << "\n--- node ---\n"
            << node.Log();
        EXPECT_TRUE(std::filesystem::exists(IkeTrustFolder(client.protocol().program_folder())));

        // The tunnel device carries the entry's alias and the pool address,
        // and only the route manager's route.
        const std::string device = EntryDevice();
        ASSERT_NE(device, "") << Ip({"-d", "link", "show"});
        const std::string link = Ip({"-d", "addr", "show", "dev", device});
        EXPECT_NE(link.find("inet 10.9.0."), std::string::npos) << link;
        const auto routes = RoutesOn(device);
        ASSERT_EQ(routes.size(), 1u) << testing::PrintToString(routes);
        EXPECT_EQ(routes.front().rfind("10.99.0.0/24", 0), 0u) << routes.front();
        EXPECT_GE(client.protocol().GetTunnelIfIndex(), 1);
        // Never the default route: an address outside the game range does
        // not go into the tunnel.
        std::string other;
        platform::RunProgram({test::kIp, "-4", "route", "get", "10.98.0.1"}, &other, 10000);
        EXPECT_EQ(other.find(device), std::string::npos) << other;

        // An echo to the game server: it has no other way than the tunnel.
        test::ExpectGameServerAnswers(kGameServer);

        // The account's secret never touched the disk.
        std::string settings;
        platform::ReadWholeFile(client.PrivateFolder() + "/strongswan.conf", settings);
        EXPECT_EQ(settings.find(kPassword), std::string::npos);
        for (const auto& entry : std::filesystem::directory_iterator(client.PrivateFolder())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(test::ReadWhole(entry.path()).find(kPassword), std::string::npos)
                << entry.path();
        }

        // Stop: the tunnel goes down with result 6 and nothing is left.
        EXPECT_EQ(client.accel().Stop(false), 0);
        EXPECT_TRUE(WaitUntil([&] { return client.accel().GetState() == AccelState::kIdle; }, 15s));
        // The stop's report is posted by the tunnel's thread and may come
        // a moment after the state went idle.
        EXPECT_TRUE(WaitUntil(
            [&] {
                client.view().Pump();
                return !results.sub_codes.empty() && results.sub_codes.back() == kProxyStopped;
            },
            15s));
        ASSERT_FALSE(results.sub_codes.empty());
        EXPECT_EQ(results.sub_codes.back(), kProxyStopped)
            << testing::PrintToString(results.sub_codes);
        EXPECT_EQ(std::count(results.sub_codes.begin(), results.sub_codes.end(), kProxyFailed), 0);
        EXPECT_FALSE(platform::InterfaceExists(device));
        ExpectNothingLeft(client);

        test::ExpectNoSecretSeen(watch);
    }));
}

// charon killed, or hung (stopped: it holds its socket and its device but
// answers nothing), while the tunnel is up: a dropped tunnel either way,
// reported once as result 6, and nothing of it stays.
TEST(Ikev2TunnelTest, CharonKilledOrHungWhileConnectedIsADroppedTunnel) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    struct Case {
        const char* what;
        int signal;
    };
    for (const Case c : {Case{"killed", SIGKILL}, Case{"hung", SIGSTOP}}) {
        SCOPED_TRACE(c.what);
        ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([c] {
            Client client;
            ASSERT_TRUE(client.ok());
            // A hung charon is found by its silence: a short period here,
            // and a limit a busy machine cannot make a healthy charon miss.
            platform::DialerSettings settings = platform::GetDialerSettings();
            settings.ike_liveness_period_ms = 1000;
            settings.ike_answer_limit_ms = 10000;
            platform::SetDialerSettings(settings);
            const auto made = MakeNode(client.tunnel_account(), kPassword);
            test::IkeNode& node = *made;
            ASSERT_TRUE(node.ok()) << node.error() << node.Log();
            client.TrustGateways(node.authority());
            ResultReceiver results;
            ASSERT_EQ(client.StartAndWait(40s), AccelState::kConnected)
                << client.Log() << "\n--- charon ---\n"
                << client.CharonLog();
            const std::string device = EntryDevice();
            ASSERT_NE(device, "");

            int signalled = 0;
            for (const pid_t pid : test::ProcessesInThisNamespace(IsCharon)) {
                if (kill(pid, c.signal) == 0) ++signalled;
            }
            ASSERT_EQ(signalled, 1);

            EXPECT_TRUE(WaitUntil(
                [&] {
                    client.view().Pump();
                    return client.accel().GetState() == AccelState::kIdle &&
                           !platform::InterfaceExists(device) && !results.sub_codes.empty() &&
                           results.sub_codes.back() == kProxyStopped;
                },
                60s))
                << testing::PrintToString(results.sub_codes) << "\n"
                << client.Log();
            EXPECT_EQ(std::count(results.sub_codes.begin(), results.sub_codes.end(), kProxyStopped),
                      1);
            ExpectNothingLeft(client);
        }));
    }
}

TEST(Ikev2TunnelTest, WrongPasswordEndsWithTheBackendsTextAndASecondDialWorks) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        {
            const auto made = MakeNode(client.tunnel_account(), "another password");
            test::IkeNode& node = *made;
            ASSERT_TRUE(node.ok()) << node.error() << node.Log();
            client.TrustGateways(node.authority());

            EXPECT_EQ(client.StartAndWait(40s), AccelState::kIdle);
            const std::string refused =
                platform::RasErrorText(platform::kRasErrorAuthenticationFailure);
            EXPECT_TRUE(client.WaitForLog(refused))
                << client.Log() << "\n--- node ---\n"
                << node.Log();
            EXPECT_TRUE(client.nodes().IsBlackListed(kNode));
            EXPECT_TRUE(WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 10s));
            ExpectNothingLeft(client);
        }
        // The same node with the right secret: the next dial comes up.
        std::filesystem::remove(client.protocol().program_folder() + "/resources/cert/110");
        const auto made = MakeNode(client.tunnel_account(), kPassword);
        test::IkeNode& node = *made;
        ASSERT_TRUE(node.ok()) << node.error() << node.Log();
        client.TrustGateways(node.authority());
        client.nodes().SetSelectedIp(kNode);
        EXPECT_EQ(client.StartAndWait(40s), AccelState::kConnected) << client.Log();
        EXPECT_NE(EntryDevice(), "");
        EXPECT_EQ(client.accel().Stop(false), 0);
        EXPECT_TRUE(WaitUntil([&] { return client.accel().GetState() == AccelState::kIdle; }, 15s));
        ExpectNothingLeft(client);
    }));
}

TEST(Ikev2TunnelTest, NodeThatNeverAnswersTimesOutAfterTheDialWait) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        const auto made = MakeNode(client.tunnel_account(), kPassword, /*answering=*/false);
        test::IkeNode& node = *made;
        ASSERT_TRUE(node.ok()) << node.error() << node.Log();
        client.TrustGateways(node.authority());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.StartAndWait(60s), AccelState::kIdle);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
        EXPECT_TRUE(client.WaitForLog(ProtocolRas::kTimeoutText)) << client.Log();
        EXPECT_TRUE(WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 15s));
        ExpectNothingLeft(client);
    }));
}

TEST(Ikev2TunnelTest, EngineAsAnOrdinaryUserDialsThroughTheHelperAndASigkillLeavesNothing) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the helper and the member are made by the test";
    using namespace platform::netd_test;
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        // The member's latency probe uses ping sockets, as on a desktop.
        ASSERT_TRUE(RunOk({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}));
        Folder folder;
        // The helper's own program folder trusts no gateway.
        std::filesystem::create_directories(folder.path() + "/program");
        Helper helper(folder.Socket(), {"--program-folder", folder.path() + "/program"});
        ASSERT_TRUE(helper.Ready());

        Member member([&](int to_test, int from_test) {
            // Trusts the node's authority as the program would: the
            // helper keeps it for this member's dials.
            return test::MemberEngine<Client>(folder.Socket(), to_test, from_test, 40s,
                                              [](Client& client, const std::string& authority) {
                                                  client.TrustGateways(authority);
                                              });
        });
        const std::string account = member.Hear();
        ASSERT_FALSE(account.empty()) << "the member's engine did not sign in: " << member.Kill();
        // The node, and its authority where the member can read it.
        const auto made = MakeNode(account, kPassword);
        test::IkeNode& node = *made;
        ASSERT_TRUE(node.ok()) << node.error() << node.Log();
        const std::string authority = folder.path() + "/gateway.pem";
        std::filesystem::copy_file(node.authority(), authority);
        chmod(authority.c_str(), 0644);
        ASSERT_TRUE(member.Tell(authority));
        const std::string up = member.Hear();
        ASSERT_EQ(up, "up") << "(" << member.Kill() << ")\n--- node ---\n" << node.Log();

        // The tunnel the helper dialled carries the entry's alias and the
        // game range the member's route manager added through the helper.
        const std::string device = EntryDevice();
        ASSERT_NE(device, "") << Ip({"-d", "link", "show"});
        const auto routes = RoutesOn(device);
        ASSERT_EQ(routes.size(), 1u) << testing::PrintToString(routes);
        EXPECT_EQ(routes.front().rfind("10.99.0.0/24", 0), 0u) << routes.front();
        test::ExpectGameServerAnswers(kGameServer);
        EXPECT_EQ(ClientCharons(), 1);

        // The dial's private folder goes with it, once the helper has seen
        // its charon end.
        const auto dial_folders = [&] {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/run")) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("dial-", 0) == 0) found.push_back(name);
            }
            return found;
        };
        const auto killed = std::chrono::steady_clock::now();
        member.Kill();
        const bool gone = WaitFor([&] {
            return ClientCharons() == 0 && EntryDevice().empty() &&
                   Ip({"-4", "route", "show", "10.99.0.0/24"}).empty() && dial_folders().empty();
        });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::printf("[ netd ] charon, its device and the route were gone %.3f s after SIGKILL\n",
                    seconds);
        EXPECT_TRUE(gone) << "still there " << seconds << " s after SIGKILL";
        EXPECT_EQ(Ip({"-4", "rule", "show", "table", "28017"}), "");
        EXPECT_TRUE(dial_folders().empty()) << testing::PrintToString(dial_folders());
    }));
}

}  // namespace
}  // namespace orvane
