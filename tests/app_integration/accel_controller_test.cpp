// The acceleration controller with a test protocol, against the stand-in
// service: starts and stops, node selection, the account check, the
// notification results and their reports, the watch.
#include "accel/accel_controller.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <functional>

#include "accel/node_store.h"
#include "account/login_proc.h"
#include "app/main_proc.h"
#include "catalog/game_catalog.h"
#include "catalog/game_list_loader.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "platform/remote_access.h"
#include "platform/text.h"
#include "service/client_configuration.h"
#include "service/service_request.h"
#include "support/fake_timers.h"
#include "support/recording_view.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "support/test_protocol.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Modes as ints, used both for SetMode and as indexes into protocols_; kModeL2tp gets no protocol
// in SetUp.
constexpr int kModeIke = static_cast<int>(AccelMode::kIkev2);
constexpr int kModePptp = static_cast<int>(AccelMode::kPptp);
constexpr int kModeL2tp = static_cast<int>(AccelMode::kL2tp);
constexpr int kModeOpen = static_cast<int>(AccelMode::kOpenVpn);
constexpr int kModeDriver = static_cast<int>(AccelMode::kDriver);
// Set as the current game and area in SetUp; the service requests below carry them as game_id,
// server_id and game_server_id.
constexpr int kGame = 1001;
constexpr int kArea = 2001;

// Records the hang-ups the controller asks for; it dials nothing.
class RecordingDialer : public platform::RemoteAccessDialer {
  public:
    // Dial reports not supported and the handle calls report an invalid handle, so HangUpEntry is
    // the only call with an effect.
    uint32_t Dial(const std::string&, const platform::RasDialParams&, platform::RasDialCallback,
                  platform::RasConnection*) override {
        return platform::kRasErrorNotSupported;
    }
    uint32_t HangUp(platform::RasConnection) override { return platform::kRasErrorInvalidHandle; }
    std::vector<platform::RasConnectionInfo> EnumConnections() override { return {}; }
    uint32_t GetConnectStatus(platform::RasConnection, uint32_t*) override {
        return platform::kRasErrorInvalidHandle;
    }
    uint32_t NotifyOnDisconnect(platform::RasConnection, platform::RasDisconnectCallback) override {
        return platform::kRasErrorInvalidHandle;
    }
    std::string ErrorText(uint32_t error) override { return platform::RasErrorText(error); }
    int HangUpEntry(const std::string& entry) override {
        // The lock guards entries, which the test reads after the controller's stop has returned.
        std::lock_guard lock(mutex);
        entries.push_back(entry);
        return 1;
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

class AccelControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        ASSERT_TRUE(LoadGameList(GameCatalog::Instance()));
        GameCatalog::Instance().SetCurrent(kGame, kArea);
        nodes_.SetCurrentAreaSource(CurrentGameArea);
        nodes_.AddZonesFromConfiguration();
        // One TestProtocol for each mode except L2TP, which is why SetMode(kModeL2tp) fails below;
        // accel_ owns them and protocols_ keeps plain pointers for the checks.
        for (int type : {kModeIke, kModePptp, kModeOpen, kModeDriver}) {
            auto protocol = std::make_unique<test::TestProtocol>(type);
            protocols_[type] = protocol.get();
            accel_.SetProtocol(std::move(protocol));
        }
        main_.SetAccel(&accel_);
        main_.RegisterHandlers();
        // The dialer is installed globally and is the first thing TearDown removes.
        platform::SetRemoteAccessDialer(&dialer_);
    }
    void TearDown() override {
        platform::SetRemoteAccessDialer(nullptr);
        accel_.StopWatch();
        for (int i = 0; i < 1000 && ServiceThreadsRunning() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        view_.Pump();
        service_->Stop();
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
    }

    void SignIn(const std::string& name = "13800000001", const std::string& password = "test1234") {
        Settings::Instance().set_username(name);
        Settings::Instance().set_password(password);
        Event_Zq result;
        ASSERT_EQ(LoginProc::SignInRequest(result), kSignInOk) << result.text;
    }
    // Indexes by the controller's current mode; a mode without a protocol would give a null
    // pointer.
    test::TestProtocol& Current() { return *protocols_[accel_.current_mode()]; }

    // Polls the predicate, pumping events for up to 20 ms between checks, and gives up after 10 s;
    // the final pump delivers what was posted just before the predicate became true.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            view_.WaitAndPump(20ms);
        }
        view_.Pump();
        return true;
    }
    Json::Value Requests(const std::string& path) {
        return test::StandInControl(service_->base_url()).Requests(path);
    }
    // Waits for the count of requests to a path.
    Json::Value WaitForRequests(const std::string& path, Json::ArrayIndex count) {
        Json::Value found;
        // found is assigned inside the predicate, so it holds the last list fetched even after a
        // timeout, and callers check its size themselves.
        PumpUntil([&] { return (found = Requests(path)).size() >= count; });
        return found;
    }
    std::vector<std::string> ProxyStates() { return view_.CallsOf("ShowAccelerationResult"); }
    // Waits until a request to the path has arrived, answered or not yet.
    bool WaitForArrival(const std::string& path) {
        const test::StandInControl control(service_->base_url());
        return PumpUntil(
            [&] { return control.Get("/__requests?path=" + path)["requests"].size() > 0; });
    }

    std::unique_ptr<devservice::DevService> service_;
    test::RecordingView view_;
    test::FakeTimers timers_;
    NodeStore nodes_;
    AccelController accel_{nodes_};
    MainProc main_;
    RecordingDialer dialer_;
    // Six slots indexed by mode value; the slots of modes without a protocol stay null.
    std::array<test::TestProtocol*, 6> protocols_{};
};

TEST_F(AccelControllerTest, StartRunsTheSmartLineAndTheAccountCheck) {
    // Start codes seen here: 1 when not signed in, 0 when the run starts, 3 while a run is already
    // starting.
    EXPECT_EQ(accel_.Start(), 1) << "not signed in";
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    SignIn();
    EXPECT_EQ(accel_.Start(), 0);
    EXPECT_EQ(accel_.Start(), 3) << "already starting";
    test::TestProtocol& protocol = Current();
    ASSERT_TRUE(protocol.WaitForConnects(1));
    // No node was picked: the fastest zone's best node, with its port.
    EXPECT_EQ(protocol.ip(), u"127.0.0.11");
    EXPECT_EQ(protocol.port(), 8443);
    // The tunnel user is the configuration's radius prefix followed by the account name.
    EXPECT_EQ(protocol.user(),
              platform::Utf8ToUtf16(Settings::Instance().client_configuration().radius_prefix +
                                    "13800000001"));
    EXPECT_EQ(protocol.password(), u"test1234");
    EXPECT_EQ(accel_.GetNodeIp(), "127.0.0.11");
    EXPECT_EQ(nodes_.GetSelectedIp(), "127.0.0.11") << "the next start reuses it";
    // A start without a node picked by hand asks the smart line once, with sp_drive false outside
    // driver mode, then checks the account for the current area.
    const Json::Value smart = Requests("/api/server/get_smart_line");
    ASSERT_EQ(smart.size(), 1u);
    EXPECT_EQ(smart[0]["params"]["sp_drive"].asString(), "false");
    EXPECT_EQ(smart[0]["params"]["server_id"].asString(), std::to_string(kArea));
    const Json::Value check = Requests("/api/account/chk_account_enable");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0]["params"]["game_server_id"].asString(), std::to_string(kArea));

    // The state follows the tunnel's reports: connecting keeps it starting, and connected moves it
    // to connected and shows result 1.
    protocol.Report(kNotifyConnecting);
    EXPECT_EQ(accel_.GetState(), AccelState::kStarting);
    protocol.Report(kNotifyConnected);
    EXPECT_EQ(accel_.GetState(), AccelState::kConnected);
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 1; }));
    EXPECT_EQ(ProxyStates()[0], "ShowAccelerationResult(1)");

    // A stop asked of a connected tunnel waits for the tunnel to report.
    EXPECT_EQ(accel_.Stop(false), 0);
    EXPECT_EQ(accel_.GetState(), AccelState::kStopping);
    EXPECT_EQ(protocol.disconnects.load(), 1);
    // A second stop while the first is still waiting for the tunnel returns 1.
    EXPECT_EQ(accel_.Stop(false), 1);
    protocol.Report(kNotifyEnded);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 2; }));
    EXPECT_EQ(ProxyStates()[1], "ShowAccelerationResult(0)");
    // The tunnel accepted the disconnect, so no dial entry was hung up.
    EXPECT_TRUE(dialer_.entries.empty());
}

TEST_F(AccelControllerTest, StopWhileStartingNeedsForce) {
    SignIn();
    ASSERT_EQ(accel_.Start(), 0);
    test::TestProtocol& protocol = Current();
    ASSERT_TRUE(protocol.WaitForConnects(1));
    // Without force, a stop during the start returns 2 and leaves the state and the tunnel alone;
    // with force, the tunnel is aborted and the state is idle at once.
    EXPECT_EQ(accel_.Stop(false), 2);
    EXPECT_EQ(accel_.GetState(), AccelState::kStarting);
    EXPECT_EQ(protocol.disconnects.load(), 0);
    EXPECT_EQ(accel_.Stop(true), 0);
    EXPECT_EQ(protocol.aborts.load(), 1);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 1; }));
    EXPECT_EQ(ProxyStates()[0], "ShowAccelerationResult(0)");
}

// A forced stop ("overtop") while the worker is still in the account check,
// then a new start: the cancelled run starts no tunnel, the new one does,
// and the two never work at once.
TEST_F(AccelControllerTest, AForcedStopCancelsTheRunStillCheckingTheAccount) {
    SignIn();
    test::StandInControl(service_->base_url())
        .Scenario(
            std::string(R"({"paths": {"/api/account/chk_account_enable": {"delay_ms": 3000}}})"));
    ASSERT_EQ(accel_.Start(), 0);
    test::TestProtocol& protocol = Current();
    ASSERT_TRUE(WaitForArrival("/api/account/chk_account_enable"));
    EXPECT_EQ(accel_.Stop(true), 0);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    ASSERT_EQ(accel_.Start(), 0);
    // The longer wait covers two delayed account checks of 3000 ms each plus the run's other
    // requests.
    ASSERT_TRUE(protocol.WaitForConnects(1, 30s));
    // The second run's check came after the first one's had ended.
    ASSERT_EQ(WaitForRequests("/api/account/chk_account_enable", 2).size(), 2u);
    protocol.Report(kNotifyConnected);
    EXPECT_EQ(accel_.GetState(), AccelState::kConnected);
    // The shutdown joins the worker; by then only one tunnel was started.
    EXPECT_TRUE(accel_.StopForShutdown());
    // connects() counts every tunnel start on this protocol, so 1 means the cancelled run started
    // none.
    EXPECT_EQ(protocol.connects(), 1);
}

// The shutdown while the worker is still in its account check: nothing may
// start a tunnel after the clean-up.
TEST_F(AccelControllerTest, NoTunnelStartsAfterTheShutdown) {
    SignIn();
    test::StandInControl(service_->base_url())
        .Scenario(
            std::string(R"({"paths": {"/api/account/chk_account_enable": {"delay_ms": 3000}}})"));
    ASSERT_EQ(accel_.Start(), 0);
    ASSERT_TRUE(WaitForArrival("/api/account/chk_account_enable"));
    // With the worker still waiting on the account check and no tunnel up, the shutdown returns
    // false, unlike the connected case above.
    EXPECT_FALSE(accel_.StopForShutdown());
    // The worker has been waited for: what it would do, it has done.
    EXPECT_EQ(Current().connects(), 0);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
}

TEST_F(AccelControllerTest, FailureResultsByTheTable) {
    struct Case {
        int result;
        const char* message;
        bool black_listed;
        bool reported;
    };
    const Case cases[] = {
        {kNotifyFailedSilent, "Create PBK error", false, false},
        {kNotifyFailed, "获取路由表信息失败！", false, true},
        {kNotifyNodeFailed, "链接超时！", true, true},
        {kNotifyNodeRefused, "refused", true, false},
    };
    SignIn();
    int reports = 0;
    int starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A node picked by hand: no smart line, port 0.
        const std::string node = "127.0.0.1" + std::to_string(2 + c.result);
        nodes_.SetSelectedIp(node);
        ASSERT_EQ(accel_.Start(), 0);
        test::TestProtocol& protocol = Current();
        // The same protocol is reused, so starts counts connects over all cases.
        ASSERT_TRUE(protocol.WaitForConnects(++starts));
        EXPECT_EQ(protocol.ip(), platform::Utf8ToUtf16(node));
        EXPECT_EQ(protocol.port(), 0);
        protocol.Report(c.result, c.message);
        // Every failure result returns the state to idle; only the two node results black-list the
        // node.
        EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
        EXPECT_EQ(nodes_.IsBlackListed(node), c.black_listed);
        // reports counts only the reported cases, and the wait is for that running total of up_log
        // requests.
        if (c.reported) {
            const Json::Value logs = WaitForRequests("/api/server/up_log", ++reports);
            ASSERT_EQ(logs.size(), static_cast<Json::ArrayIndex>(reports));
            const Json::Value& params = logs[reports - 1]["params"];
            EXPECT_EQ(params["type"].asString(), "con_err");
            EXPECT_EQ(params["ip"].asString(),
                      Settings::Instance().client_configuration().client_ip);
            // The report nests JSON twice: info is a JSON string, and its error-message entry is
            // another JSON string holding the message, node, mode and game.
            Json::Value info, error;
            ASSERT_TRUE(Json::Reader().parse(params["info"].asString(), info));
            EXPECT_EQ(info["软件版本"].asString(), Settings::Instance().version_text());
            ASSERT_TRUE(Json::Reader().parse(info["错误信息"].asString(), error));
            EXPECT_EQ(error["Error"].asString(), c.message);
            EXPECT_EQ(error["加速节点"].asString(), node);
            EXPECT_EQ(error["当前模式"].asString(), "OPEN");
            EXPECT_EQ(error["加速游戏"].asString(),
                      GameCatalog::Instance().GetCurrentDisplayName());
        }
    }
    // Every node here was picked by hand, so no case asked for the smart line.
    EXPECT_TRUE(Requests("/api/server/get_smart_line").empty());
    // The pause gives a late report from a silent case time to arrive before the total is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Requests("/api/server/up_log").size(), 2u) << "results 1 and 5 report nothing";
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 4; }));
    for (const std::string& state : ProxyStates()) EXPECT_EQ(state, "ShowAccelerationResult(0)");
}

TEST_F(AccelControllerTest, AccountWithoutMembershipIsRefused) {
    // Bound under the login proc's owner id, so it collects the membership-expiry arguments meant
    // for that proc.
    struct ExpirySink : EventReceiver {
        ExpirySink() : EventReceiver(kLoginProcOwner) {
            Bind(EventId::kMembershipExpiry, &ExpirySink::On);
        }
        void On(Event_Zq* e) { arguments.push_back(e->argument); }
        std::vector<int> arguments;
    } sink;
    SignIn("13800000002", "test5678");
    // The sign-in posts its own expiry notice; pumping and then clearing it leaves only what the
    // start sends.
    view_.Pump();
    sink.arguments.clear();  // the sign-in's own expiry notice
    ASSERT_EQ(accel_.Start(), 0);
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 1; }));
    EXPECT_EQ(ProxyStates()[0], "ShowAccelerationResult(0)");
    EXPECT_EQ(Current().connects(), 0);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    // The refused start posts one expiry event with argument 0, starts no tunnel, and reports the
    // failed validation to up_log.
    EXPECT_EQ(sink.arguments, (std::vector<int>{0}));
    const Json::Value logs = WaitForRequests("/api/server/up_log", 1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0]["params"]["info"].asString().find("User account validation failed"),
              std::string::npos);
}

TEST_F(AccelControllerTest, DriverModeAlwaysAsksForTheSmartLine) {
    SignIn();
    nodes_.SetSelectedIp("127.0.0.12");
    // SetMode returns 0 for a real change, and driver mode has its own mode and protocol names.
    EXPECT_EQ(accel_.SetMode(kModeDriver), 0);
    EXPECT_EQ(accel_.GetModeName(), "驱动模式");
    EXPECT_EQ(accel_.GetProtocolName(), "DRIVER");
    // Leaving driver mode forgets the node; entering it keeps one.
    nodes_.SetSelectedIp("127.0.0.12");
    ASSERT_EQ(accel_.Start(), 0);
    test::TestProtocol& driver = *protocols_[kModeDriver];
    ASSERT_TRUE(driver.WaitForConnects(1));
    // Even with a node picked by hand, driver mode asks the smart line and uses the node and port
    // 18388 it returns, with sp_drive true.
    EXPECT_EQ(driver.ip(), u"127.0.0.11");
    EXPECT_EQ(driver.port(), 18388);
    const Json::Value smart = Requests("/api/server/get_smart_line");
    ASSERT_EQ(smart.size(), 1u);
    EXPECT_EQ(smart[0]["params"]["sp_drive"].asString(), "true");

    // The tunnel ends: the game's server addresses go to the service.
    driver.collected = R"(["127.0.0.50","127.0.0.51"])";
    // collected stands for the game server addresses gathered by the driver tunnel; when the
    // tunnel ends it is sent unchanged as ips, together with the current game and area.
    driver.Report(kNotifyConnected);
    driver.Report(kNotifyEnded);
    const Json::Value upload = WaitForRequests("/api/server/drive_up", 1);
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(upload[0]["params"]["game_id"].asString(), std::to_string(kGame));
    EXPECT_EQ(upload[0]["params"]["game_server_id"].asString(), std::to_string(kArea));
    EXPECT_EQ(upload[0]["params"]["ips"].asString(), driver.collected);

    EXPECT_EQ(accel_.SetMode(kModeOpen), 0);
    // Leaving driver mode clears the selected node.
    EXPECT_EQ(nodes_.GetSelectedIp(), "");
}

TEST_F(AccelControllerTest, SetModeResults) {
    // The controller starts in OpenVPN mode.
    EXPECT_EQ(accel_.current_mode(), kModeOpen) << "mode 4 at start";
    // SetMode codes: 2 for the mode already set, -1 for a mode with no protocol or out of range, 0
    // for a change, 3 during a start.
    EXPECT_EQ(accel_.SetMode(kModeOpen), 2);
    EXPECT_EQ(accel_.SetMode(kModeL2tp), -1);
    EXPECT_EQ(accel_.SetMode(9), -1);
    EXPECT_EQ(accel_.current_mode(), kModeOpen);
    EXPECT_EQ(accel_.SetMode(kModeIke), 0);
    EXPECT_EQ(accel_.GetModeName(), "模式一");
    SignIn();
    ASSERT_EQ(accel_.Start(), 0);
    EXPECT_EQ(accel_.SetMode(kModeOpen), 3) << "not while accelerating";
    ASSERT_TRUE(Current().WaitForConnects(1));
    EXPECT_EQ(accel_.current_mode(), kModeIke);
    // The forced stop leaves no run behind for TearDown.
    EXPECT_EQ(accel_.Stop(true), 0);
}

TEST_F(AccelControllerTest, FailedHangUpHangsUpTheDialEntry) {
    SignIn();
    ASSERT_EQ(accel_.Start(), 0);
    test::TestProtocol& protocol = Current();
    ASSERT_TRUE(protocol.WaitForConnects(1));
    protocol.Report(kNotifyConnected);
    // With the disconnect refused, the stop hangs up the dial entry instead and is idle at once,
    // without waiting for a tunnel report.
    protocol.disconnect_accepted = false;
    EXPECT_EQ(accel_.Stop(false), 0);
    EXPECT_EQ(accel_.GetState(), AccelState::kIdle);
    EXPECT_EQ(dialer_.entries, (std::vector<std::string>{"pellix_jsq"}));
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 2; }));
    EXPECT_EQ(ProxyStates()[1], "ShowAccelerationResult(0)");
}

TEST_F(AccelControllerTest, WatchTicksWhileConnectedAndReportsSilentNodes) {
    // A 10 ms period makes the watch tick many times within the pumping below.
    accel_.SetWatchPeriod(10ms);
    SignIn();
    ASSERT_EQ(accel_.Start(), 0);
    test::TestProtocol& protocol = Current();
    ASSERT_TRUE(protocol.WaitForConnects(1));
    protocol.Report(kNotifyConnected);
    // Event 9 starts the watch; its ticks post the delay and the traffic.
    ASSERT_TRUE(PumpUntil([&] {
        return !view_.CallsOf("ShowTraffic").empty() && !view_.CallsOf("ShowCurrentDelay").empty();
    }));
    // Traffic values read below zero are shown as 0.
    EXPECT_EQ(view_.CallsOf("ShowTraffic")[0], "ShowTraffic(1000,0)") << "negative reads 0";
    // Over the ticks so far, the latency has been read at least as often as the traffic.
    EXPECT_GE(protocol.latency_ticks.load(), protocol.traffic_ticks.load());

    // A node that stopped answering is reported.
    PostEvent(EventId::kBadNode, 0, "127.0.0.11");
    // A kBadNode event carrying the node's address makes the controller report that node to
    // up_error_line with type line.
    const Json::Value bad = WaitForRequests("/api/server/up_error_line", 1);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["params"]["ip"].asString(), "127.0.0.11");
    EXPECT_EQ(bad[0]["params"]["type"].asString(), "line");

    protocol.Report(kNotifyEnded);
    ASSERT_TRUE(PumpUntil([&] { return ProxyStates().size() == 2; }));
    // The stop ends the watch: no tick follows.
    std::this_thread::sleep_for(50ms);
    const int ticks = protocol.latency_ticks.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(protocol.latency_ticks.load(), ticks);
}

}  // namespace
}  // namespace orvane
