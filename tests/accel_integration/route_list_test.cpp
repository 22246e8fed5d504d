// Obtaining a game area's route list from the stand-in service: the request,
// its one retry, the enciphered download, the cache under "temp/route/" and
// when it is used. Routes go to a backend that records them; nothing here
// touches the machine's routing table.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "accel/recording_route_backend.h"
#include "accel/route_manager.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "platform/files.h"
#include "support/recording_view.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "support/stand_in_control.h"

namespace orvane {
namespace {

using test::Adapter;
using test::RecordedRoute;

constexpr const char* kAdapterName = "TAP-Windows Adapter V9";
// Sent before any download; the tests check its game_id, game_server_id and srv_ip parameters.
constexpr const char* kIndexPath = "/core/gdfc/insert_all_index";
constexpr const char* kNode = "127.0.0.5";

// The EXPECT makes bad text fail the test while a value is still returned, and comparing parsed
// values ignores spacing in the cache file.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

class RouteListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::InstallTestDeployment();
        Settings::Instance().Reset();
        SetLogFolder(folder_.path());
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        Settings::Instance().set_service_address(service_->base_url());
        backend_.adapters = {Adapter("Realtek", "192.168.1.5", 2),
                             Adapter(kAdapterName, "10.8.0.6", 9)};
        // The metric every recorded route is expected to carry.
        backend_.metric = 20;
    }
    void TearDown() override {
        view_.Pump();
        if (service_) service_->Stop();
        SetLogFolder("");
        Settings::Instance().Reset();
    }

    void Scenario(const std::string& json) {
        test::StandInControl(service_->base_url()).Scenario(json);
    }
    Json::Value Requests(const std::string& path) {
        return test::StandInControl(service_->base_url()).Requests(path);
    }
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    // folder_ is the root, which puts the cache under temp/route/<area>; the game defaults to
    // 1001.
    bool Setup(int area_id, int game_id = 1001) {
        return SetupGameRoutes({folder_.path(), game_id, area_id}, kNode, kAdapterName, backend_);
    }
    std::vector<std::string> AddedNetworks() const {
        std::vector<std::string> out;
        for (const RecordedRoute& route : backend_.routes) out.push_back(route.network);
        return out;
    }

    test::TempFolder folder_;
    test::RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
    test::RecordingRouteBackend backend_;
};

TEST_F(RouteListTest, FirstTimeDownloadedThenFromTheCacheUnlessRenewed) {
    ASSERT_TRUE(Setup(2001));
    // The fixture's list of the area, through the adapter, with its metric.
    const std::vector<RecordedRoute> expected = {
        {9, "127.0.1.0", "255.255.255.0", 20, "10.8.0.6"},
        {9, "127.0.2.0", "255.255.255.128", 20, "10.8.0.6"},
        {9, "127.0.3.7", "255.255.255.255", 20, "10.8.0.6"},
    };
    EXPECT_EQ(backend_.routes, expected);
    const Json::Value index = Requests(kIndexPath);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["params"]["game_id"], "1001");
    EXPECT_EQ(index[0]["params"]["game_server_id"], "2001");
    EXPECT_EQ(index[0]["params"]["srv_ip"], kNode);
    EXPECT_EQ(Requests("/route/1001/2001").size(), 1u);
    EXPECT_EQ(ParseJson(folder_.Read("temp/route/2001")),
              ParseJson(R"(["127.0.1.0/24", "127.0.2.0/25", "127.0.3.7/32"])"));

    // The service's list changes, but without "is_down" the cache is used.
    Scenario(R"({"route_tables": {"2001": ["127.0.40.0/24"]}})");
    backend_.routes.clear();
    ASSERT_TRUE(Setup(2001));
    EXPECT_EQ(backend_.routes, expected);
    EXPECT_EQ(Requests(kIndexPath).size(), 2u);
    EXPECT_EQ(Requests("/route/1001/2001").size(), 1u);

    // "is_down": downloaded again, and the cache renewed.
    Scenario(R"({"route_is_down": true})");
    backend_.routes.clear();
    ASSERT_TRUE(Setup(2001));
    EXPECT_EQ(AddedNetworks(), std::vector<std::string>{"127.0.40.0"});
    EXPECT_EQ(Requests("/route/1001/2001").size(), 2u);
    EXPECT_EQ(ParseJson(folder_.Read("temp/route/2001")), ParseJson(R"(["127.0.40.0/24"])"));
    EXPECT_EQ(Log(), "");
}

// Each area has its own cache file; writing 2002 leaves 2001's file in place.
TEST_F(RouteListTest, CacheIsPerArea) {
    ASSERT_TRUE(Setup(2001));
    ASSERT_TRUE(Setup(2002));
    EXPECT_EQ(Requests("/route/1001/2002").size(), 1u);
    EXPECT_EQ(ParseJson(folder_.Read("temp/route/2002")),
              ParseJson(R"(["127.0.1.128/25", "127.0.4.0/24"])"));
    EXPECT_TRUE(folder_.Exists("temp/route/2001"));
}

// fail_first 1 breaks only the first index request; in every case exactly two are sent, so there
// is one retry and no more.
TEST_F(RouteListTest, RequestIsSentOnceMore) {
    struct Case {
        const char* name;
        const char* rule;
        bool obtained;
        unsigned requests;
    };
    const std::vector<Case> cases = {
        {"first fails", R"({"fail": "close", "fail_first": 1})", true, 2},
        {"first refused", R"({"fail": "refuse", "fail_first": 1})", true, 2},
        {"both fail", R"({"fail": "close"})", false, 2},
        {"both refused", R"({"fail": "refuse"})", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Client(service_->base_url()).Post("/__reset", "", "application/json");
        folder_.Write("client.log", "");
        // Builds {"paths": {"/core/gdfc/insert_all_index": rule}}.
        Scenario(std::string(R"({"paths": {")") + kIndexPath + R"(": )" + c.rule + "}}");
        backend_.routes.clear();
        EXPECT_EQ(Setup(2003), c.obtained);
        EXPECT_EQ(Requests(kIndexPath).size(), c.requests);
        const std::string log = Log();
        if (c.obtained) {
            EXPECT_EQ(AddedNetworks(), std::vector<std::string>{"127.0.5.0"});
        } else {
            EXPECT_TRUE(backend_.routes.empty());
            EXPECT_NE(log.find("Failed to get routing table C！\n"), std::string::npos) << log;
            // A failed index request ends the setup before any download is tried.
            EXPECT_TRUE(Requests("/route/1001/2003").empty());
        }
    }
}

TEST_F(RouteListTest, UnknownAreaIsNoRouteList) {
    // Both index requests are refused, so nothing is cached for the area.
    EXPECT_FALSE(Setup(2011, 1001));  // an area of another game
    EXPECT_EQ(Requests(kIndexPath).size(), 2u);
    EXPECT_NE(Log().find("Failed to get routing table C！"), std::string::npos);
    EXPECT_FALSE(folder_.Exists("temp/route/2011"));
}

// No case here writes a cache file or adds a route; a dropped connection logs the access line,
// while text that is not JSON or data that is not a list logs the analyzing line.
TEST_F(RouteListTest, UnusableDownloadsFailWithTheirLine) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"nothing received", R"({"paths": {"/route/1001/2001": {"fail": "close"}}})",
         "Error accessing routing table information ！\n"},
        {"no cipher text", R"({"paths": {"/route/1001/2001": {"fail": "not_json"}}})",
         "Error analyzing routing table information ！\n"},
        {"no route list", R"({"route_tables": {"2001": {"ranges": ["10.0.0.0/8"]}}})",
         "Error analyzing routing table information ！\n"},
        {"route list is text", R"({"route_tables": {"2001": "10.0.0.0/8"}})",
         "Error analyzing routing table information ！\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Client(service_->base_url()).Post("/__reset", "", "application/json");
        folder_.Write("client.log", "");
        Scenario(c.scenario);
        backend_.routes.clear();
        EXPECT_FALSE(Setup(2001));
        EXPECT_TRUE(backend_.routes.empty());
        EXPECT_FALSE(folder_.Exists("temp/route/2001"));
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// Only strings with an address and a prefix length that passes are kept: /0, no prefix, /40, an
// object and "x/8" are each logged with their text, the object in compact JSON.
TEST_F(RouteListTest, EntriesThatAreNoRangeAreSkipped) {
    Scenario(R"({"route_tables": {"2001": ["127.0.20.0/24", "127.0.21.0/0", "127.0.22.0",
                                           "127.0.23.0/40", {"ip": "127.0.24.0"}, "x/8",
                                           "127.0.25.0/32"]}})");
    ASSERT_TRUE(Setup(2001));
    EXPECT_EQ(AddedNetworks(), (std::vector<std::string>{"127.0.20.0", "127.0.25.0"}));
    const std::string log = Log();
    for (const char* entry :
         {"127.0.21.0/0", "127.0.22.0", "127.0.23.0/40", "{\"ip\":\"127.0.24.0\"}", "x/8"}) {
        EXPECT_NE(log.find(std::string("Invalid route entry: ") + entry + "\n"), std::string::npos)
            << entry << "\n"
            << log;
    }
}

// An empty list still counts as obtained, and the cache holds an empty array.
TEST_F(RouteListTest, EmptyListAddsNothingAndSucceeds) {
    Scenario(R"({"route_tables": {"2001": []}})");
    EXPECT_TRUE(Setup(2001));
    EXPECT_TRUE(backend_.routes.empty());
    EXPECT_EQ(ParseJson(folder_.Read("temp/route/2001")), Json::Value(Json::arrayValue));
}

// A cut-off cache file fails the setup without trying a download; a renewal through is_down then
// brings the fixture's three routes.
TEST_F(RouteListTest, UnreadableCacheFailsWithoutDownload) {
    ASSERT_TRUE(platform::CreateFolder(folder_.File("temp/route")));
    folder_.Write("temp/route/2001", "[\"127.0.1.0/24\",");
    EXPECT_FALSE(Setup(2001));
    EXPECT_TRUE(backend_.routes.empty());
    EXPECT_TRUE(Requests("/route/1001/2001").empty());
    // "is_down" replaces it.
    Scenario(R"({"route_is_down": true})");
    EXPECT_TRUE(Setup(2001));
    EXPECT_EQ(backend_.routes.size(), 3u);
}

TEST_F(RouteListTest, MissingAdapterStillCountsAsObtained) {
    backend_.adapters = {Adapter(kAdapterName, "0.0.0.0", 9)};
    EXPECT_TRUE(Setup(2001));
    EXPECT_TRUE(backend_.routes.empty());
    EXPECT_TRUE(folder_.Exists("temp/route/2001"));
    EXPECT_NE(Log().find("Failed to get tunnel address and index！\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
