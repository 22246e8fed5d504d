// The account controller: sign-in, session, registration and password
// reset, and the push channel. Owner number 1 in the event registry; it
// binds its handlers before MainProc does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "account/push_channel.h"
#include "core/event.h"

namespace orvane {

// The session state.
enum SessionState : int {
    kSigningIn = 11,
    kSignedIn = 12,
    kSignInFailed = 13,
    kSignedOutState = 15,
};

// Results of one sign-in request.
enum SignInResult : int {
    kSignInOk = 0,
    kSignInRefused = 1,
    kSignInNoConnection = 3,
    kSignInElsewhere = -10001,
};

// Window codes, carried by the verification picture's event.
inline constexpr int kRegisterWindow = 1111;
inline constexpr int kResetWindow = 2222;

class LoginProc : public EventReceiver {
public:
    LoginProc();

    // Start-up: binds this controller's event handlers.
    void RegisterHandlers();

    int session_state() const { return state_.load(); }
    PushChannel& push() { return push_; }
    PushWatchdog& push_watchdog() { return watchdog_; }
    // What an "overtop" order does after signing out: stop the acceleration
    // at once.
    void SetForcedStop(std::function<void()> stop) { forced_stop_ = std::move(stop); }
    // Where a node list that arrives (event 19) goes.
    void SetNodeListHandler(std::function<void(Event_Zq&)> handler) {
        node_list_handler_ = std::move(handler);
    }

    // Starts the sign-in worker with the account name and password of the
    // settings, unless one is running.
    void StartSignIn();
    // Whether a sign-in worker is running.
    bool signing_in() const { return worker_running_->load(); }
    // One sign-in call on the calling thread. A refusal's text goes into
    // result's text; "-10001" posts event 13 with the prepared sign-off of
    // the other terminal.
    static int SignInRequest(Event_Zq& result);

    // Logout, then event 15.
    void SignOut();
    // Ends the session: clears it, says "logout" on the push channel and
    // asks the service to clear it. wait: send that request on the calling
    // thread (shutdown) rather than on a thread of its own.
    void Logout(bool wait = false);
    // Start-up: signs in with the saved account when it looks complete.
    void AutoSignIn();
    // Whether the saved name and password allow an automatic sign-in.
    static bool CanSignInAutomatically(const std::string& name, const std::string& password);

    // Registration and password reset (asynchronous, three attempts each).
    static void RequestVerifyPicture(int window_code);
    static void RequestRegisterSms(const std::string& phone, const std::string& picture_code);
    static void RequestResetSms(const std::string& phone, const std::string& picture_code,
                                int stop_flag);
    static void Register(const std::string& phone, const std::string& password,
                         const std::string& sms_code);
    static void ResetPassword(const std::string& phone, const std::string& password,
                              const std::string& sms_code, const std::string& picture_code);

    // User-interface thread: this controller's handlers.
    void OnSignInProgress(Event_Zq* event);    // 7
    void OnSignedInElsewhere(Event_Zq* event);  // 13
    void OnKickResult(Event_Zq* event);         // 14
    void OnCouponResult(Event_Zq* event);       // 26
    void OnVerifyPicture(Event_Zq* event);      // 27
    void OnRegisterResult(Event_Zq* event);     // 28
    void OnResetResult(Event_Zq* event);        // 29
    void OnRegisterSms(Event_Zq* event);        // 30
    void OnResetSms(Event_Zq* event);           // 35
    void OnBannersReady(Event_Zq* event);       // 36
    void OnNodeList(Event_Zq* event);           // 19

    // User-interface thread: work of events MainProc receives.
    void HandlePushMessage(const std::string& text);  // 21
    void HandleSignedOut();                           // 15

private:
    std::atomic<int> state_{kSignedOutState};
    // Shared with the worker thread, which may outlive a call's caller.
    std::shared_ptr<std::atomic<bool>> worker_running_ = std::make_shared<std::atomic<bool>>(false);
    PushChannel push_;
    PushWatchdog watchdog_;
    std::function<void()> forced_stop_;
    std::function<void(Event_Zq&)> node_list_handler_;
};

}  // namespace orvane
