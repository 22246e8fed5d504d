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
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "accel/protocols/protocol_open.h"
#include "account/login_proc.h"
#include "catalog/game_catalog.h"
#include "catalog/game_list_loader.h"
#include "core/event.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"
#include "support/netns.h"
#include "support/recording_view.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/tunnel_system.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::Ip;
using test::RoutesOn;
using test::CommandLineWatch;
using test::RunInNamespace;
using test::RunOk;
using test::WaitUntil;

constexpr const char* kNode = "10.201.0.2";
constexpr const char* kGameServer = "10.99.0.5";
constexpr const char* kUser = "13800000001";
constexpr const char* kPassword = "test1234";
constexpr int kGame = 1001;
constexpr int kArea = 2001;

// The node: its namespace, the veth pair to the client, the certificates and
// the OpenVPN server. Made inside the client's namespace.
class OpenVpnNode {
public:
    // accepted: the password the node's check accepts for the user.
    OpenVpnNode(const std::string& user, const std::string& accepted)
        : name_("orvnode" + std::to_string(getpid())) {
        ok_ = MakeNamespace() && MakeCertificates() && MakeCheck(user, accepted) && StartServer();
    }
    ~OpenVpnNode() {
        if (server_) {
            kill(*server_, SIGTERM);
            WaitUntil([&] { return !platform::DescribeProcess(*server_); }, 5s);
            kill(*server_, SIGKILL);
        }
        platform::RunProgram({test::kIp, "netns", "del", name_}, nullptr, 10000);
    }
    bool ok() const { return ok_; }
    std::string authority() const { return folder_.File("ca.crt"); }
    std::string Log() const { return folder_.Read("server.log"); }
    const std::string& name() const { return name_; }

private:
    bool MakeNamespace() {
        const std::string ns = name_;
        return RunOk({test::kIp, "netns", "add", ns}) &&
               RunOk({test::kIp, "link", "add", "orvc0", "type", "veth", "peer", "name", "orvn0",
                    "netns", ns}) &&
               RunOk({test::kIp, "addr", "add", "10.201.0.1/24", "dev", "orvc0"}) &&
               RunOk({test::kIp, "link", "set", "orvc0", "up"}) &&
               RunOk({test::kIp, "-n", ns, "addr", "add", "10.201.0.2/24", "dev", "orvn0"}) &&
               RunOk({test::kIp, "-n", ns, "link", "set", "orvn0", "up"}) &&
               RunOk({test::kIp, "-n", ns, "link", "set", "lo", "up"}) &&
               RunOk({test::kIp, "-n", ns, "addr", "add", std::string(kGameServer) + "/32", "dev",
                    "lo"});
    }
    bool MakeCertificates() {
        const std::string d = folder_.path() + "/";
        folder_.Write("server.ext",
                      "basicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyAgreement\n"
                      "extendedKeyUsage=serverAuth\n");
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> ca = {"openssl", "req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(), {"-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2",
                             "-subj", "/CN=orvane test node authority"});
        std::vector<std::string> request = {"openssl", "req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", d + "server.key", "-out", d + "server.csr",
                                       "-subj", "/CN=orvane test node"});
        return RunOk(ca) && RunOk(request) &&
               RunOk({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt",
                    "-CAkey", d + "ca.key", "-CAcreateserial", "-out", d + "server.crt", "-days",
                    "2", "-extfile", d + "server.ext"});
    }
    bool MakeCheck(const std::string& user, const std::string& accepted) {
        // OpenVPN hands the check a file: the user on the first line, the
        // password on the second.
        folder_.Write("check.sh", "#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '" + user +
                                      "' ] && [ \"$(sed -n 2p \"$1\")\" = '" + accepted + "' ]\n");
        return chmod(folder_.File("check.sh").c_str(), 0700) == 0;
    }
    bool StartServer() {
        const std::string d = folder_.path() + "/";
        const int log = open((d + "server.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (log < 0) return false;
        platform::StartOptions options;
        options.output_fd = log;
        server_ = platform::StartProgram(
            {test::kIp, "netns", "exec", name_, "openvpn", "--dev", "tun", "--proto",
             "tcp-server", "--port", "1194", "--server", "10.8.0.0", "255.255.255.0",
             "--topology", "subnet", "--dh", "none", "--verify-client-cert", "none",
             "--auth-user-pass-verify", d + "check.sh", "via-file", "--script-security", "2",
             "--tmp-dir", folder_.path(), "--ca", d + "ca.crt", "--cert", d + "server.crt",
             "--key", d + "server.key", "--comp-lzo", "--verb", "3"},
            options);
        close(log);
        return server_ && WaitUntil(
                              [&] {
                                  return Log().find("Initialization Sequence Completed") !=
                                         std::string::npos;
                              },
                              20s);
    }

    std::string name_;
    test::TempFolder folder_;
    std::optional<pid_t> server_;
    bool ok_ = false;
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

// The client's side: settings, the stand-in service, the signed-in member,
// the catalogue's game and area, and the engine with the OpenVPN tunnel.
class Client {
public:
    Client() {
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        SetLogFolder(program_.path());
        std::string error;
        service_ = test::StartStandInService(error);
        EXPECT_NE(service_, nullptr) << error;
        if (!service_) return;
        test::UseStandInService(*service_);
        test::StandInControl(service_->base_url())
            .Scenario(std::string(R"({"route_tables": {"2001": ["10.99.0.0/24"]}})"));
        EXPECT_TRUE(LoadGameList(GameCatalog::Instance()));
        GameCatalog::Instance().SetCurrent(kGame, kArea);
        Settings::Instance().set_username(kUser);
        Settings::Instance().set_password(kPassword);
        Event_Zq result;
        EXPECT_EQ(LoginProc::SignInRequest(result), kSignInOk) << result.text;
        tunnel_account_ = SessionValues::Instance().Snapshot().tunnel_account;

        nodes_.SetCurrentAreaSource(CurrentGameArea);
        nodes_.SetSelectedIp(kNode);
        accel_ = std::make_unique<AccelController>(nodes_);
        accel_->Prepare(program_.path());
        accel_->SetSignedInCheck([] { return true; });
        ProtocolOpen::Options options;
        options.program_folder = program_.path();
        options.runtime_folder = runtime_.path();
        auto protocol = std::make_unique<ProtocolOpen>(nodes_, std::move(options));
        protocol_ = protocol.get();
        accel_->SetProtocol(std::move(protocol));
        ok_ = !tunnel_account_.empty();
    }
    ~Client() {
        accel_->StopForShutdown();
        accel_.reset();
        view_.Pump();
        if (service_) service_->Stop();
        EventRegistry::Instance().Clear();
        SetLogFolder("");
    }
    bool ok() const { return ok_; }

    void TrustNodes(const std::string& authority) {
        std::filesystem::create_directories(program_.File("bin"));
        std::filesystem::copy_file(authority, program_.File("bin/cert0901.crt"));
    }
    // Waits until the engine leaves the starting state.
    AccelState StartAndWait(std::chrono::milliseconds limit) {
        EXPECT_EQ(accel_->Start(), 0);
        WaitUntil([&] {
            view_.Pump();
            return accel_->GetState() != AccelState::kStarting;
        }, limit);
        return accel_->GetState();
    }

    AccelController& accel() { return *accel_; }
    ProtocolOpen& protocol() { return *protocol_; }
    NodeStore& nodes() { return nodes_; }
    test::RecordingView& view() { return view_; }
    const std::string& tunnel_account() const { return tunnel_account_; }
    std::string Log() { return program_.Read("client.log"); }

private:
    test::TempFolder program_;
    test::TempFolder runtime_;
    test::RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
    NodeStore nodes_;
    std::unique_ptr<AccelController> accel_;
    ProtocolOpen* protocol_ = nullptr;
    std::string tunnel_account_;
    bool ok_ = false;
};

bool OpenVpnInstalled() {
    return access("/usr/sbin/openvpn", X_OK) == 0 || access("/usr/bin/openvpn", X_OK) == 0;
}

#define ORVANE_SKIP_WITHOUT_OPENVPN()                                               \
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
            << client.Log() << "\n--- node ---\n" << node.Log();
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
        std::string ping;
        EXPECT_TRUE(RunOk({"ping", "-c", "2", "-W", "3", kGameServer}, &ping)) << ping;
        EXPECT_NE(ping.find("2 received"), std::string::npos) << ping;

        // Stop: the tunnel program, the device and its routes are gone.
        EXPECT_EQ(client.accel().Stop(false), 0);
        EXPECT_EQ(client.accel().GetState(), AccelState::kIdle);
        EXPECT_FALSE(platform::InterfaceExists("tap0901"));
        EXPECT_FALSE(std::filesystem::exists(client.protocol().ProcessRecordPath()));
        EXPECT_EQ(Ip({"-4", "route", "show", "10.99.0.0/24"}), "");

        EXPECT_GT(watch.rounds(), 10);
        EXPECT_TRUE(watch.Seen().empty()) << watch.Seen().front();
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

TEST(OpenVpnTunnelTest, TunnelProgramKilledWhileConnectedIsReportedByTheTicks) {
    ORVANE_SKIP_WITHOUT_OPENVPN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        OpenVpnNode node(client.tunnel_account(), kPassword);
        ASSERT_TRUE(node.ok()) << node.Log();
        client.TrustNodes(node.authority());
        BadNodeReceiver receiver;
        ASSERT_EQ(client.StartAndWait(30s), AccelState::kConnected) << client.Log();

        auto openvpn = platform::ReadProcessRecord(client.protocol().ProcessRecordPath());
        ASSERT_TRUE(openvpn);
        kill(openvpn->pid, SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return !platform::IsRecordedProcessRunning(*openvpn); }, 5s));

        // The node itself still answers; the tunnel to it is gone.
        client.accel().SetWatchPeriod(50ms);
        client.accel().StartWatch();
        EXPECT_TRUE(WaitUntil([&] {
            client.view().Pump();
            return !receiver.reported.empty();
        }, 10s));
        client.accel().StopWatch();
        ASSERT_FALSE(receiver.reported.empty());
        EXPECT_EQ(receiver.reported.front(), kNode);
    }));
}

}  // namespace
}  // namespace orvane
