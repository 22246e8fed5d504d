// The client's start-up against the stand-in service on loopback: the calls
// in order with their parameters, and the service being down.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>

#include <filesystem>
#include <mutex>

#include "app/service_startup.h"
#include "app/startup_worker.h"
#include "catalog/game_catalog.h"
#include "core/event.h"
#include "core/settings.h"
#include "support/recording_view.h"
#include "support/test_deployment.h"
#include "support/stand_in_service.h"

namespace orvane {
namespace {

class NoWaitClock : public Clock {
public:
    // The delay is recorded instead of waited out, so retry loops finish at once and the test can
    // check their delays.
    void SleepFor(std::chrono::milliseconds d) override {
        // The lock lets several threads record delays into the same list.
        std::lock_guard lock(mutex_);
        sleeps.push_back(d.count());
    }
    std::mutex mutex_;
    std::vector<long long> sleeps;
};

struct StatusSink : EventReceiver {
    StatusSink() : EventReceiver(kMainProcOwner) { Bind(EventId::kStartupStatus, &StatusSink::On); }
    // Each startup status event's argument is appended in the order handled.
    void On(Event_Zq* e) { statuses.push_back(e->argument); }
    std::vector<int> statuses;
};

class StartupSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventRegistry::Instance().Clear();
        char pattern[] = "/tmp/orvane_startup_XXXXXX";
        folder_ = mkdtemp(pattern);
        Settings::Instance().Reset();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
    }
    void TearDown() override {
        service_->Stop();
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        std::filesystem::remove_all(folder_);
    }

    std::vector<int> RunStartup() {
        // The sink is created before the worker runs and lives only for this run, so each call
        // returns only its own statuses.
        StatusSink sink;
        auto services = MakeClientStartupServices();
        StartupWorker worker(*services, clock_, push_connected_);
        worker.Run();
        // Status events are posted; they reach the sink only when the view is pumped after Run.
        view_.Pump();
        return sink.statuses;
    }

    Json::Value Requests() {
        httplib::Client client(service_->base_url());
        auto answer = client.Get("/__requests");
        Json::Value requests;
        // On a failed or non-200 answer requests stays null, and its "requests" member is then
        // iterated as empty.
        if (answer && answer->status == 200) {
            Json::Reader().parse(answer->body, requests);
        }
        return requests["requests"];
    }

    std::string folder_;
    std::unique_ptr<devservice::DevService> service_;
    test::RecordingView view_;
    NoWaitClock clock_;
    std::atomic<bool> push_connected_{false};
};

TEST_F(StartupSequenceTest, ReachesReadyWithTheCallsInOrder) {
    test::InstallTestDeployment({service_->bootstrap_address()});
    Settings::Instance().LoadSettings(folder_);  // the update check sends its open mode

    // The statuses 0, 8 and 2 must come in this order and no others.
    EXPECT_EQ(RunStartup(), (std::vector<int>{0, 8, 2}));
    EXPECT_EQ(Settings::Instance().service_address(), service_->base_url());
    // The worker sets this flag once the push channel from the configuration answers.
    EXPECT_TRUE(push_connected_) << "the push channel of the configuration answered";
    EXPECT_GT(GameCatalog::Instance().RecordCount(), 8u);

    // Every service call was signed and is listed in order.
    std::vector<std::string> calls;
    Json::Value update_params;
    std::vector<std::string> actions;
    for (const auto& r : Requests()) {
        const std::string path = r["path"].asString();
        // Only service calls count: paths outside /api/ and the bootstrap lookup at /api/address
        // are skipped.
        if (path.rfind("/api/", 0) != 0 || path == "/api/address") continue;
        calls.push_back(path);
        // The service marks each request whose signature it checked and found correct with "ok".
        EXPECT_EQ(r["sign"].asString(), "ok") << path;
        if (path == "/api/client/check_update_v1") update_params = r["params"];
        if (path == "/api/client/jump_url") actions.push_back(r["params"]["action"].asString());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "/api/client/check_update_v1", "/api/system/init", "/api/client/jump_url",
                         "/api/client/jump_url", "/api/client/jump_url",
                         "/api/msg/get_announcement", "/api/statistics/open",
                         "/api/game/get_game_list_v2 "}));
    EXPECT_EQ(actions, (std::vector<std::string>{"reg", "buy", "forget_pass"}));
    EXPECT_EQ(update_params["type"].asString(), "open");
    EXPECT_EQ(update_params["version"].asString(), "12");
    EXPECT_EQ(update_params["platform"].asString(), "pc");
    EXPECT_EQ(update_params["sn"].asString(), "sarnth_vpn");
    EXPECT_EQ(update_params["info"].asString(), "pellix");
    EXPECT_EQ(update_params["oem_type"].asString(), "new_normal");
    // A run without failures never waits, so the clock has recorded no delays.
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(StartupSequenceTest, ServiceDownGivesUpAfterTenAttempts) {
    // Nothing listens on the bootstrap address's port.
    const std::string dead = "http://127.0.0.1:" + std::to_string(service_->port()) + "/api/address";
    service_->Stop();
    test::InstallTestDeployment({dead});
    EXPECT_EQ(RunStartup(), (std::vector<int>{0, 1}));
    // Ten attempts leave nine waits of 5000 ms between them, all recorded by the clock instead of
    // slept.
    EXPECT_EQ(clock_.sleeps, std::vector<long long>(9, 5000));
    EXPECT_FALSE(push_connected_);
    // With every attempt failed, no service address is stored.
    EXPECT_EQ(Settings::Instance().service_address(), "");
}

}  // namespace
}  // namespace orvane
