/*
 * Handles the events MainProc binds and passes each on to the view, the account controller, the
 * acceleration controller, the monitor link or a hook in MainProcHooks. The login and acceleration
 * pointers may stay null, and each use checks them; each hook is checked before it is called or
 * before a timer that calls it is set. Start-up status kReady runs StartPeriodicWork, which starts
 * the watchdog and the zone-probe and heartbeat timers; KillTimers ends those timers.
 * OnTunnelDelay keeps the last shown delay between reports to smooth sudden rises.
 */
#include "app/main_proc.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "account/login_proc.h"
#include "account/membership.h"
#include "accel/accel_controller.h"
#include "accel/monitor_link.h"
#include "app/startup_worker.h"
#include "catalog/game_catalog.h"
#include "catalog/game_pic_downloader.h"
#include "core/log.h"
#include "core/thread_timers.h"
#include "core/view_interface.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/user_folders.h"

namespace orvane {

// The receiver is registered under kMainProcOwner. The jitter engine's seed is the monotonic clock
// count cut to unsigned, so two runs seldom draw the same jitter.
MainProc::MainProc() : EventReceiver(kMainProcOwner) {
    auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // The lambda owns its own engine and changes it on each call, hence mutable. engine() % 8
    // keeps each draw in 0..7.
    jitter_ = [engine = std::minstd_rand(seed)]() mutable {
        return static_cast<int>(engine() % 8);
    };
}

void MainProc::RegisterHandlers() {
    Bind(EventId::kStartupStatus, &MainProc::OnStartupStatus);
    Bind(EventId::kAccelResult, &MainProc::OnAccelResult);
    Bind(EventId::kProbeLatency, &MainProc::OnProbeLatency);
    Bind(EventId::kTunnelDelay, &MainProc::OnTunnelDelay);
    Bind(EventId::kTraffic, &MainProc::OnTraffic);
    Bind(EventId::kBadNode, &MainProc::OnBadNode);
    Bind(EventId::kSignedOut, &MainProc::OnSignedOut);
    Bind(EventId::kMembershipExpiry, &MainProc::OnMembershipExpiry);
    Bind(EventId::kPushMessage, &MainProc::OnPushMessage);
    Bind(EventId::kPushConnected, &MainProc::OnPushConnected);
    Bind(EventId::kUserInfo, &MainProc::OnUserInfo);
    Bind(EventId::kPaymentPage, &MainProc::OnPaymentPage);
    Bind(EventId::kPictureReady, &MainProc::OnPictureReady);
}

void MainProc::OnPictureReady(Event_Zq* event) { ::orvane::OnPictureReady(GameCatalog::Instance(), event); }

// The argument selects the phase. Only kProxyConnected and kProxyStopped reach the push channel
// and the monitor link; an unknown argument does nothing.
void MainProc::OnAccelResult(Event_Zq* event) {
    ViewInterface* view = View();
    MonitorLink& link = MonitorLink::Instance();
    switch (event->argument) {
        case kProxyConnecting:
            LogToConsole("Start proxy .... ");
            break;
        case kProxyConnected: {
            if (view) view->ShowAccelerationResult(1);
            // Tells the push server that an acceleration came up. kProxyStopped sends "srv_close"
            // as its counterpart.
            if (login_) login_->push().SendMessage("srv_connect");
            if (accel_) {
                accel_->StartWatch();
                const GameCatalog& catalog = GameCatalog::Instance();
                // The logo is the current game and area's picture of kind 3, reduced to its file
                // name and joined to the picture cache folder beside the program.
                const std::string logo = catalog.GetPictureNameOf(
                    catalog.GetCurrentGameId(), catalog.GetCurrentAreaId(), 3);
                link.SetProxyInfo(true, accel_->GetTunnelIfIndex(), accel_->GetNodeIp(),
                                  accel_->GetModeName(), catalog.GetCurrentDisplayName(),
                                  catalog.GetCurrentAreaName(),
                                  platform::JoinPath(
                                      platform::PictureCacheFolder(accel_->program_folder()), logo));
                link.SendProxyInfo();
            }
            LogToConsole("Start proxy success ！ ");
            break;
        }
        case kProxyFailed:
            if (view) view->ShowAccelerationResult(0);
            LogToConsole("Start proxy failed ！ ");
            break;
        case kProxyStopped:
            if (view) view->ShowAccelerationResult(0);
            if (login_) login_->push().SendMessage("srv_close");
            LogToConsole("Proxy stoped ！ ");
            if (accel_) accel_->StopWatch();
            // Zero and empty values tell the monitor program that no proxy runs any more.
            link.SetProxyInfo(false, 0, "", "", "", "", "");
            link.SendProxyInfo();
            break;
        default:
            break;
    }
}

void MainProc::OnProbeLatency(Event_Zq* event) { NodeStore::Instance().HandleProbeLatency(*event); }

void MainProc::OnTraffic(Event_Zq* event) {
    // Both counters start at zero and reach the view as decimal text.
    int64_t sent = 0, received = 0;
    ReadTraffic(*event, sent, received);
    if (ViewInterface* view = View()) view->ShowTraffic(std::to_string(sent), std::to_string(received));
}

void MainProc::OnBadNode(Event_Zq* event) { AccelController::ReportBadNode(event->text); }

void MainProc::OnSignedOut(Event_Zq*) {
    if (login_) login_->HandleSignedOut();
}

void MainProc::OnMembershipExpiry(Event_Zq* event) { HandleMembershipExpiry(*event); }

void MainProc::OnPushMessage(Event_Zq* event) {
    if (login_) login_->HandlePushMessage(event->text);
}

void MainProc::OnPushConnected(Event_Zq*) {
    if (login_) login_->push().StartReceiving();
}

void MainProc::OnUserInfo(Event_Zq* event) { HandleUserInfo(*event); }

void MainProc::OnPaymentPage(Event_Zq* event) { HandlePaymentPage(*event); }

void MainProc::OnStartupStatus(Event_Zq* event) {
    ViewInterface* view = View();
    switch (event->argument) {
        case StartupStatus::kBegin:
            platform::ConsoleWrite("Begin initialize ...  \n");
            break;
        case StartupStatus::kFailed:
            platform::ConsoleWrite("Initialize failed ！ \n");
            if (view) {
                view->ShowMessage(
                    platform::Utf8ToUtf16("Initialize error ，please restart and try again ！"), 0,
                    0);
                view->CloseMainWindow();
            }
            break;
        // The order matters. CleanUserGames runs before ShowUserGames, so the list shown holds
        // only games still in the catalog, or the first two hot games when none is left. Automatic
        // sign-in runs after the pages and the downloader are started, and the start screen closes
        // last.
        case StartupStatus::kReady:
            StartPeriodicWork();
            if (view && hooks_.bind_page_address) {
                view->OpenWebView(platform::Utf8ToUtf16(hooks_.bind_page_address()), 0);
            }
            if (hooks_.clean_user_games) hooks_.clean_user_games();
            if (view) {
                view->ShowHotGames();
                view->ShowUserGames();
                view->Reserved17();
                view->ShowAccountState(2, hooks_.notice_text ? hooks_.notice_text() : "");
            }
            if (hooks_.load_purchase_page) hooks_.load_purchase_page();
            if (hooks_.start_picture_downloader) hooks_.start_picture_downloader();
            if (hooks_.auto_sign_in) hooks_.auto_sign_in();
            if (view) view->CloseStartScreen();
            platform::ConsoleWrite("Initialize success \n");
            break;
        case StartupStatus::kLatest:
            platform::ConsoleWrite("Already is the latest version ！");
            break;
        case StartupStatus::kEmergencyUpdate:
            platform::ConsoleWrite("Emergency update ！");
            // ClientCore::Shutdown returns at once on a second call, so the window's later exit
            // path does not save the settings again.
            if (hooks_.open_update_page) hooks_.open_update_page();
            if (hooks_.shutdown_core) hooks_.shutdown_core();
            if (view) view->CloseMainWindow();
            break;
        default:
            break;
    }
}

void MainProc::OnTunnelDelay(Event_Zq* event) {
    int measured = event->argument;
    int shown = measured;
    if (measured > last_shown_delay_ + kDelayJump) {
        // ((x % 8) + 8) % 8 keeps a replaced jitter source's negative value in 0..7; for example
        // -3 becomes 5. Worked example: last shown 10, measured 25. Since 25 > 10 + 8, a jitter of
        // 5 shows 15. A next report of 25 is more than 23, so it shows 15 plus a new jitter. The
        // shown delay climbs by at most 7 per report until the measured one is within 8 of it. A
        // drop is shown at once.
        shown = last_shown_delay_ + ((jitter_() % 8) + 8) % 8;
    }
    last_shown_delay_ = shown;
    MonitorLink::Instance().SetLatency(shown);
    if (ViewInterface* view = View()) view->ShowCurrentDelay(shown);
}

// A second call starts no second watchdog thread, because the watchdog's Start does nothing after
// its first run. A timer whose id is still set is not created again.
void MainProc::StartPeriodicWork() {
    if (hooks_.start_push_watchdog) hooks_.start_push_watchdog();
    ThreadTimers* timers = Timers();
    if (!timers) return;
    if (zone_timer_ == 0 && hooks_.probe_zones) {
        // The first zone probe runs at once. The timer repeats it every 60 s.
        hooks_.probe_zones();
        zone_timer_ = timers->SetTimer(kZoneProbePeriodMs, [this] { hooks_.probe_zones(); });
    }
    if (heartbeat_timer_ == 0 && hooks_.send_heartbeat && hooks_.heartbeat_interval_s) {
        // A missing interval in the configuration would make a timer that
        // fires without pause; a huge one would overflow in milliseconds.
        const int seconds = std::min(hooks_.heartbeat_interval_s(), kLongestHeartbeatS);
        // At the cap, 86400 s becomes 86,400,000 ms, which fits in an int. An interval of zero or
        // less sets no timer.
        if (seconds > 0) {
            heartbeat_timer_ =
                timers->SetTimer(seconds * 1000, [this] { hooks_.send_heartbeat(); });
        }
    }
}

// The ids are cleared even when no timer object exists, so a later StartPeriodicWork creates both
// timers again.
void MainProc::KillTimers() {
    ThreadTimers* timers = Timers();
    if (timers) {
        if (zone_timer_ != 0) timers->KillTimer(zone_timer_);
        if (heartbeat_timer_ != 0) timers->KillTimer(heartbeat_timer_);
    }
    zone_timer_ = 0;
    heartbeat_timer_ = 0;
}

}  // namespace orvane
