#include "app/client_core.h"

#include <mutex>

#include "account/membership.h"
#include "accel/protocols/tunnel_protocols.h"
#include "catalog/game_catalog.h"
#include "catalog/game_pic_downloader.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/user_folders.h"
#include "service/update_check.h"

namespace orvane {

ClientCore& ClientCore::Instance() {
    static ClientCore core;
    return core;
}

void ClientCore::Prepare(const std::string& program_folder) {
    program_folder_ = program_folder;
    InstallTunnelProtocols(accel_, NodeStore::Instance(), program_folder);
    accel_.Prepare(program_folder);
    const platform::UserFolders user = platform::UserFoldersFor(program_folder);
    SetLogFolder(user.log);
    // Only now can a line reach the log: say why files sit in a folder the
    // user cannot write to. The console too, for when that is the log's.
    for (const std::string& problem : user.problems) {
        LogToFile(problem);
        LogToConsole(problem);
    }
    MainProcHooks& hooks = main_.hooks();
    hooks.shutdown_core = [this] { Shutdown(); };
    hooks.open_update_page = [] { OpenUpdatePage(); };
    hooks.bind_page_address = [] {
        return Settings::Instance().client_configuration().bind_page_address;
    };
    hooks.notice_text = [] { return Settings::Instance().notice_text(); };
    hooks.load_purchase_page = [] { ShowPurchasePage(); };
    hooks.auto_sign_in = [this] { login_.AutoSignIn(); };
    hooks.start_push_watchdog = [this] {
        PushChannel& push = login_.push();
        login_.push_watchdog().Start([&push] { return push.Connect(); }, push.connected());
    };
    hooks.send_heartbeat = [this] { login_.push().SendHeartbeat(); };
    hooks.heartbeat_interval_s = [] {
        return Settings::Instance().client_configuration().heartbeat_interval_s;
    };
    hooks.clean_user_games = [] { GameCatalog::Instance().CleanUserGames(); };
    hooks.start_picture_downloader = [] {
        static std::once_flag started;
        std::call_once(started, [] { GamePicDownLoader::Instance().Start(); });
    };
    hooks.probe_zones = [this] { accel_.ProbeZones(); };
    NodeStore::Instance().SetCurrentAreaSource(CurrentGameArea);
    main_.SetLogin(&login_);
    main_.SetAccel(&accel_);
    login_.SetNodeListHandler([](Event_Zq& e) { NodeStore::Instance().HandleNodeList(e); });
    login_.SetForcedStop([this] { accel_.Stop(/*force=*/true); });
    accel_.SetSignedInCheck([this] { return login_.session_state() == kSignedIn; });
}

void ClientCore::RegisterHandlers() {
    login_.RegisterHandlers();
    main_.RegisterHandlers();
}

void ClientCore::Shutdown() {
    // Status 10 shuts down before the window closes; the exit path must not
    // write everything a second time.
    if (shut_down_) return;
    shut_down_ = true;
    main_.KillTimers();
    accel_.EndMonitorPrograms();
    // Tell the push server that the acceleration ended with the client.
    if (accel_.StopForShutdown()) login_.push().SendMessage("srv_close");
    // Nothing of a tunnel outlives the client: a tunnel program, its device,
    // a remote-access connection.
    accel_.Cleanup();
    if (login_.session_state() == kSignedIn) login_.Logout(/*wait=*/true);
    login_.push().Close();
    Settings::Instance().SaveSettings(program_folder_);
}

}  // namespace orvane
