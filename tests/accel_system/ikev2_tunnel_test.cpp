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
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "accel/protocols/ike_certificate.h"
#include "accel/protocols/protocol_open.h"
#include "accel/protocols/protocol_ras.h"
#include "account/login_proc.h"
#include "catalog/game_catalog.h"
#include "catalog/game_list_loader.h"
#include "core/event.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "platform/dial_backend.h"
#include "platform/dialer_strongswan.h"
#include "platform/files.h"
#include "platform/phonebook.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/remote_access.h"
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
using test::CommandLineWatch;
using test::Ip;
using test::RoutesOn;
using test::RunInNamespace;
using test::RunOk;
using test::WaitUntil;

constexpr const char* kNode = "10.202.0.2";
constexpr const char* kGameServer = "10.99.0.5";
constexpr const char* kUser = "13800000001";
constexpr const char* kPassword = "test1234";
constexpr int kGame = 1001;
constexpr int kArea = 2001;
constexpr int kModeIke = static_cast<int>(AccelMode::kIkev2);
constexpr const char* kCharon = "/usr/lib/ipsec/charon";
constexpr const char* kSwanctl = "/usr/sbin/swanctl";

// Devices whose alias is the dial entry's, as ip shows them.
std::string EntryDevice() {
    const std::string links = Ip({"-o", "link", "show"});
    std::size_t at = links.find("alias pellix_jsq");
    if (at == std::string::npos) return {};
    const std::size_t line = links.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    // "<index>: <name>: <...>"
    const std::size_t colon = links.find(": ", start);
    const std::size_t end = links.find(':', colon + 2);
    std::string name = links.substr(colon + 2, end - colon - 2);
    const std::size_t at_sign = name.find('@');
    return at_sign == std::string::npos ? name : name.substr(0, at_sign);
}

// The node: its namespace, the veth pair to the client, the certificates and
// a strongSwan responder. Made inside the client's namespace.
class IkeNode {
public:
    // accepted: the password the node's EAP secret holds for the user;
    // answering false: the node is there but nothing answers IKE.
    IkeNode(const std::string& user, const std::string& accepted, bool answering = true)
        : name_("orvike" + std::to_string(getpid())) {
        ok_ = MakeNamespace() && MakeCertificates() &&
              (!answering || (MakeSettings(user, accepted) && StartResponder()));
    }
    ~IkeNode() {
        if (responder_) {
            kill(*responder_, SIGTERM);
            WaitUntil([&] { return !platform::DescribeProcess(*responder_); }, 5s);
            kill(*responder_, SIGKILL);
        }
        platform::RunProgram({test::kIp, "netns", "del", name_}, nullptr, 10000);
    }
    bool ok() const { return ok_; }
    std::string authority() const { return folder_.File("ca.crt"); }
    std::string Log() const { return folder_.Read("charon.log"); }
    const std::string& name() const { return name_; }

private:
    bool MakeNamespace() {
        const std::string ns = name_;
        return RunOk({test::kIp, "netns", "add", ns}) &&
               RunOk({test::kIp, "link", "add", "orvc1", "type", "veth", "peer", "name", "orvn1",
                      "netns", ns}) &&
               RunOk({test::kIp, "addr", "add", "10.202.0.1/24", "dev", "orvc1"}) &&
               RunOk({test::kIp, "link", "set", "orvc1", "up"}) &&
               RunOk({test::kIp, "-n", ns, "addr", "add", "10.202.0.2/24", "dev", "orvn1"}) &&
               RunOk({test::kIp, "-n", ns, "link", "set", "orvn1", "up"}) &&
               RunOk({test::kIp, "-n", ns, "link", "set", "lo", "up"}) &&
               RunOk({test::kIp, "-n", ns, "addr", "add", std::string(kGameServer) + "/32", "dev",
                      "lo"});
    }
    bool MakeCertificates() {
        const std::string d = folder_.path() + "/";
        // The folders swanctl looks through, so it has nothing to complain of.
        for (const char* sub : {"x509", "private", "x509ca", "x509ocsp", "x509aa", "x509ac",
                                "x509crl", "pubkey", "rsa", "ecdsa", "bliss", "pkcs8", "pkcs12"}) {
            std::filesystem::create_directories(d + sub);
        }
        folder_.Write("server.ext",
                      "basicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyAgreement\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:" + std::string(kNode) + "\n");
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> ca = {"openssl", "req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(), {"-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj",
                             "/CN=orvane test gateway authority"});
        std::vector<std::string> request = {"openssl", "req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", d + "private/server.key", "-out",
                                       d + "server.csr", "-subj", std::string("/CN=") + kNode});
        return RunOk(ca) && RunOk(request) &&
               RunOk({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt",
                      "-CAkey", d + "ca.key", "-CAcreateserial", "-out", d + "x509/server.crt",
                      "-days", "2", "-extfile", d + "server.ext"});
    }
    bool MakeSettings(const std::string& user, const std::string& accepted) {
        const std::string d = folder_.path() + "/";
        folder_.Write("strongswan.conf",
                      "charon {\n"
                      "    load_modular = no\n"
                      "    load = random nonce openssl pem pkcs1 pkcs8 x509 constraints kdf pubkey "
                      "kernel-libipsec kernel-netlink socket-default vici eap-identity "
                      "eap-mschapv2 attr\n"
                      "    filelog {\n"
                      "        stderr {\n"
                      "            default = 1\n"
                      "        }\n"
                      "    }\n"
                      "    plugins {\n"
                      "        vici {\n"
                      "            socket = unix://" + d + "node.vici\n"
                      "        }\n"
                      "    }\n"
                      "}\n"
                      "swanctl {\n"
                      "    socket = unix://" + d + "node.vici\n"
                      "}\n");
        folder_.Write("swanctl.conf",
                      "connections {\n"
                      "    gateway {\n"
                      "        version = 2\n"
                      "        pools = clients\n"
                      "        encap = yes\n"
                      "        send_certreq = no\n"
                      "        local {\n"
                      "            auth = pubkey\n"
                      "            certs = server.crt\n"
                      "            id = " + std::string(kNode) + "\n"
                      "        }\n"
                      "        remote {\n"
                      "            auth = eap-mschapv2\n"
                      "            eap_id = %any\n"
                      "        }\n"
                      "        children {\n"
                      "            gateway {\n"
                      "                local_ts = 0.0.0.0/0\n"
                      "            }\n"
                      "        }\n"
                      "    }\n"
                      "}\n"
                      "pools {\n"
                      "    clients {\n"
                      "        addrs = 10.9.0.0/24\n"
                      "    }\n"
                      "}\n"
                      "secrets {\n"
                      "    eap-account {\n"
                      "        id = " + user + "\n"
                      "        secret = \"" + accepted + "\"\n"
                      "    }\n"
                      "}\n");
        return chmod(folder_.File("swanctl.conf").c_str(), 0600) == 0;
    }
    bool StartResponder() {
        const std::string d = folder_.path() + "/";
        const int log = open((d + "charon.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (log < 0) return false;
        platform::StartOptions options;
        options.output_fd = log;
        // ip netns exec gives the node a mount namespace of its own; a tmpfs
        // on its /run keeps this charon's PID file away from the client's.
        responder_ = platform::StartProgram(
            {test::kIp, "netns", "exec", name_, "/bin/sh", "-c",
             "mount -t tmpfs orvike /run && exec env STRONGSWAN_CONF=" + d + "strongswan.conf " +
                 kCharon},
            options);
        close(log);
        if (!responder_ ||
            !WaitUntil([&] { return std::filesystem::exists(d + "node.vici"); }, 20s)) {
            return false;
        }
        std::string output;
        const bool loaded = RunOk({"/usr/bin/env", "STRONGSWAN_CONF=" + d + "strongswan.conf",
                                   "SWANCTL_DIR=" + folder_.path(), kSwanctl, "--load-all",
                                   "--file", d + "swanctl.conf"},
                                  &output);
        EXPECT_TRUE(loaded) << output;
        return loaded;
    }

    std::string name_;
    test::TempFolder folder_;
    std::optional<pid_t> responder_;
    bool ok_ = false;
};

// The sub-codes of the engine's results (event 9), in order.
class ResultReceiver : public EventReceiver {
public:
    ResultReceiver() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kAccelResult, &ResultReceiver::OnResult);
    }
    void OnResult(Event_Zq* event) { sub_codes.push_back(event->argument); }
    std::vector<int> sub_codes;  // user-interface thread
};

// The client's side: settings, the stand-in service, the signed-in member,
// the catalogue's game and area, the system dialer with the strongSwan
// backend, and the engine with the IKEv2 mode.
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

        // The phonebook template as the program ships it.
        std::filesystem::create_directories(program_.File("resources/PBK"));
        std::filesystem::copy_file(
            std::string(ORVANE_FIXTURES_DIR) + "/../../res/resources/PBK/102",
            program_.File("resources/PBK/102"));
        platform::SetRemoteAccessDialer(nullptr);
        platform::SetDialerSettings({IkeConfigFolder(program_.path()), runtime_.path()});
        platform::SystemDialerInstance().SetBackend(
            platform::kVpnStrategyIkev2, std::make_unique<platform::StrongSwanDialBackend>());

        nodes_.SetCurrentAreaSource(CurrentGameArea);
        nodes_.SetSelectedIp(kNode);
        accel_ = std::make_unique<AccelController>(nodes_);
        accel_->Prepare(program_.path());
        accel_->SetSignedInCheck([] { return true; });
        // The engine starts in the OpenVPN mode; the user switches to mode 1.
        ProtocolOpen::Options open_options;
        open_options.program_folder = program_.path();
        open_options.runtime_folder = runtime_.path();
        accel_->SetProtocol(std::make_unique<ProtocolOpen>(nodes_, std::move(open_options)));
        auto protocol = std::make_unique<ProxyIKE>(program_.path(), nodes_);
        protocol_ = protocol.get();
        accel_->SetProtocol(std::move(protocol));
        EXPECT_EQ(accel_->SetMode(kModeIke), 0);
        nodes_.SetSelectedIp(kNode);
        ok_ = !tunnel_account_.empty() && accel_->current_mode() == kModeIke;
    }
    ~Client() {
        accel_->StopForShutdown();
        accel_.reset();
        WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 40s);
        view_.Pump();
        platform::SystemDialerInstance().SetBackend(platform::kVpnStrategyIkev2, nullptr);
        platform::SetDialerSettings({});
        if (service_) service_->Stop();
        EventRegistry::Instance().Clear();
        SetLogFolder("");
    }
    bool ok() const { return ok_; }

    // The gateways' authority as the program's certificate resource.
    void TrustGateways(const std::string& authority) {
        std::filesystem::create_directories(program_.File("resources/cert"));
        std::filesystem::copy_file(authority, program_.File("resources/cert/110"));
    }
    // Waits until the engine leaves the starting state.
    AccelState StartAndWait(std::chrono::milliseconds limit) {
        EXPECT_EQ(accel_->Start(), 0);
        WaitUntil(
            [&] {
                view_.Pump();
                return accel_->GetState() != AccelState::kStarting;
            },
            limit);
        return accel_->GetState();
    }

    AccelController& accel() { return *accel_; }
    ProxyIKE& protocol() { return *protocol_; }
    NodeStore& nodes() { return nodes_; }
    test::RecordingView& view() { return view_; }
    const std::string& tunnel_account() const { return tunnel_account_; }
    std::string Log() { return program_.Read("client.log"); }
    std::string CharonLog() { return runtime_.Read("strongswan/charon.log"); }
    std::string PrivateFolder() { return runtime_.File("strongswan"); }

private:
    test::TempFolder program_;
    test::TempFolder runtime_;
    test::RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
    NodeStore nodes_;
    std::unique_ptr<AccelController> accel_;
    ProxyIKE* protocol_ = nullptr;
    std::string tunnel_account_;
    bool ok_ = false;
};

bool StrongSwanInstalled() {
    return platform::StrongSwanDialBackend().CheckSoftware() == platform::kRasOk &&
           access(kSwanctl, X_OK) == 0;
}

#define ORVANE_SKIP_WITHOUT_STRONGSWAN()                                                      \
    if (!StrongSwanInstalled())                                                              \
    GTEST_SKIP() << "needs strongSwan (Debian packages strongswan-charon, strongswan-swanctl, " \
                    "libstrongswan-standard-plugins, libcharon-extra-plugins, "              \
                    "libcharon-extauth-plugins) and /dev/net/tun"

// charon processes in the client's network namespace.
int ClientCharons() {
    const ino_t ours = test::NetworkNamespaceOf("/proc/self/ns/net");
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        if (test::NetworkNamespaceOf(entry.path().string() + "/ns/net") != ours) continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe == kCharon) ++count;
    }
    return count;
}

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
        IkeNode node(client.tunnel_account(), kPassword);
        ASSERT_TRUE(node.ok()) << node.Log();
        client.TrustGateways(node.authority());
        CommandLineWatch watch({kPassword, client.tunnel_account()}, node.name());
        ResultReceiver results;

        ASSERT_EQ(client.StartAndWait(40s), AccelState::kConnected)
            << client.Log() << "\n--- charon ---\n" << client.CharonLog() << "\n--- node ---\n"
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
        std::string ping;
        EXPECT_TRUE(RunOk({"ping", "-c", "2", "-W", "3", kGameServer}, &ping)) << ping;
        EXPECT_NE(ping.find("2 received"), std::string::npos) << ping;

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
        client.view().Pump();
        ASSERT_FALSE(results.sub_codes.empty());
        EXPECT_EQ(results.sub_codes.back(), kProxyStopped) << testing::PrintToString(results.sub_codes);
        EXPECT_EQ(std::count(results.sub_codes.begin(), results.sub_codes.end(), kProxyFailed), 0);
        EXPECT_FALSE(platform::InterfaceExists(device));
        ExpectNothingLeft(client);

        EXPECT_GT(watch.rounds(), 10);
        EXPECT_TRUE(watch.Seen().empty()) << watch.Seen().front();
    }));
}

TEST(Ikev2TunnelTest, WrongPasswordEndsWithTheBackendsTextAndASecondDialWorks) {
    ORVANE_SKIP_WITHOUT_STRONGSWAN();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        Client client;
        ASSERT_TRUE(client.ok());
        {
            IkeNode node(client.tunnel_account(), "another password");
            ASSERT_TRUE(node.ok()) << node.Log();
            client.TrustGateways(node.authority());

            EXPECT_EQ(client.StartAndWait(40s), AccelState::kIdle);
            const std::string refused = platform::RasErrorText(platform::kRasErrorAuthenticationFailure);
            EXPECT_NE(client.Log().find(refused), std::string::npos)
                << client.Log() << "\n--- node ---\n" << node.Log();
            EXPECT_TRUE(client.nodes().IsBlackListed(kNode));
            EXPECT_TRUE(WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 10s));
            ExpectNothingLeft(client);
        }
        // The same node with the right secret: the next dial comes up.
        std::filesystem::remove(client.protocol().program_folder() + "/resources/cert/110");
        IkeNode node(client.tunnel_account(), kPassword);
        ASSERT_TRUE(node.ok()) << node.Log();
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
        IkeNode node(client.tunnel_account(), kPassword, /*answering=*/false);
        ASSERT_TRUE(node.ok());
        client.TrustGateways(node.authority());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.StartAndWait(60s), AccelState::kIdle);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
        EXPECT_NE(client.Log().find(ProtocolRas::kTimeoutText), std::string::npos) << client.Log();
        EXPECT_TRUE(WaitUntil([] { return ProtocolRas::DialThreadsRunning() == 0; }, 15s));
        ExpectNothingLeft(client);
    }));
}

}  // namespace
}  // namespace orvane
