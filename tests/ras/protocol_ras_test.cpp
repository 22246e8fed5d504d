// The remote-access tunnels against a scripted dialer: the phonebook, the
// node that is dialled, every outcome of a dial, the hang-ups left behind,
// and the echo and traffic ticks of a connected tunnel.
#include "accel/protocols/protocol_ras.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "core/log.h"
#include "core/temp_folder.h"
#include "platform/dial_backend.h"
#include "platform/text.h"
#include "support/recording_notifier.h"
#include "support/recording_view.h"
#include "support/scripted_dialer.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using test::RecordingNotifier;
using test::ScriptedDialer;

// This short wait makes an unanswered dial time out quickly. Tests that need longer set their own
// wait, and TearDown restores kDialWait.
constexpr milliseconds kShortDialWait{300};

// Phonebook templates are read from the source tree by resource id.
std::string TemplatePath(int id) {
    return std::string(ORVANE_FIXTURES_DIR) + "/../../res/resources/PBK/" + std::to_string(id);
}

// A missing file gives an empty string, which the phonebook test guards against with ASSERT_FALSE.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- fixture: a program folder with the templates, a scripted dialer --------------

class RasTest : public ::testing::Test {
  protected:
    // The three phonebook templates are copied into resources/PBK of the program folder. No
    // certificate resource is copied, which the IKE install test relies on.
    void SetUp() override {
        SetLogFolder(folder_.path());
        std::filesystem::create_directories(folder_.File("resources/PBK"));
        for (int id : {102, 104, 106}) {
            std::filesystem::copy_file(TemplatePath(id),
                                       folder_.File("resources/PBK/" + std::to_string(id)));
        }
        ProtocolRas::SetDialWait(kShortDialWait);
    }
    void TearDown() override {
        // Nothing may be left waiting for a dial of this test.
        if (!protocols_.empty()) protocols_.front()->Abort();
        // The count of dial threads is static across all objects, so a thread left running would
        // reach into the next test.
        EXPECT_TRUE(WaitForDialThreads());
        // The static dial wait is restored so a shortened or lengthened wait does not carry into
        // later tests.
        ProtocolRas::SetDialWait(ProtocolRas::kDialWait);
        view_.Pump();
        SetLogFolder("");
    }

    // A protocol of the type whose routes succeed when routes_ok_ says so.
    ProtocolRas& Make(int type, ProtocolRas::Options options = {}) {
        if (!options.setup_routes) {
            // The route callback runs on a dial thread, so it records the node under mutex_ and
            // returns routes_ok_. It captures this, so TearDown must see every dial thread end
            // first.
            options.setup_routes = [this](const std::string& node) {
                std::lock_guard lock(mutex_);
                route_nodes_.push_back(node);
                return routes_ok_;
            };
        }
        std::unique_ptr<ProtocolRas> protocol;
        if (type == 1) {
            protocol = std::make_unique<ProxyIKE>(folder_.path(), nodes_, std::move(options));
        } else if (type == 2) {
            protocol = std::make_unique<ProxyPPTP>(folder_.path(), nodes_, std::move(options));
        } else {
            protocol =
                std::make_unique<ProtocolRas>(type, folder_.path(), nodes_, std::move(options));
        }
        protocol->SetNotifier(notes_.Callback());
        protocols_.push_back(std::move(protocol));
        return *protocols_.back();
    }

    // Polls the static thread count every 5 ms until the deadline. It returns false on time-out,
    // so a test fails instead of hanging.
    static bool WaitForDialThreads(milliseconds wait = milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (ProtocolRas::DialThreadsRunning() > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    std::vector<std::string> RouteNodes() {
        std::lock_guard lock(mutex_);
        return route_nodes_;
    }
    // These are the connections the scripted dialer still holds after any hang-ups.
    std::vector<platform::RasConnectionInfo> Connections() { return dialer_.EnumConnections(); }

    // Declared first: dialer threads log through the view until they end.
    test::RecordingView view_;
    test::TempFolder folder_;
    RecordingNotifier notes_;
    NodeStore nodes_;
    ScriptedDialer dialer_;
    std::vector<std::unique_ptr<ProtocolRas>> protocols_;
    // mutex_ guards route_nodes_, which dial threads append to through the route callback.
    std::mutex mutex_;
    std::vector<std::string> route_nodes_;
    // routes_ok_ is set before Connect and returned by the route callback.
    bool routes_ok_ = true;
};

// --- outcomes of a dial ---------------------------------------------------------

TEST_F(RasTest, NoAnswerTimesOutAndLeavesNoConnection) {
    // With nothing scripted, the dialer never answers, so the dial waits kShortDialWait and the
    // result after 0 is 3, the node-failed result.
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyNodeFailed).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 3}));
    EXPECT_EQ(notes_.MessageOf(3), "链接超时！");
    const auto dials = dialer_.Dials();
    ASSERT_EQ(dials.size(), 1u);
    // Only the timed-out dial's own connection is hung up.
    EXPECT_EQ(dialer_.HangUps(), (std::vector<platform::RasConnection>{dials[0].connection}));
    EXPECT_TRUE(Connections().empty());
    // No connection was made, so routes were never set up.
    EXPECT_TRUE(RouteNodes().empty());
}

TEST_F(RasTest, WrongCredentialsReportTheDialersText) {
    // The dialer's text for the error code reaches the notifier unchanged. The script gives state
    // 0, then state 5, then the error.
    dialer_.SetErrorText(platform::kRasErrorAuthenticationFailure, "账号或密码错误 (691)");
    dialer_.Script({ScriptedDialer::State(0), ScriptedDialer::State(5),
                    ScriptedDialer::Error(platform::kRasErrorAuthenticationFailure)});
    // The long wait means the time check below shows that the error, not the time-out, ended the
    // wait.
    ProtocolRas::SetDialWait(milliseconds(5000));
    ProtocolRas& ras = Make(2);
    const auto started = std::chrono::steady_clock::now();
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"wrong");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyNodeFailed).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    // The error ends the wait; it does not run into the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(4000));
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 3}));
    EXPECT_EQ(notes_.MessageOf(3), "账号或密码错误 (691)");
    EXPECT_TRUE(Connections().empty());
    const std::string log = Log();
    // States 0 and 5 are logged with their texts from the state table below.
    EXPECT_NE(log.find("to open the port !"), std::string::npos);
    EXPECT_NE(log.find("Validating username and password !"), std::string::npos);
}

TEST_F(RasTest, ConnectedTunnelThatDropsEnds) {
    // The tunnel connects after 20 ms and drops after 200 ms, giving results 0, 4 for connected
    // and 6 for ended. Routes are set up once, for the dialled node.
    dialer_.Script({ScriptedDialer::State(0), ScriptedDialer::Connected(milliseconds(20)),
                    ScriptedDialer::Drop(milliseconds(200))});
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyConnected).has_value());
    EXPECT_EQ(RouteNodes(), (std::vector<std::string>{"10.20.30.40"}));
    ASSERT_TRUE(notes_.WaitForResult(kNotifyEnded).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 4, 6}));
    EXPECT_FALSE(ras.IsConnected());
    EXPECT_NE(Log().find("Connection success！"), std::string::npos);
}

TEST_F(RasTest, UserHangUpEndsAConnectedTunnel) {
    dialer_.Script({ScriptedDialer::Connected()});
    ProtocolRas& ras = Make(1);
    EXPECT_FALSE(ras.Disconnect());  // nothing dialled yet
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyConnected).has_value());
    EXPECT_TRUE(ras.IsConnected());
    // Waiting until the dialer watches for disconnection means the hang-up is seen through that
    // watch and turns into the ended result.
    ASSERT_TRUE(dialer_.WaitForDisconnectWatch());
    EXPECT_TRUE(ras.Disconnect());
    ASSERT_TRUE(notes_.WaitForResult(kNotifyEnded).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 4, 6}));
    EXPECT_FALSE(ras.IsConnected());
    EXPECT_FALSE(ras.Disconnect());  // already gone
}

// The dial connects, but route setup fails. The result is 2 with its text, and the connection is
// hung up.
TEST_F(RasTest, RouteFailureHangsUp) {
    routes_ok_ = false;
    dialer_.Script({ScriptedDialer::Connected()});
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyFailed).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 2}));
    EXPECT_EQ(notes_.MessageOf(2), "获取路由表信息失败！");
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(dialer_.HangUps().size(), 1u);
}

TEST_F(RasTest, RefusedDialAbortsAndReportsTheTextSilently) {
    // A connection of the entry left from an earlier run, and one of another
    // program: only the product's own entry is hung up.
    dialer_.Script({});
    // One empty script per dial, so neither the earlier dial nor the foreign one is ever answered.
    dialer_.Script({});
    // The 5 s wait keeps the earlier dial waiting while the rest of the test runs.
    ProtocolRas::SetDialWait(milliseconds(5000));
    ProtocolRas& earlier = Make(2);
    earlier.Connect(u"10.0.0.1", 0, u"u", u"p");
    ASSERT_TRUE(dialer_.WaitForDials(1));
    // A dial under another entry name, made straight on the dialer, stands in for another
    // program's connection. A return of 0 means it was started.
    platform::RasDialParams other{"someone_elses_vpn", "10.0.0.2", "x", "y"};
    platform::RasConnection foreign = 0;
    ASSERT_EQ(dialer_.Dial(
                  folder_.File("none.pbk"), other, [](auto, auto, auto) {}, &foreign),
              0u);
    ASSERT_EQ(Connections().size(), 2u);

    // A long text is kept to 256 bytes, whole characters only.
    std::string long_text;
    // Each of these characters is 3 bytes in UTF-8, so the text is 300 bytes. The 255 bytes kept
    // are exactly 85 whole characters.
    for (int i = 0; i < 100; ++i) long_text += "错";
    dialer_.SetErrorText(platform::kRasErrorSoftwareMissing, long_text);
    // The next dial is refused at once with this code, which leads to the silent failure and an
    // abort.
    dialer_.RefuseNextDial(platform::kRasErrorSoftwareMissing);
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyFailedSilent).has_value());
    ASSERT_TRUE(WaitForDialThreads());  // the earlier dial was woken by the abort too
    EXPECT_EQ(notes_.MessageOf(1), long_text.substr(0, 255));

    // The abort hung up the earlier entry's connection, and only the foreign one remains.
    const auto left = Connections();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].connection, foreign);
}

TEST_F(RasTest, AbortWakesAWaitingDial) {
    // The 20 s wait means finishing within 10 s shows that Abort woke the dial rather than the
    // time-out ending it.
    ProtocolRas::SetDialWait(milliseconds(20000));
    ProtocolRas& ras = Make(2);
    const auto started = std::chrono::steady_clock::now();
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(dialer_.WaitForDials(1));
    ras.Abort();
    ASSERT_TRUE(notes_.WaitForResult(kNotifyNodeFailed).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(10000));
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(Connections().empty());
}

TEST_F(RasTest, AbortEndsAConnectedTunnel) {
    // Abort on a connected tunnel ends it through the same results as a hang-up: 0, 4, 6.
    dialer_.Script({ScriptedDialer::Connected()});
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    ASSERT_TRUE(notes_.WaitForResult(kNotifyConnected).has_value());
    ras.Abort();
    ASSERT_TRUE(notes_.WaitForResult(kNotifyEnded).has_value());
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 4, 6}));
    EXPECT_TRUE(Connections().empty());
}

TEST_F(RasTest, DialThreadOutlivesItsObject) {
    // The connection answers after about 150 ms, by which time the object has already been
    // destroyed.
    dialer_.Script(
        {ScriptedDialer::State(0, milliseconds(100)), ScriptedDialer::Connected(milliseconds(50))});
    {
        // The options are given in order: route setup that always succeeds, and the other three
        // left empty.
        ProtocolRas ras(2, folder_.path(), nodes_,
                        {[](const std::string&) { return true; }, {}, {}, {}});
        ras.SetNotifier(notes_.Callback());
        ras.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    }
    ASSERT_TRUE(notes_.WaitForResult(kNotifyConnected).has_value());
    ASSERT_TRUE(dialer_.WaitForDisconnectWatch());
    // Dropping the connection through the dialer shows that the watch, running without its object,
    // still reports the end.
    dialer_.DropConnection(dialer_.Dials().at(0).connection);
    ASSERT_TRUE(notes_.WaitForResult(kNotifyEnded).has_value());
    EXPECT_EQ(notes_.results(), (std::vector<int>{0, 4, 6}));
}

// --- the node --------------------------------------------------------------------

struct NodeCase {
    const char* name;
    std::vector<std::string> listed;
    std::vector<std::string> candidates;
    std::string dialled;
    // passed_over also covers candidates that are unusable without being listed, such as "1.2.3"
    // and "".
    std::vector<std::string> passed_over;  // printed "is in black list" in order
};

class RasNodeTest : public RasTest, public ::testing::WithParamInterface<NodeCase> {};

// A blacklisted address gives way to the first candidate that is neither listed nor malformed.
// Each candidate passed over is printed, and when none is usable the given address is dialled
// anyway.
TEST_P(RasNodeTest, BlackListedNodeGivesWayToTheFirstUsableCandidate) {
    const NodeCase& c = GetParam();
    for (const auto& ip : c.listed) nodes_.AddToBlackList(ip);
    for (const auto& ip : c.candidates) nodes_.AddCandidate(ZoneNode{ip, "zone", 500, 88});
    ProtocolRas& ras = Make(2);
    ::testing::internal::CaptureStdout();
    ras.Connect(u"10.0.0.1", 0, u"u", u"p");
    const std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(dialer_.WaitForDials(1));
    EXPECT_EQ(dialer_.Dials()[0].params.phone_number, c.dialled);
    std::string expected;
    for (const auto& ip : c.passed_over) expected += ip + "  is in black list ! \n";
    EXPECT_EQ(console, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RasNodeTest,
    ::testing::Values(NodeCase{"NotListed", {}, {"10.0.0.9"}, "10.0.0.1", {}},
                      NodeCase{"ListedWithoutCandidates", {"10.0.0.1"}, {}, "10.0.0.1", {}},
                      NodeCase{"ListedCandidatesUnusable",
                               {"10.0.0.1", "10.0.0.2"},
                               {"10.0.0.2", "1.2.3", ""},
                               "10.0.0.1",
                               {"10.0.0.2", "1.2.3", ""}},
                      NodeCase{"FirstUsableCandidate",
                               {"10.0.0.1", "10.0.0.2"},
                               {"10.0.0.2", "1.2.3", "10.0.0.3", "10.0.0.4"},
                               "10.0.0.3",
                               {"10.0.0.2", "1.2.3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, AddressTooShortIsNoNode) {
    ProtocolRas& ras = Make(2);
    // Both addresses are rejected inside Connect with result 2 and its text. No dial thread is
    // started and no dial is made.
    for (const std::u16string ip : {u"", u"1.2"}) ras.Connect(ip, 0, u"u", u"p");
    EXPECT_EQ(notes_.results(), (std::vector<int>{2, 2}));
    EXPECT_EQ(notes_.MessageOf(2), "获取加速节点信息出错 !");
    EXPECT_EQ(ProtocolRas::DialThreadsRunning(), 0);
    EXPECT_TRUE(dialer_.Dials().empty());
}

// --- the phonebook -----------------------------------------------------------------

struct PhonebookCase {
    const char* name;
    int type;
    int resource;
    const char* section;
    const char* strategy;
};

class RasPhonebookTest : public RasTest, public ::testing::WithParamInterface<PhonebookCase> {};

TEST_P(RasPhonebookTest, TemplateIsWrittenByteForByteAndDialled) {
    const PhonebookCase& c = GetParam();
    const std::string expected = ReadFile(TemplatePath(c.resource));
    ASSERT_FALSE(expected.empty());
    // The template is the remote-access entry of its mode.
    EXPECT_EQ(expected.rfind(std::string(c.section) + "\r\n", 0), 0u);
    EXPECT_NE(expected.find(std::string("\r\nVpnStrategy=") + c.strategy + "\r\n"),
              std::string::npos);
    // An older, larger file already sits at proxy.dll. The byte-for-byte check below shows it is
    // overwritten to the template's exact length.
    folder_.Write("proxy.dll", std::string(10000, 'x'));  // an older, larger file

    ProtocolRas& ras = Make(c.type);
    ras.Connect(u"10.20.30.40", 0, u"vip_user", u"密码");
    ASSERT_TRUE(dialer_.WaitForDials(1));
    EXPECT_EQ(folder_.Read("proxy.dll"), expected);
    const auto dial = dialer_.Dials()[0];
    EXPECT_EQ(dial.phonebook_path, folder_.File("proxy.dll"));
    EXPECT_EQ(dial.phonebook, expected);
    // The entry of the template is dialled: "pellix_jsq", or the L2TP one.
    EXPECT_EQ("[" + dial.params.entry + "]", c.section);
    EXPECT_EQ(dial.params.phone_number, "10.20.30.40");
    EXPECT_EQ(dial.params.user, "vip_user");
    // The UTF-16 password reaches the dialer as UTF-8.
    EXPECT_EQ(dial.params.password, "密码");
}

TEST_F(RasTest, L2tpThroughTheSystemDialerIsRefusedAsNotOffered) {
    // The remote-access dialer is restored before the ASSERT, so an early return never leaves the
    // destroyed local system dialer registered.
    platform::SystemDialer system;  // the real dispatch, with no backends at all
    platform::SetRemoteAccessDialer(&system);
    ProtocolRas& l2tp = Make(3);
    l2tp.Connect(u"10.20.30.40", 0, u"vip_user", u"secret");
    const auto refused = notes_.WaitForResult(kNotifyFailedSilent);
    platform::SetRemoteAccessDialer(&dialer_);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, std::optional<std::string>("L2TP connections are not offered."));
}

// Type 1 uses template 102, type 2 uses 106, and type 3 uses 104, each with its own section and
// strategy value.
INSTANTIATE_TEST_SUITE_P(Types, RasPhonebookTest,
                         ::testing::Values(PhonebookCase{"Ikev2", 1, 102, "[pellix_jsq]", "7"},
                                           PhonebookCase{"Pptp", 2, 106, "[pellix_jsq]", "1"},
                                           PhonebookCase{"L2tp", 3, 104, "[l2tp_connect]", "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, PhonebookThatCannotBeWrittenFailsSilently) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // The phonebook cannot be written in two ways: the template is missing, or a folder sits where
    // proxy.dll goes.
    const Case cases[] = {
        {"missing resource", [&] { std::filesystem::remove(folder_.File("resources/PBK/106")); }},
        {"folder in the way",
         [&] { std::filesystem::create_directory(folder_.File("proxy.dll")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.Clear();
        // Each case first removes proxy.dll, with remove_all because the second case makes it a
        // folder, and restores the template, so only that case's damage applies.
        std::filesystem::remove_all(folder_.File("proxy.dll"));
        std::filesystem::copy_file(TemplatePath(106), folder_.File("resources/PBK/106"),
                                   std::filesystem::copy_options::overwrite_existing);
        c.spoil();
        ProtocolRas& ras = Make(2);
        ras.Connect(u"10.20.30.40", 0, u"u", u"p");
        ASSERT_TRUE(notes_.WaitForResult(kNotifyFailedSilent).has_value());
        ASSERT_TRUE(WaitForDialThreads());
        // The failure comes before any dial: result 1 follows 0, and the dialer sees nothing.
        EXPECT_EQ(notes_.results(), (std::vector<int>{0, 1}));
        EXPECT_EQ(notes_.MessageOf(1), "Create PBK error");
        EXPECT_TRUE(dialer_.Dials().empty());
    }
}

TEST_F(RasTest, IkeInstallsTheCertificateBeforeItDials) {
    // No certificate resource in this folder: the installation fails and
    // the dial is made all the same.
    ProtocolRas& ike = Make(1);
    ike.Connect(u"10.20.30.40", 0, u"u", u"p");
    ASSERT_TRUE(dialer_.WaitForDials(1));
    const std::string log = Log();
    // The install is logged, and its failure is logged after it, but the IKE dial still goes ahead
    // with template 102.
    const auto install = log.find("Install IKEV2 certificate");
    ASSERT_NE(install, std::string::npos);
    EXPECT_NE(log.find("Failed to install IKEV2 certificate", install), std::string::npos);
    EXPECT_EQ(dialer_.Dials()[0].phonebook, ReadFile(TemplatePath(102)));

    ASSERT_TRUE(WaitForDialThreads());
    // The log is emptied so the check below sees only the PPTP dial's lines, which must not
    // mention IKEV2.
    folder_.Write("client.log", "");
    Make(2).Connect(u"10.20.30.40", 0, u"u", u"p");
    ASSERT_TRUE(dialer_.WaitForDials(2));
    EXPECT_EQ(Log().find("IKEV2"), std::string::npos);
}

// --- the dial's states ----------------------------------------------------------

struct StateCase {
    uint32_t state;
    const char* text;
};

class RasStateTest : public RasTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RasStateTest, EachStateIsLogged) {
    const StateCase& c = GetParam();
    // StateText is checked directly, then the same text must appear in the log when the state
    // comes through the dialer's callback.
    EXPECT_EQ(ProtocolRas::StateText(c.state), c.text);
    // Through the dialer's callback: the state, then an error ends the dial.
    dialer_.Script({ScriptedDialer::State(c.state),
                    ScriptedDialer::Error(platform::kRasErrorRemoteDisconnection)});
    ProtocolRas& ras = Make(2);
    ras.Connect(u"10.20.30.40", 0, u"u", u"p");
    ASSERT_TRUE(WaitForDialThreads());
    EXPECT_NE(Log().find(std::string(": ") + c.text + "\n"), std::string::npos) << Log();
}

// States 0 to 23 each have their own text. 24 and 4096 fall through to "Unknown Status = n", while
// 8192 and 8193 have texts of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, RasStateTest,
    ::testing::Values(
        StateCase{0, "to open the port !"}, StateCase{1, "port open success !"},
        StateCase{2, "Connecting device !"}, StateCase{3, "Device is connected !"},
        StateCase{4, "All Devices is connected !"},
        StateCase{5, "Validating username and password !"},
        StateCase{6, "User authentication notification !"},
        StateCase{7, "Verify user name and password again."},
        StateCase{8, "Recycling verification !"}, StateCase{9, "Change password request !"},
        StateCase{10, "Start connection state !"}, StateCase{11, "Calculating connection speed !"},
        StateCase{12, "Notification reply !"}, StateCase{13, "Request for notification again !"},
        StateCase{14, "Notification completion !"},
        StateCase{15, "Recycling information is being prepared."},
        StateCase{16, "Waiting for device reset."}, StateCase{17, "Wait for return."},
        StateCase{18, "Send successfully !"}, StateCase{19, "Ready to start validation !"},
        StateCase{20, "Return completed !"}, StateCase{21, "Registered Internet !"},
        StateCase{22, "Subentry connected！"}, StateCase{23, "Subentry disconnected！"},
        StateCase{24, "Unknown Status = 24"}, StateCase{4096, "Unknown Status = 4096"},
        StateCase{8192, "Connection success！"}, StateCase{8193, "Disconnecting...！"}),
    [](const auto& info) { return std::to_string(info.param.state); });

// --- ticks of a connected tunnel ----------------------------------------------

struct TickSink : EventReceiver {
    // The sink registers for the three tick events under kMainProcOwner.
    TickSink() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kTunnelDelay, &TickSink::OnDelay);
        Bind(EventId::kBadNode, &TickSink::OnBadNode);
        Bind(EventId::kTraffic, &TickSink::OnTraffic);
    }
    void OnDelay(Event_Zq* e) { delays.push_back({e->argument, e->text}); }
    // Stores how many delays had arrived when the node was reported; the echo test reads this as
    // the tick index.
    void OnBadNode(Event_Zq* e) { bad.push_back({static_cast<int>(delays.size()), e->text}); }
    void OnTraffic(Event_Zq* e) {
        // traffic keeps the raw values carried by the event, and shown keeps what ReadTraffic
        // makes of the same event. For the third traffic tick the two differ.
        traffic.push_back({e->data[0].asInt64(), e->data[1].asInt64()});
        int64_t sent = 0, received = 0;
        ReadTraffic(*e, sent, received);
        shown.push_back({sent, received});
    }
    std::vector<std::pair<int, std::string>> delays;
    std::vector<std::pair<int, std::string>> bad;  // (tick index, node)
    std::vector<std::pair<int64_t, int64_t>> traffic;
    std::vector<std::pair<int64_t, int64_t>> shown;
};

class RasTickTest : public RasTest {
  protected:
    // The registry is cleared and the sink made before the base SetUp, so the sink is the only
    // receiver. The registry is cleared again after teardown, before the sink is destroyed with
    // the fixture.
    void SetUp() override {
        EventRegistry::Instance().Clear();
        sink_ = std::make_unique<TickSink>();
        RasTest::SetUp();
    }
    void TearDown() override {
        RasTest::TearDown();
        EventRegistry::Instance().Clear();
    }
    std::unique_ptr<TickSink> sink_;
};

// Each Measure call takes the next entry of a queue shared by every meter the factory makes;
// nullopt stands for a silent tick. The echo test supplies one entry per tick.
class ScriptedMeter : public EchoMeter {
  public:
    explicit ScriptedMeter(std::shared_ptr<std::deque<std::optional<int32_t>>> script)
        : script_(std::move(script)) {}
    std::optional<int32_t> Measure(const std::string&) override {
        std::optional<int32_t> next = script_->front();
        script_->pop_front();
        return next;
    }

  private:
    std::shared_ptr<std::deque<std::optional<int32_t>>> script_;
};

TEST_F(RasTickTest, EchoTicksMeasureTheDialledNodeAndReportItWhenSilent) {
    auto script =
        std::make_shared<std::deque<std::optional<int32_t>>>(std::deque<std::optional<int32_t>>{
            31, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, 40});
    ProtocolRas::Options options;
    options.echo_meter = [script] { return std::make_unique<ScriptedMeter>(script); };
    nodes_.AddToBlackList("10.0.0.1");
    nodes_.AddCandidate(ZoneNode{"10.0.0.7", "zone", 0, 88});
    ProtocolRas& ras = Make(2, std::move(options));
    ras.Connect(u"10.0.0.1", 0, u"u", u"p");
    // No script is given, so the dial times out. The ticks that follow still measure the chosen
    // node.
    ASSERT_TRUE(WaitForDialThreads());
    for (int i = 0; i < 9; ++i) ras.TickLatency();
    view_.Pump();
    ASSERT_EQ(sink_->delays.size(), 9u);
    EXPECT_EQ(sink_->delays[0], (std::pair<int, std::string>{31, "10.0.0.7"}));
    // A silent tick is reported as a delay of 500.
    EXPECT_EQ(sink_->delays[1], (std::pair<int, std::string>{500, "10.0.0.7"}));
    EXPECT_EQ(sink_->delays[8], (std::pair<int, std::string>{40, "10.0.0.7"}));
    // The sixth and seventh silent ticks in a row report the node.
    EXPECT_EQ(sink_->bad,
              (std::vector<std::pair<int, std::string>>{{6, "10.0.0.7"}, {7, "10.0.0.7"}}));
}

TEST_F(RasTickTest, TrafficTicksPostTheDifferences) {
    int if_index = 7;
    // First tick: 1000 and 5000, measured from zero. Second tick: 1500 − 1000 = 500 and 5200 −
    // 5000 = 200. With no adapter, the third tick posts −1500 and −5200 without reading counters,
    // and the new tunnel's tick posts 300 and 400 whole.
    std::deque<platform::ByteCounters> counters = {{1000, 5000}, {1500, 5200}, {300, 400}};
    ProtocolRas::Options options;
    options.tunnel_if_index = [&] { return if_index; };
    options.counters = [&](uint32_t index) -> std::optional<platform::ByteCounters> {
        // Counters are read only for adapter 7, so the tick with no adapter must not call this
        // function.
        EXPECT_EQ(index, 7u);
        const platform::ByteCounters next = counters.front();
        counters.pop_front();
        return next;
    };
    ProtocolRas& ras = Make(2, std::move(options));
    EXPECT_EQ(ras.GetTunnelIfIndex(), 7);
    ras.TickTraffic();
    ras.TickTraffic();
    if_index = -1;  // the adapter is gone
    ras.TickTraffic();
    if_index = 7;
    // This Connect has no scripted answer and is left waiting for TearDown's abort. What matters
    // here is that it resets the traffic baseline.
    ras.Connect(u"10.20.30.40", 0, u"u", u"p");  // a new tunnel starts from zero
    ras.TickTraffic();
    view_.Pump();
    EXPECT_EQ(sink_->traffic, (std::vector<std::pair<int64_t, int64_t>>{
                                  {1000, 5000}, {500, 200}, {-1500, -5200}, {300, 400}}));
    // The raw values of the no-adapter tick are negative, but ReadTraffic gives 0 and 0 for them.
    EXPECT_EQ(sink_->shown[2], (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(RasTickTest, TrafficOfARealInterface) {
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    ProtocolRas::Options options;
    options.tunnel_if_index = [&] { return static_cast<int>(loopback); };
    ProtocolRas& ras = Make(2, std::move(options));
    // The first tick measures from zero, so it reports the loopback counters whole.
    ras.TickTraffic();

    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard; nobody needs to listen
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string payload(1000, 'p');
    // 20 datagrams of 1000 bytes on loopback count as both sent and received, so each difference
    // is at least 20000.
    for (int i = 0; i < 20; ++i) {
        sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
    }
    close(sock);
    ras.TickTraffic();
    view_.Pump();
    ASSERT_EQ(sink_->traffic.size(), 2u);
    EXPECT_GT(sink_->traffic[0].first, 0);
    EXPECT_GE(sink_->traffic[1].first, 20 * 1000);
    EXPECT_GE(sink_->traffic[1].second, 20 * 1000);
}

TEST_F(RasTest, WithoutTheTunnelAdapterThereIsNoIndex) {
    // With default options there is no tunnel adapter, so the index is -1.
    EXPECT_EQ(Make(2).GetTunnelIfIndex(), -1);
}

}  // namespace
}  // namespace orvane
