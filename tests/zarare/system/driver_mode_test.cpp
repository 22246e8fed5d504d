// Mode 5 end to end: the client's engine, signed in against the stand-in
// service whose smart line names the node, starts the real driver program
// beside it; the game's traffic goes through the node, the ordinary
// program's goes directly, the engine hears "runOK", the flow figures and
// the game server's address, and stopping takes everything down.
// Network: support/driver_topology.h; control groups: a group of the test's
// own (support/cgroup_view.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/protocols/protocol_open.h"
#include "accel/protocols/proxy_driver.h"
#include "core/event.h"
#include "support/cgroup_view.h"
#include "support/tunnel_client.h"
#include "zarare/system/driver_system.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The traffic figures (event 23) as MainProc would receive them.
class TrafficLog : public EventReceiver {
  public:
    TrafficLog() : EventReceiver(kMainProcOwner) { Bind(EventId::kTraffic, &TrafficLog::OnTraffic); }
    void OnTraffic(Event_Zq* event) {
        int64_t sent = 0;
        int64_t received = 0;
        ReadTraffic(*event, sent, received);
        this->sent += sent;
        this->received += received;
    }
    int64_t sent = 0;  // user-interface thread
    int64_t received = 0;
};

// The client's side with the engine in driver mode and the driver program
// in its program folder.
class DriverClient : public TunnelClient {
  public:
    // The stand-in's game (kGame, kArea) names its processes
    // "starsea.exe|starsea_launcher.exe".
    DriverClient() {
        if (!serving()) return;
        Json::Value candidate(Json::objectValue);
        candidate["ip"] = kDriverNode;
        candidate["area"] = "中国";
        candidate["port"] = kDriverNodePort;
        Json::Value line(Json::objectValue);
        line["ip"] = kDriverNode;
        line["port"] = kDriverNodePort;
        line["is_alone"] = 0;
        line["list"].append(candidate);
        Json::Value scenario(Json::objectValue);
        scenario["smart_lines"][std::to_string(kArea)] = line;
        Control().Scenario(scenario);

        // The engine as the client makes it (OpenVPN first, the mode it
        // starts in), then driver mode; the smart line is asked through the
        // quickest probe zone.
        MakeEngine(kDriverNode);
        nodes_.AddZonesFromConfiguration();
        auto driver = std::make_unique<ProxyDriver>(nodes_, program_.path());
        driver_ = driver.get();
        accel_->SetProtocol(std::move(driver));
        EXPECT_EQ(accel_->SetMode(ProxyDriver::kType), 0);

        CopyIntoProgram(ORVANE_ZARARE, "net/ZARare");
        chmod(program_.File("net/ZARare").c_str(), 0755);
        program_.Write("deployment.json", TestDeploymentJson(service_->base_url()));
        ok_ = true;
    }
    ~DriverClient() { StopEngine(); }

    ProxyDriver& driver() { return *driver_; }
    StandInControl Control() const { return StandInControl(service_->base_url()); }
    std::string folder() const { return program_.path(); }

  private:
    ProxyDriver* driver_ = nullptr;
};

TEST(DriverModeTest, TheEngineRedirectsTheGameThroughTheNodeAndStopTakesItAllDown) {
    ORVANE_DRIVER_TEST_BODY([] {
        DriverTopology net(ORVANE_ZARARE_PEER, kNodePassword);
        ASSERT_TRUE(net.ok()) << net.Logs();
        const std::string game_name = "starsea";
        DriverClient client;
        ASSERT_TRUE(client.ok());
        TrafficLog traffic;
        // The game lies in a folder of its own; the ordinary program too.
        DriverFolder games;
        AskingProgram game(games, game_name);
        AskingProgram plain(games, "orvplain" + std::to_string(getpid()));
        ASSERT_TRUE(game.WaitUntilSeenAs(kDirectSource)) << game.Recent();
        const std::string home = GroupOf(game.pid());
        CommandLineWatch watch({kNodePassword}, net.node_namespace());

        ASSERT_EQ(client.StartAndWait(30s), AccelState::kConnected)
            << client.Log() << net.Logs();
        EXPECT_TRUE(client.driver().IsConnected());
        EXPECT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        const std::size_t plain_from = plain.Lines().size();
        AskingProgram late(games, game_name, "late");
        EXPECT_TRUE(late.WaitUntilSeenAs(kThroughNodeSource)) << late.Recent();
        const auto direct = plain.LinesSince(plain_from);
        EXPECT_FALSE(direct.empty());
        for (const std::string& line : direct) {
            EXPECT_NE(line.find(kDirectSource), std::string::npos) << line;
        }

        // The engine's traffic figures grow with the game's traffic, and the
        // game server's address is collected for the service.
        int64_t seen = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                client.view().Pump();
                return traffic.sent > 0 && traffic.received > 0;
            },
            20s));
        seen = traffic.sent + traffic.received;
        EXPECT_TRUE(WaitUntil(
            [&] {
                client.view().Pump();
                return traffic.sent + traffic.received > seen;
            },
            20s));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return client.driver().CollectedGameAddresses().find(kDriverGameServer) !=
                       std::string::npos;
            },
            20s))
            << client.driver().CollectedGameAddresses();

        // Stop: the driver program ends and takes everything with it; the
        // game goes directly again from where it was; the service gets the
        // game's server addresses.
        EXPECT_EQ(client.accel().Stop(false), 0);
        EXPECT_TRUE(WaitUntil(
            [&] {
                client.view().Pump();
                return client.accel().GetState() == AccelState::kIdle;
            },
            20s));
        ExpectNothingLeft();
        EXPECT_EQ(GroupOf(game.pid()), home);
        EXPECT_TRUE(game.WaitUntilSeenAs(kDirectSource)) << game.Recent();
        EXPECT_TRUE(WaitUntil(
            [&] {
                const Json::Value uploads = client.Control().Requests("/api/server/drive_up");
                return !uploads.empty() && uploads[0]["params"]["ips"].asString().find(
                                               kDriverGameServer) != std::string::npos;
            },
            20s));
        ExpectNoSecretSeen(watch);
    });
}

}  // namespace
}  // namespace orvane
