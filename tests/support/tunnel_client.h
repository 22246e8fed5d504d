// The client's side of the tunnel system tests: settings, a stand-in service
// whose route list for the area is the game range, the signed-in member, the
// catalogue's game and area, and the engine for the node the test made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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
#include "support/recording_view.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/tunnel_system.h"

namespace orvane::test {

// The member who signs in, the game and area chosen in the catalogue, and the
// game server behind every node, reachable only through the game range.
inline constexpr const char* kUser = "13800000001";
inline constexpr const char* kPassword = "test1234";
inline constexpr int kGame = 1001;
inline constexpr int kArea = 2001;
inline constexpr const char* kGameServer = "10.99.0.5";
inline constexpr const char* kGameRange = "10.99.0.0/24";

class TunnelClient {
  public:
    TunnelClient() {
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        SetLogFolder(program_.path());
        std::string error;
        service_ = StartStandInService(error);
        EXPECT_NE(service_, nullptr) << error;
        if (!service_) return;
        UseStandInService(*service_);
        StandInControl(service_->base_url())
            .Scenario(R"({"route_tables": {")" + std::to_string(kArea) + R"(": [")" + kGameRange +
                      R"("]}})");
        EXPECT_TRUE(LoadGameList(GameCatalog::Instance()));
        GameCatalog::Instance().SetCurrent(kGame, kArea);
        Settings::Instance().set_username(kUser);
        Settings::Instance().set_password(kPassword);
        Event_Zq result;
        EXPECT_EQ(LoginProc::SignInRequest(result), kSignInOk) << result.text;
        tunnel_account_ = SessionValues::Instance().Snapshot().tunnel_account;
    }
    ~TunnelClient() {
        StopEngine();
        view_.Pump();
        if (service_) service_->Stop();
        EventRegistry::Instance().Clear();
        SetLogFolder("");
    }
    TunnelClient(const TunnelClient&) = delete;
    TunnelClient& operator=(const TunnelClient&) = delete;

    bool ok() const { return ok_; }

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
    NodeStore& nodes() { return nodes_; }
    RecordingView& view() { return view_; }
    const std::string& tunnel_account() const { return tunnel_account_; }
    std::string Log() { return program_.Read("client.log"); }
    // Lines reach the log through the user-interface thread: it is pumped
    // until the text is there.
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitUntil(
            [&] {
                view_.Pump();
                return Log().find(text) != std::string::npos;
            },
            limit);
    }

  protected:
    // False when the stand-in service did not start (already a failure);
    // the engine is then never made.
    bool serving() const { return service_ != nullptr; }

    // Makes the engine for the node, signed in, with the OpenVPN tunnel: the
    // mode it starts in.
    ProtocolOpen& MakeEngine(const std::string& node) {
        nodes_.SetCurrentAreaSource(CurrentGameArea);
        nodes_.SetSelectedIp(node);
        accel_ = std::make_unique<AccelController>(nodes_);
        accel_->Prepare(program_.path());
        accel_->SetSignedInCheck([] { return true; });
        ProtocolOpen::Options options;
        options.program_folder = program_.path();
        options.runtime_folder = runtime_.path();
        auto protocol = std::make_unique<ProtocolOpen>(nodes_, std::move(options));
        ProtocolOpen& open = *protocol;
        accel_->SetProtocol(std::move(protocol));
        return open;
    }
    // Stops the engine for good; what a suite set up for it goes after this.
    void StopEngine() {
        if (!accel_) return;
        accel_->StopForShutdown();
        accel_.reset();
    }
    // Copies a file into the program's folder, as the program ships it.
    void CopyIntoProgram(const std::string& from, const std::string& to) {
        std::filesystem::create_directories(std::filesystem::path(program_.File(to)).parent_path());
        std::filesystem::copy_file(from, program_.File(to));
    }

    TempFolder program_;
    TempFolder runtime_;
    RecordingView view_;
    std::unique_ptr<devservice::DevService> service_;
    NodeStore nodes_;
    std::unique_ptr<AccelController> accel_;
    std::string tunnel_account_;
    bool ok_ = false;
};

}  // namespace orvane::test
