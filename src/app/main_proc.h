// The client's main controller: start-up status, the tunnel's reports and the
// periodic work that starts once the client is ready. Owner number 2 in the
// event registry.
#pragma once

#include <functional>
#include <string>

#include "core/event.h"

namespace orvane {

class AccelController;
class LoginProc;

// What MainProc reaches in the other parts of the client. Each piece is
// plugged in by the part that owns it; an empty one is skipped.
struct MainProcHooks {
    // Periodic work.
    std::function<void()> start_push_watchdog;  // thread, runs until exit
    std::function<void()> probe_zones;          // every 60 s, and once at once
    std::function<void()> send_heartbeat;       // every heartbeat interval
    std::function<int()> heartbeat_interval_s;  // from the client configuration
    // Start-up status 2.
    std::function<std::string()> bind_page_address;
    std::function<void()> clean_user_games;
    std::function<std::string()> notice_text;
    std::function<void()> load_purchase_page;
    std::function<void()> start_picture_downloader;
    std::function<void()> auto_sign_in;
    // Start-up status 10.
    std::function<void()> open_update_page;
    std::function<void()> shutdown_core;
};

class MainProc : public EventReceiver {
public:
    // Delay shown before the first report arrives.
    static constexpr int kInitialShownDelay = 10;
    // A measured delay more than this above the last shown one is smoothed.
    static constexpr int kDelayJump = 8;
    static constexpr int kZoneProbePeriodMs = 60000;
    // A heartbeat is sent at least once a day, whatever the configuration says.
    static constexpr int kLongestHeartbeatS = 86400;

    MainProc();

    // Start-up: binds this controller's event handlers (after LoginProc's).
    void RegisterHandlers();

    MainProcHooks& hooks() { return hooks_; }
    // The account controller whose work some of MainProc's events do.
    void SetLogin(LoginProc* login) { login_ = login; }
    // The acceleration controller whose results MainProc shows.
    void SetAccel(AccelController* accel) { accel_ = accel; }

    // User-interface thread. Start-up status (event 6).
    void OnStartupStatus(Event_Zq* event);
    // User-interface thread. A tunnel measured its echo time (argument, ms):
    // a sudden rise is shown as the last shown delay plus a small jitter.
    void OnTunnelDelay(Event_Zq* event);
    // The acceleration started, came up, failed or stopped (event 9).
    void OnAccelResult(Event_Zq* event);
    // Traffic of the last tick (event 23) and a node that stopped answering
    // (event 24).
    void OnTraffic(Event_Zq* event);
    // A zone's or a node's echo time (event 10).
    void OnProbeLatency(Event_Zq* event);
    void OnBadNode(Event_Zq* event);
    // Signed out (event 15): the header and the purchase page follow.
    void OnSignedOut(Event_Zq* event);
    // Membership expired or nearly so (event 20).
    void OnMembershipExpiry(Event_Zq* event);
    // A push server message (event 21) and the push channel connected (22).
    void OnPushMessage(Event_Zq* event);
    void OnPushConnected(Event_Zq* event);
    // User information refreshed (event 25); payment page address (31).
    void OnUserInfo(Event_Zq* event);
    void OnPaymentPage(Event_Zq* event);
    // A game picture is on disk (event 12).
    void OnPictureReady(Event_Zq* event);

    // Starts the watchdog, the 60-second zone probe and the heartbeat timer.
    void StartPeriodicWork();
    // Core shutdown: stops both timers.
    void KillTimers();

    int last_shown_delay() const { return last_shown_delay_; }
    int zone_timer() const { return zone_timer_; }
    int heartbeat_timer() const { return heartbeat_timer_; }

    // Source of the 0..7 jitter; by default a generator seeded with the
    // monotonic clock.
    void SetJitterSource(std::function<int()> source) { jitter_ = std::move(source); }

private:
    MainProcHooks hooks_;
    LoginProc* login_ = nullptr;
    AccelController* accel_ = nullptr;
    int last_shown_delay_ = kInitialShownDelay;
    std::function<int()> jitter_;
    int zone_timer_ = 0;
    int heartbeat_timer_ = 0;
};

}  // namespace orvane
