// The node store without the network: mode names and switching, probe zones
// and the best zone, probing with echo times fed by the test, the node list
// cache and the handlers of events 10 and 19.
#include "accel/node_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/node_store_support.h"
#include "core/event.h"
#include "core/log.h"
#include "core/temp_folder.h"
#include "service/service_request.h"
#include "support/json_parse.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ParseJson;

// --- modes -------------------------------------------------------------------

TEST(AccelModeTest, NamesOfEveryMode) {
    // Each row pairs a mode number with the display name and protocol name both lookups must
    // return. The last three rows check that 0, 6 and -1 fall back to the driver mode's display
    // name with protocol "null", while 5 itself answers "DRIVER".
    struct Case {
        int32_t mode;
        const char* mode_name;
        const char* protocol_name;
    };
    const std::vector<Case> cases = {
        {1, "模式一", "IKEV2"},  {2, "模式二", "PPTP"},     {3, "模式三", "L2TP"},
        {4, "模式四", "OPEN"},   {5, "驱动模式", "DRIVER"}, {0, "驱动模式", "null"},
        {6, "驱动模式", "null"}, {-1, "驱动模式", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModeName(c.mode), c.mode_name) << c.mode;
        EXPECT_EQ(ProtocolName(c.mode), c.protocol_name) << c.mode;
    }
}

TEST(AccelModeTest, SetModeResultsAndTheSelectedNode) {
    // Result codes as the table uses them: 1 with no current protocol, 2 for the mode already in
    // use, 3 for a different mode while not idle, -1 for mode 3 or an unknown mode, and 0 for a
    // switch. Same mode gives 2 even while accelerating, so that check comes before the idle one.
    struct Case {
        const char* name;
        int32_t current;  // 0: no current protocol
        bool idle;
        int32_t requested;
        int32_t result;
        bool selection_kept;
    };
    const std::vector<Case> cases = {
        {"no current protocol", 0, true, 4, 1, true},
        {"same mode", 4, true, 4, 2, true},
        {"same mode while accelerating", 4, false, 4, 2, true},
        {"accelerating", 1, false, 4, 3, true},
        {"driver while accelerating", 5, false, 4, 3, true},
        {"L2TP never selectable", 4, true, 3, -1, true},
        {"unknown mode", 4, true, 9, -1, true},
        {"to IKEv2", 4, true, 1, 0, true},
        {"to PPTP", 1, true, 2, 0, true},
        {"to OpenVPN", 2, true, 4, 0, true},
        {"to driver", 4, true, 5, 0, true},
        {"leaving driver", 5, true, 4, 0, false},
        {"leaving driver refused", 5, true, 3, -1, false},
        {"driver again", 5, true, 5, 2, true},
    };
    for (const Case& c : cases) {
        NodeStore store;
        store.SetSelectedIp("127.0.0.11");
        EXPECT_EQ(store.SetMode(c.current, c.idle, c.requested), c.result) << c.name;
        EXPECT_EQ(store.GetSelectedIp(), c.selection_kept ? "127.0.0.11" : "") << c.name;
    }
}

// --- zones -------------------------------------------------------------------

Json::Value Zone(const std::string& ip, const std::string& area) {
    // This is the element shape AddZone reads: an object with a string "ip" and "area".
    // ZonesKeyedByAddressFirstOneKept shows which shapes it rejects.
    Json::Value zone(Json::objectValue);
    zone["ip"] = ip;
    zone["area"] = area;
    return zone;
}

struct BestZoneCase {
    const char* name;
    // Address and measured latency; nullopt = never measured.
    std::vector<std::pair<std::string, std::optional<int32_t>>> zones;
    bool found;
    const char* ip;
    int32_t latency;
};

class BestZoneTest : public ::testing::TestWithParam<BestZoneCase> {};

TEST_P(BestZoneTest, LowestLatencyTiesToTheFirstAddressText) {
    const BestZoneCase& c = GetParam();
    NodeStore store;
    for (const auto& [ip, latency] : c.zones) {
        // Every address in a case must be accepted. Only measured zones get a latency, so the rest
        // keep the starting value of 88.
        ASSERT_TRUE(store.AddZone(Zone(ip, "zone " + ip)));
        if (latency) store.SetZoneLatency(ip, *latency);
    }
    // best is preset to a marker so the not-found case can prove that GetBestZone leaves its
    // argument alone when it returns false.
    ZoneNode best;
    best.ip = "untouched";
    ASSERT_EQ(store.GetBestZone(best), c.found);
    if (!c.found) {
        EXPECT_EQ(best.ip, "untouched");
        return;
    }
    EXPECT_EQ(best.ip, c.ip);
    EXPECT_EQ(best.latency, c.latency);
    // A found result can still carry an empty address, and then its area must be empty too.
    // Otherwise the area is the "zone <ip>" text given to AddZone.
    EXPECT_EQ(best.area, best.ip.empty() ? "" : "zone " + best.ip);
}

// The rows pin down the choice. Unmeasured zones count as 88, and 500 still qualifies. Zones at
// 10000 and 20000 give found with an empty address and 88, so a zone must be under some ceiling
// between 500 and 10000 to be picked. Ties go to the address that sorts first as text.
INSTANTIATE_TEST_SUITE_P(
    Zones, BestZoneTest,
    ::testing::Values(
        BestZoneCase{"NoZones", {}, false, "", 0},
        BestZoneCase{"AllAt88BeforeMeasuring",
                     {{"127.0.0.5", std::nullopt}, {"127.0.0.3", std::nullopt}},
                     true,
                     "127.0.0.3",
                     88},
        // "10..." sorts before "9..." as text, though not as a number.
        BestZoneCase{
            "TieGoesToTheFirstText", {{"9.1.1.1", 30}, {"10.1.1.1", 30}}, true, "10.1.1.1", 30},
        BestZoneCase{"AllUnreachable",
                     {{"127.0.0.7", 500}, {"127.0.0.2", 500}, {"127.0.0.4", 500}},
                     true,
                     "127.0.0.2",
                     500},
        BestZoneCase{"LowestWins",
                     {{"127.0.0.2", 120}, {"127.0.0.3", 41}, {"127.0.0.4", 40}},
                     true,
                     "127.0.0.4",
                     40},
        BestZoneCase{"MeasuredBeatsUnmeasured",
                     {{"127.0.0.2", std::nullopt}, {"127.0.0.3", 87}},
                     true,
                     "127.0.0.3",
                     87},
        BestZoneCase{
            "NoneBelowTheCeiling", {{"127.0.0.2", 10000}, {"127.0.0.3", 20000}}, true, "", 88}),
    [](const auto& info) { return info.param.name; });

class NodeStoreTest : public ::testing::Test {
  protected:
    // The registry is cleared first, so only the bindings this receiver makes are present. The
    // echo factory is installed before any test can start a probe, so every probe measures against
    // the table held in echo_.
    void SetUp() override {
        EventRegistry::Instance().Clear();
        SetLogFolder(folder_.path());
        receiver_ = std::make_unique<test::NodeStoreReceiver>(store_);
        store_.SetEchoMeterFactory(echo_.Factory());
    }
    void TearDown() override {
        // Probe threads may still be posting results. Waiting for them before the last pump drains
        // everything they posted while store_ and receiver_ still exist. Members are destroyed in
        // reverse order, so receiver_, which holds a reference to store_, goes first.
        test::WaitForProbeThreads();
        view_.Pump();
        SetLogFolder("");
        EventRegistry::Instance().Clear();
    }

    // The receiver's handled count runs for the whole test, so later calls pass the running total,
    // as the second probe round does with 6 after 3.
    void HandleEvents(int count) { receiver_->HandleEvents(view_, count); }
    std::string Log() {
        // Pumps first so anything still queued in the view is handled before client.log is read.
        view_.Pump();
        return folder_.Read("client.log");
    }

    test::TempFolder folder_;
    test::RecordingView view_;
    NodeStore store_;
    std::unique_ptr<test::NodeStoreReceiver> receiver_;
    test::EchoTimes echo_;
};

TEST_F(NodeStoreTest, ZonesKeyedByAddressFirstOneKept) {
    // A repeated address is still accepted (true) but keeps its first area. GetZones returns the
    // entries sorted by address, each starting at latency 88 with 0 in the third field.
    EXPECT_TRUE(store_.AddZone(Zone("127.0.0.3", "香港")));
    EXPECT_TRUE(store_.AddZone(Zone("127.0.0.2", "中国")));
    EXPECT_TRUE(store_.AddZone(Zone("127.0.0.3", "日本")));
    Json::Value no_area(Json::objectValue);
    no_area["ip"] = "127.0.0.4";
    EXPECT_TRUE(store_.AddZone(no_area));
    const std::vector<ZoneNode> expected = {
        {"127.0.0.2", "中国", 0, 88}, {"127.0.0.3", "香港", 0, 88}, {"127.0.0.4", "", 0, 88}};
    EXPECT_EQ(store_.GetZones(), expected);

    // Elements that name no address are ignored, with a line in the log.
    for (const char* bad : {R"(["127.0.0.9"])", R"({"area": "x"})", R"({"ip": 12, "area": "x"})",
                            R"({"ip": "", "area": "x"})", "null", R"("127.0.0.9")"}) {
        // Each of these is either not an object or lacks a non-empty string "ip". The log line
        // quotes the rejected element as compact JSON, as the check on {"area": "x"} shows.
        EXPECT_FALSE(store_.AddZone(ParseJson(bad))) << bad;
    }
    EXPECT_EQ(store_.GetZones(), expected);
    EXPECT_NE(Log().find("Invalid probe zone: {\"area\":\"x\"}"), std::string::npos);

    // Only a known address takes a latency.
    store_.SetZoneLatency("127.0.0.9", 5);
    store_.SetZoneLatency("127.0.0.4", 60);
    EXPECT_EQ(store_.GetZones()[2].latency, 60);
    EXPECT_EQ(store_.GetZones().size(), 3u);
}

TEST_F(NodeStoreTest, ProbeZonesMeasuresEveryZoneInAddressOrderOnOneThread) {
    // The zones are added out of order, so the event order below proves that probing follows
    // sorted address, not insertion.
    for (const char* ip : {"127.0.0.4", "127.0.0.2", "127.0.0.3"}) {
        store_.AddZone(Zone(ip, "z"));
    }
    echo_.Set({{"127.0.0.3", 35}, {"127.0.0.4", 20}});  // 127.0.0.2 never answers
    // HandleEvents(3) waits for one event per zone. A single meter, built from the table set just
    // before, serves all three.
    store_.ProbeZones();
    HandleEvents(3);
    EXPECT_EQ(echo_.MetersMade(), 1);
    ASSERT_EQ(receiver_->probes.size(), 3u);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"127.0.0.2", 500}, {"127.0.0.3", 35}, {"127.0.0.4", 20}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ProbeLatencyEvent& event = receiver_->probes[i];
        EXPECT_EQ(event.number, EventId::kProbeLatency);
        EXPECT_EQ(event.kind, ProbeJob::kZones);
        EXPECT_EQ(event.text, expected[i].first);
        EXPECT_EQ(event.argument, expected[i].second);
    }
    // The handler recorded the echo times; nothing went to the node table.
    ZoneNode best;
    ASSERT_TRUE(store_.GetBestZone(best));
    EXPECT_EQ(best.ip, "127.0.0.4");
    EXPECT_EQ(store_.GetZones()[0].latency, 500);
    EXPECT_TRUE(view_.CallsOf("UpdateNodeDelay").empty());

    // The next round measures again.
    echo_.Set({{"127.0.0.2", 12}});
    store_.ProbeZones();
    HandleEvents(6);
    ASSERT_TRUE(store_.GetBestZone(best));
    EXPECT_EQ(best.ip, "127.0.0.2");
    EXPECT_EQ(best.latency, 12);
}

TEST_F(NodeStoreTest, ProbeZonesWithoutZonesStartsNothing) {
    store_.ProbeZones();
    EXPECT_EQ(ProbeThreadsRunning(), 0);
    // The sleep gives a wrongly started thread time to post. Pump returning 0 shows that nothing
    // was queued.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(view_.Pump(), 0u);
    EXPECT_EQ(echo_.MetersMade(), 0);
}

TEST_F(NodeStoreTest, ProbeNodeListWithoutUsableNodesStartsNothing) {
    store_.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
    // None of these can be probed: one lacks "ip", one is not an object and one lacks "id". So
    // ProbeNodeList starts no thread and builds no meter.
    store_.StoreNodeList(1001, 2001, ParseJson(R"([{"id": 104}, 7, {"ip": "127.0.0.1"}])"));
    store_.ProbeNodeList();
    EXPECT_EQ(ProbeThreadsRunning(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(view_.Pump(), 0u);
    EXPECT_EQ(echo_.MetersMade(), 0);
}

TEST_F(NodeStoreTest, ProbeNodeListMeasuresEveryNodeOfTheCurrentAreaOnOneThread) {
    store_.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
    // Only three entries have a numeric id and an ip. The string id "103", the entry without ip
    // and the bare 7 are skipped. The list stored under 2002 is not the current area's, so it is
    // not probed.
    store_.StoreNodeList(1001, 2001, ParseJson(R"([
        {"id": 101, "name": "上海电信01", "ip": "127.0.0.11"},
        {"id": 102, "name": "广州移动02", "ip": "127.0.0.12"},
        {"id": "103", "ip": "127.0.0.13"},
        {"id": 104},
        7,
        {"id": 105, "name": "洛杉矶01", "ip": "127.0.0.15"}])"));
    store_.StoreNodeList(1001, 2002, ParseJson(R"([{"id": 201, "ip": "127.0.0.21"}])"));
    store_.AddZone(Zone("127.0.0.11", "z"));
    echo_.Set({{"127.0.0.11", 15}, {"127.0.0.15", 170}});
    store_.ProbeNodeList();
    HandleEvents(3);
    // One meter for the whole list, however long: its requests are all
    // outstanding at once.
    EXPECT_EQ(echo_.MetersMade(), 1);
    // Events come in the list's order.
    EXPECT_EQ(view_.CallsOf("UpdateNodeDelay"),
              (std::vector<std::string>{"UpdateNodeDelay(15,101)", "UpdateNodeDelay(500,102)",
                                        "UpdateNodeDelay(170,105)"}));
    // Node-list results carry the nodes kind, unlike the zones kind seen in the zone test. They
    // update the node table and leave the zone at the same address untouched.
    for (const ProbeLatencyEvent& event : receiver_->probes) {
        EXPECT_EQ(event.kind, ProbeJob::kNodes);
    }
    // A node's echo time is not a zone's, even at the same address.
    EXPECT_EQ(store_.GetZones()[0].latency, 88);
}

TEST_F(NodeStoreTest, ProbeEventsThatCarryNothingKnownChangeNothing) {
    store_.AddZone(Zone("127.0.0.2", "z"));
    // These are three events HandleProbeLatency must ignore: a plain event that is not a
    // ProbeLatencyEvent, kind 3, which is neither zones nor nodes, and a zone result for an
    // address never added. The zone stays at 88 and the view gets no call.
    Event_Zq plain(EventId::kProbeLatency, 5);
    plain.text = "127.0.0.2";
    store_.HandleProbeLatency(plain);
    store_.HandleProbeLatency(ProbeLatencyEvent(5, 3, 7, "127.0.0.2"));
    store_.HandleProbeLatency(ProbeLatencyEvent(5, ProbeJob::kZones, 0, "127.0.0.9"));
    EXPECT_EQ(store_.GetZones()[0].latency, 88);
    EXPECT_TRUE(view_.Calls().empty());
}

// --- node lists --------------------------------------------------------------

TEST_F(NodeStoreTest, NodeListCachePerGameArea) {
    // An area with nothing stored reads as an empty JSON array, not null.
    EXPECT_FALSE(store_.HasNodeList(1001, 2001));
    EXPECT_EQ(store_.GetNodeList(1001, 2001), Json::Value(Json::arrayValue));

    const Json::Value first = ParseJson(R"([{"id": 101, "ip": "127.0.0.11"}])");
    const Json::Value second = ParseJson(R"([{"id": 102, "ip": "127.0.0.12"}])");
    store_.StoreNodeList(1001, 2001, first);
    // Game 1002 with the same server 2001 is a separate entry, so the key is the pair of ids.
    store_.StoreNodeList(1002, 2001, second);
    EXPECT_TRUE(store_.HasNodeList(1001, 2001));
    EXPECT_EQ(store_.GetNodeList(1001, 2001), first);
    EXPECT_EQ(store_.GetNodeList(1002, 2001), second);
    // Storing again for the same area replaces the earlier list.
    store_.StoreNodeList(1001, 2001, second);
    EXPECT_EQ(store_.GetNodeList(1001, 2001), second);

    // Only a non-empty array counts; other values are no list.
    store_.StoreNodeList(1001, 2002, Json::Value(Json::arrayValue));
    // An object is not a list. It is not stored, and GetNodeList still answers an empty array for
    // that area.
    store_.StoreNodeList(1001, 2003, ParseJson(R"({"id": 101})"));
    EXPECT_FALSE(store_.HasNodeList(1001, 2002));
    EXPECT_FALSE(store_.HasNodeList(1001, 2003));
    EXPECT_EQ(store_.GetNodeList(1001, 2003), Json::Value(Json::arrayValue));
}

TEST_F(NodeStoreTest, NodeListAnswerIsCachedForTheAreaItWasAskedFor) {
    // The user moved on to another area while the answer was under way.
    store_.SetCurrentAreaSource([] { return GameArea{1002, 2011}; });
    // Code 0 is an accepted answer. The area comes from the request's "game_id" and "server_id"
    // parameters, not from the current area source, which points at 1002/2011. The table is still
    // filled once.
    HTTPEvent_Zq answer(EventId::kNodeList, 0);
    answer.parameters = {{"server_id", "2001"}, {"game_id", "1001"}};
    answer.data = ParseJson(R"([{"id": 101, "name": "上海电信01", "ip": "127.0.0.11"}])");
    store_.HandleNodeList(answer);
    EXPECT_EQ(store_.GetNodeList(1001, 2001), answer.data);
    EXPECT_FALSE(store_.HasNodeList(1002, 2011));
    ASSERT_EQ(view_.CallsOf("FillNodeTable").size(), 1u);
    const std::string call = view_.CallsOf("FillNodeTable")[0];
    // The recorded call text is "FillNodeTable(" (14 characters), then the JSON, then ")". So
    // substr(14, size - 15) leaves just the JSON to compare.
    EXPECT_EQ(ParseJson(call.substr(14, call.size() - 15)), answer.data);
    EXPECT_EQ(Log(), "");

    // A refusal is only logged.
    HTTPEvent_Zq refused(EventId::kNodeList, 1);
    refused.parameters = {{"server_id", "2002"}, {"game_id", "1001"}};
    refused.data = answer.data;
    store_.HandleNodeList(refused);
    EXPECT_FALSE(store_.HasNodeList(1001, 2002));
    EXPECT_EQ(view_.CallsOf("FillNodeTable").size(), 1u);
    EXPECT_NE(Log().find("Failed to get node list! Game Zone Service ID：2002\n"),
              std::string::npos);
}

TEST_F(NodeStoreTest, CachedNodeListIsPostedAtOnceWithoutARequest) {
    store_.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
    const Json::Value list = ParseJson(R"([{"id": 101, "ip": "127.0.0.11"}])");
    store_.StoreNodeList(1001, 2001, list);
    // With the list cached, RequestNodeList posts the node-list event straight to the view instead
    // of starting a service thread. Pending counts it before any pump.
    store_.RequestNodeList();
    // Already posted, and no request thread was started.
    EXPECT_EQ(view_.Pending(), 1u);
    EXPECT_EQ(ServiceThreadsRunning(), 0);
    // Handling that one event fills the table with the cached list as compact JSON and leaves the
    // cache as it was.
    HandleEvents(1);
    ASSERT_EQ(view_.CallsOf("FillNodeTable").size(), 1u);
    EXPECT_EQ(view_.CallsOf("FillNodeTable")[0],
              R"(FillNodeTable([{"id":101,"ip":"127.0.0.11"}]))");
    EXPECT_EQ(store_.GetNodeList(1001, 2001), list);
    EXPECT_EQ(Log(), "");
}

// --- candidates, selection, black list ---------------------------------------

TEST_F(NodeStoreTest, CandidatesSelectionAndBlackListAreCopiesOut) {
    store_.AddCandidate({"127.0.0.13", "香港", 8443, 88});
    store_.AddCandidate({"127.0.0.14", "日本", 8443, 88});
    // GetCandidates hands out a copy, so changing and shortening it leaves the store's two
    // candidates as they were.
    std::vector<ZoneNode> copy = store_.GetCandidates();
    copy[0].ip = "changed";
    copy.pop_back();
    EXPECT_EQ(store_.CandidateCount(), 2u);
    EXPECT_EQ(store_.GetCandidates()[0].ip, "127.0.0.13");
    store_.ClearCandidates();
    EXPECT_EQ(store_.CandidateCount(), 0u);

    // No address is selected until SetSelectedIp is called.
    EXPECT_EQ(store_.GetSelectedIp(), "");
    store_.SetSelectedIp("127.0.0.12");
    EXPECT_EQ(store_.GetSelectedIp(), "127.0.0.12");

    EXPECT_FALSE(store_.IsBlackListed("127.0.0.13"));
    store_.AddToBlackList("127.0.0.13");
    store_.AddToBlackList("127.0.0.13");
    EXPECT_TRUE(store_.IsBlackListed("127.0.0.13"));
    EXPECT_FALSE(store_.IsBlackListed("127.0.0.14"));
}

// The store's users on their own threads at once: the user-interface thread
// handling probe results, the acceleration worker with the candidates, the
// tunnel threads reading them and the black list, and probe threads.
TEST_F(NodeStoreTest, UsedFromManyThreadsAtOnce) {
    // Eight zones exist, so every GetBestZone call on the reader thread has one to find.
    for (int i = 0; i < 8; ++i) store_.AddZone(Zone("127.0.1." + std::to_string(i), "z"));
    store_.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
    store_.StoreNodeList(1001, 2001, ParseJson(R"([{"id": 1, "ip": "127.0.0.11"},
                                                   {"id": 2, "ip": "127.0.0.12"}])"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The writer thread clears the candidates, adds one and moves the selection. Taking i % 200
    // keeps the addresses to 200 distinct values.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            store_.ClearCandidates();
            store_.AddCandidate({"127.0.2." + std::to_string(i % 200), "z", 1, 88});
            store_.SetSelectedIp("127.0.3." + std::to_string(i % 200));
        }
    });
    // The reader thread walks the candidates, the selection, the black list and the best zone
    // while the writer changes them. The black list grows with each selected address it sees.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            for (const ZoneNode& c : store_.GetCandidates()) {
                if (store_.IsBlackListed(c.ip)) store_.AddToBlackList(c.ip + "x");
            }
            store_.AddToBlackList(store_.GetSelectedIp());
            ZoneNode best;
            EXPECT_TRUE(store_.GetBestZone(best));
            store_.HasNodeList(1001, 2001);
        }
    });
    // Each round starts a zone probe and a node probe while this thread also writes zone latencies
    // and pumps. Events handled by these pumps count toward the total waited for below.
    for (int round = 0; round < 5; ++round) {
        store_.ProbeZones();
        store_.ProbeNodeList();
        for (int i = 0; i < 8; ++i) store_.SetZoneLatency("127.0.1." + std::to_string(i), i);
        view_.Pump();
    }
    // Each round produces 8 zone results plus 2 node results, 10 events in all, and there are 5
    // rounds.
    HandleEvents(5 * 10);
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_LE(store_.CandidateCount(), 1u);
    // Per round one meter for the zones and one for the node list.
    EXPECT_EQ(echo_.MetersMade(), 5 * 2);
}

}  // namespace
}  // namespace orvane
