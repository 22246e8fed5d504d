// The node store against the stand-in service: probe zones from the client
// configuration, the smart line of the fastest zone with its candidates and
// the alone flag, its refusals and broken answers, and a game area's node
// list fetched once and then served from the cache.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accel/node_store.h"
#include "accel/node_store_support.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "service/client_configuration.h"
#include "service/service_request.h"
#include "support/json_parse.h"
#include "support/recording_view.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "support/stand_in_control.h"
#include "support/stand_in_client.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ParseJson;

constexpr const char* kSmartLine = "/api/server/get_smart_line";
constexpr const char* kServerLine = "/api/server/get_server_line";
// Passed as the mode argument of GetSmartLine; the tests expect kDriver to send sp_drive as the
// string "true" and kOpenVpn to send "false".
constexpr int32_t kOpenVpn = 4;
constexpr int32_t kDriver = 5;

class NodeStoreServiceTest : public ::testing::Test {
  protected:
    // Registry and settings are cleared first so nothing from an earlier test remains, and the log
    // folder is set before the service starts so every log line lands in folder_; a failed ASSERT
    // here ends the test before its body runs.
    void SetUp() override {
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SetLogFolder(folder_.path());
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        receiver_ = std::make_unique<test::NodeStoreReceiver>(store_);
        store_.SetEchoMeterFactory(echo_.Factory());
        SelectArea(1001, 2001);
        // The lambda reads area_ on every call, so a later SelectArea changes the area of the
        // store's next request without touching the store.
        store_.SetCurrentAreaSource([this] { return area_; });
    }
    void TearDown() override {
        // Waits at most 1000 × 10 ms, that is 10 s, for service threads, then for probe threads,
        // so background work has ended before the view is pumped, the service stops and the log
        // folder is unset.
        for (int i = 0; i < 1000 && ServiceThreadsRunning() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        test::WaitForProbeThreads();
        view_.Pump();
        if (service_) service_->Stop();
        SetLogFolder("");
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
    }

    // Test thread only, before the store reads it.
    void SelectArea(int32_t game_id, int32_t area_id) { area_ = {game_id, area_id}; }
    void Scenario(const std::string& json) {
        test::StandInControl(service_->base_url()).Scenario(json);
    }
    // Each element of the returned array is one recorded request whose "params" object holds the
    // values sent, all as strings.
    Json::Value Requests(const std::string& path) {
        return test::StandInControl(service_->base_url()).Requests(path);
    }
    // The view is pumped before client.log is read, as every log check in these tests goes through
    // here.
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    // The text of one log line, exactly, somewhere in the log.
    bool Logged(const std::string& line) {
        const std::string log = Log();
        // Requiring ": " before and "\n" after the text makes it match a whole message, so a
        // longer line that only contains the text does not count; "...: Get the best zone error
        // !\n" matches "Get the best zone error !".
        return log.find(": " + line + "\n") != std::string::npos;
    }
    // Forwards to the receiver with view_; within one test the counts passed rise (1, 2, 3, then 6
    // after a probe).
    void HandleEvents(int count) { receiver_->HandleEvents(view_, count); }

    test::TempFolder folder_;
    test::RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
    NodeStore store_;
    std::unique_ptr<test::NodeStoreReceiver> receiver_;
    // Its factory is handed to the store in SetUp; Set gives per-address echo times for
    // ProbeNodeList.
    test::EchoTimes echo_;
    // Read by the store only through the current-area source set in SetUp.
    GameArea area_;
};

// Zones from the configuration arrive in the configuration's order, with 0 and 88 in the last two
// fields before any latency is set.
TEST_F(NodeStoreServiceTest, ZonesComeFromTheConfigurationUnmeasured) {
    store_.AddZonesFromConfiguration();
    const std::vector<ZoneNode> expected = {
        {"127.0.0.2", "中国", 0, 88}, {"127.0.0.3", "香港", 0, 88}, {"127.0.0.4", "日本", 0, 88},
        {"127.0.0.5", "美国", 0, 88}, {"127.0.0.6", "韩国", 0, 88}, {"127.0.0.7", "欧洲", 0, 88},
    };
    EXPECT_EQ(store_.GetZones(), expected);
    // Before any measurement the first address stands for the fastest zone.
    ZoneNode best;
    ASSERT_TRUE(store_.GetBestZone(best));
    EXPECT_EQ(best.area, "中国");
}

// No AddZonesFromConfiguration here, so there is no best zone: GetSmartLine returns false, leaves
// both outputs as they were, logs the error line and sends nothing to the service.
TEST_F(NodeStoreServiceTest, WithoutZonesTheSmartLineFailsWithoutARequest) {
    std::string ip = "unchanged";
    int32_t port = 7;
    EXPECT_FALSE(store_.GetSmartLine(ip, port, kOpenVpn));
    EXPECT_EQ(ip, "unchanged");
    EXPECT_EQ(port, 7);
    EXPECT_TRUE(Logged("Get the best zone error !")) << Log();
    EXPECT_EQ(Requests(kSmartLine).size(), 0u);
}

// 香港 is given 20 against 60 for 中国, and the other zones get no latency; the request's area shows
// which zone was chosen.
TEST_F(NodeStoreServiceTest, SmartLineOfTheFastestZone) {
    store_.AddZonesFromConfiguration();
    store_.SetZoneLatency("127.0.0.2", 60);
    store_.SetZoneLatency("127.0.0.3", 20);  // 香港
    std::string ip;
    int32_t port = 0;
    ASSERT_TRUE(store_.GetSmartLine(ip, port, kOpenVpn));
    // The fixture's first node of the zone in area 2001.
    EXPECT_EQ(ip, "127.0.0.13");
    EXPECT_EQ(port, 8443);
    // Area 2001's answer in the fixture is not flagged alone.
    EXPECT_FALSE(store_.IsAlone());
    const std::vector<ZoneNode> candidates = {{"127.0.0.11", "中国", 8443, 88},
                                              {"127.0.0.12", "中国", 8443, 88},
                                              {"127.0.0.13", "香港", 8443, 88}};
    EXPECT_EQ(store_.GetCandidates(), candidates);
    Json::Value requests = Requests(kSmartLine);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["area"], "香港");
    EXPECT_EQ(requests[0]["params"]["server_id"], "2001");
    // sp_drive must be sent as a string, not a JSON boolean, hence the isString check before the
    // value.
    ASSERT_TRUE(requests[0]["params"]["sp_drive"].isString());
    EXPECT_EQ(requests[0]["params"]["sp_drive"], "false");

    // Driver mode, in an area the service serves from one node alone.
    SelectArea(1002, 2021);
    ASSERT_TRUE(store_.GetSmartLine(ip, port, kDriver));
    EXPECT_EQ(ip, "127.0.0.13");
    EXPECT_EQ(port, 18388);
    // The store takes the alone flag from this answer, and its candidates replace the three of the
    // first answer.
    EXPECT_TRUE(store_.IsAlone());
    const std::vector<ZoneNode> driver_candidates = {{"127.0.0.13", "香港", 18388, 88},
                                                     {"127.0.0.18", "新加坡", 18388, 88},
                                                     {"127.0.0.14", "日本", 18388, 88}};
    EXPECT_EQ(store_.GetCandidates(), driver_candidates);
    requests = Requests(kSmartLine);
    // Recorded requests accumulate, so this call is element 1 and carries the new area id.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["params"]["server_id"], "2021");
    ASSERT_TRUE(requests[1]["params"]["sp_drive"].isString());
    EXPECT_EQ(requests[1]["params"]["sp_drive"], "true");
    // A successful smart line writes nothing to the log.
    EXPECT_EQ(Log(), "");
}

// Starts from a good driver answer for area 2021 (alone, three candidates) so each failure below
// can be seen to keep it.
TEST_F(NodeStoreServiceTest, SmartLineFailuresKeepTheLastAnswer) {
    store_.AddZonesFromConfiguration();
    SelectArea(1002, 2021);
    std::string ip;
    int32_t port = 0;
    ASSERT_TRUE(store_.GetSmartLine(ip, port, kDriver));
    const std::vector<ZoneNode> kept = store_.GetCandidates();
    ASSERT_EQ(kept.size(), 3u);

    struct Case {
        const char* name;
        int32_t area_id;
        const char* scenario;
        const char* log_line;  // null: no line of the node store
    };
    // The one line the tests expect for any answer whose data has the wrong shape.
    const std::string exception = NodeStore::kSmartLineExceptionText;
    // Area 9999 has no smart line in the fixture, so the service's own message is logged; "refuse"
    // logs the given msg; "close" gives no answer and no store line; the last three send malformed
    // data.
    const std::vector<Case> cases = {
        {"area without nodes", 9999, "{}", "服务器返回出错 ! 信息：该区服暂无可用节点"},
        {"refused", 2001,
         R"({"paths": {"/api/server/get_smart_line": {"fail": "refuse", "ret": 3, "msg": "稍后再试"}}})",
         "服务器返回出错 ! 信息：稍后再试"},
        {"no answer", 2001, R"({"paths": {"/api/server/get_smart_line": {"fail": "close"}}})",
         nullptr},
        {"port is a word", 2001, R"({"smart_lines": {"2001": {"ip": "127.0.0.13", "port": "x"}}})",
         exception.c_str()},
        {"data is a list", 2001, R"({"smart_lines": {"2001": ["127.0.0.13"]}})", exception.c_str()},
        {"candidate is a number", 2001,
         R"({"smart_lines": {"2001": {"ip": "127.0.0.13", "port": 1, "is_alone": 0,
                                     "list": [{"ip": "127.0.0.11", "area": "中国", "port": 1}, 5]}}})",
         exception.c_str()},
    };
    // The area switches back to game 1001 with each case's id, while ip and port are reset to
    // sentinels so any write would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Scenario(c.scenario));
        SelectArea(1001, c.area_id);
        ip = "unchanged";
        port = 7;
        EXPECT_FALSE(store_.GetSmartLine(ip, port, kOpenVpn));
        EXPECT_EQ(ip, "unchanged");
        EXPECT_EQ(port, 7);
        EXPECT_EQ(store_.GetCandidates(), kept);
        // Still true from the 2021 answer, as a failed request does not touch the alone flag.
        EXPECT_TRUE(store_.IsAlone());
        const std::string log = Log();
        if (c.log_line != nullptr) {
            EXPECT_TRUE(Logged(c.log_line)) << log;
        } else {
            // With no answer at all, neither the refusal prefix nor the exception text may appear.
            EXPECT_EQ(log.find("服务器返回出错"), std::string::npos) << log;
            EXPECT_EQ(log.find(exception), std::string::npos) << log;
        }
        // Nulling both overrides returns the service to its fixture answers, and removing
        // client.log leaves the next case's log holding only its own lines.
        ASSERT_NO_FATAL_FAILURE(Scenario(R"({"paths": {"/api/server/get_smart_line": null},
                                            "smart_lines": {"2001": null}})"));
        std::remove(folder_.File("client.log").c_str());
    }
}

TEST_F(NodeStoreServiceTest, LongRefusalIsCutOnACharacterBoundary) {
    store_.AddZonesFromConfiguration();
    std::string message;
    // Each "测" takes 3 bytes in UTF-8, so the message is 300 bytes, longer than the log buffer.
    for (int i = 0; i < 100; ++i) message += "测";
    ASSERT_NO_FATAL_FAILURE(
        Scenario(R"({"paths": {"/api/server/get_smart_line": {"fail": "refuse", "msg": ")" +
                 message + R"("}}})"));
    std::string ip;
    int32_t port = 0;
    EXPECT_FALSE(store_.GetSmartLine(ip, port, kOpenVpn));
    // A 200-byte buffer: the 33 bytes of the prefix and 55 whole characters
    // (165 bytes); the 56th would not fit into the 199 bytes left.
    const std::string prefix = "服务器返回出错 ! 信息：";
    ASSERT_EQ(prefix.size(), 33u);
    // 55 characters are 165 bytes; 33 + 165 = 198 fit, and a 56th would need 201.
    EXPECT_TRUE(Logged(prefix + message.substr(0, 165))) << Log();
}

TEST_F(NodeStoreServiceTest, NodeListIsFetchedOnceThenServedFromTheCache) {
    // The first request for area 2001 has no cached list, so it goes to the service.
    store_.RequestNodeList();
    HandleEvents(1);
    const std::vector<std::string> shown = view_.CallsOf("FillNodeTable");
    ASSERT_EQ(shown.size(), 1u);
    // The recorded call reads "FillNodeTable(" plus the JSON plus ")": skipping 14 characters and
    // dropping 15 in all leaves only the JSON.
    const Json::Value list = ParseJson(shown[0].substr(14, shown[0].size() - 15));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], 101);
    EXPECT_EQ(list[0]["name"], "上海电信01");
    EXPECT_EQ(list[2]["ip"], "127.0.0.13");
    // The cached list for game 1001, area 2001, equals what was shown.
    EXPECT_EQ(store_.GetNodeList(1001, 2001), list);
    Json::Value requests = Requests(kServerLine);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["server_id"], "2001");
    EXPECT_EQ(requests[0]["params"]["game_id"], "1001");

    // Second time: the same table, and the service is not asked again.
    store_.RequestNodeList();
    HandleEvents(2);
    // The cached list yields a second, identical FillNodeTable while the service count stays at 1.
    EXPECT_EQ(view_.CallsOf("FillNodeTable"), std::vector<std::string>(2, shown[0]));
    EXPECT_EQ(Requests(kServerLine).size(), 1u);

    // Another area of the same game is fetched for itself.
    SelectArea(1001, 2002);
    store_.RequestNodeList();
    HandleEvents(3);
    EXPECT_EQ(Requests(kServerLine).size(), 2u);
    EXPECT_EQ(store_.GetNodeList(1001, 2002).size(), 3u);
    EXPECT_EQ(store_.GetNodeList(1001, 2001), list);

    // The nodes' echo times go to the node table.
    SelectArea(1001, 2001);
    // Only .11 and .13 get echo times; node 102 at .12 is reported with 500.
    echo_.Set({{"127.0.0.11", 9}, {"127.0.0.13", 95}});
    store_.ProbeNodeList();
    HandleEvents(6);
    std::vector<std::string> delays = view_.CallsOf("UpdateNodeDelay");
    // Sorted because the report order is not fixed; as strings, "UpdateNodeDelay(500" sorts before
    // "UpdateNodeDelay(9," and that before "UpdateNodeDelay(95".
    std::sort(delays.begin(), delays.end());
    EXPECT_EQ(delays,
              (std::vector<std::string>{"UpdateNodeDelay(500,102)", "UpdateNodeDelay(9,101)",
                                        "UpdateNodeDelay(95,103)"}));
    EXPECT_EQ(Log(), "");
}

TEST_F(NodeStoreServiceTest, RefusedNodeListIsLoggedAndAskedForAgain) {
    // The service refuses this pair, so nothing is shown and nothing is cached.
    SelectArea(1001, 2011);  // an area of another game
    store_.RequestNodeList();
    HandleEvents(1);
    EXPECT_TRUE(view_.CallsOf("FillNodeTable").empty());
    EXPECT_FALSE(store_.HasNodeList(1001, 2011));
    EXPECT_TRUE(Logged("Failed to get node list! Game Zone Service ID：2011")) << Log();
    // With no cached list, the second call asks the service again, making two requests.
    store_.RequestNodeList();
    HandleEvents(2);
    EXPECT_EQ(Requests(kServerLine).size(), 2u);
}

}  // namespace
}  // namespace orvane
