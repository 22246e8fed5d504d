// The seam between the logic and the windows. Slots 0 to 2 may be called from
// any thread and only post; every other slot runs on the user-interface
// thread, except ShowMessage and StartUpdater, which the update check calls
// from the start-up worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane {

struct Event_Zq;

// A line for the log file (slot 0) or the console (slot 1). When formatted
// is set, text is a format with one integer conversion.
struct LogRecord {
    std::string text;
    int32_t argument = 0;
    bool formatted = false;
};

// Window message numbers of the view's posted messages.
inline constexpr int kMsgGlobalEvent = 6025;
inline constexpr int kMsgLogPrint = 6026;
inline constexpr int kMsgUILogPrint = 6027;

class ViewInterface {
public:
    virtual ~ViewInterface() = default;

    // 0..2: any thread; post and return at once. A record that cannot be
    // posted is dropped.
    virtual void PostLog(std::unique_ptr<LogRecord> record) = 0;
    virtual void PostConsoleLog(std::unique_ptr<LogRecord> record) = 0;
    virtual void PostGlobalEvent(std::unique_ptr<Event_Zq> event) = 0;
    virtual void Reserved3() {}
    virtual void CloseRegisterWindow() = 0;
    virtual void CloseResetWindow() = 0;
    virtual void Reserved6() {}
    virtual void CloseCouponWindow() = 0;
    virtual void CloseStartScreen() = 0;
    virtual void ShowCurrentDelay(int delay_ms) = 0;
    virtual void ShowUserGames() = 0;
    virtual void ShowHotGames() = 0;
    virtual void StartRegisterSmsCountdown() = 0;
    virtual void CloseMainWindow() = 0;
    virtual void ShowSignIn() = 0;
    virtual void CloseSignInWindow() = 0;
    // 0 failed, 1 succeeded.
    virtual void ShowAccelerationResult(int succeeded) = 0;
    virtual void Reserved17() {}
    virtual void UpdateNodeDelay(int delay_ms, int node_id) = 0;
    // 0: show the purchase panel; 1: open the purchase address.
    virtual void OpenPurchase(int how) = 0;
    // target 1111: registration window; 2222: password reset window.
    virtual void ShowVerificationPicture(const unsigned char* bytes, std::size_t count,
                                         int target) = 0;
    virtual void FillNodeTable(const std::string& node_list_json) = 0;
    virtual void UpdateGameEntry(int game_id, int area_id, const std::u16string& picture_file,
                                 int picture_kind) = 0;
    virtual void ShowBanners() = 0;
    virtual void Reserved24() {}
    virtual void Reserved25() {}
    // target 0: the bind page area; 1: the purchase area.
    virtual void OpenWebView(std::u16string address, int target) = 0;
    virtual void Reserved27(int, int) {}
    // The bytes sent and received since the previous tick, as decimal texts.
    virtual void ShowTraffic(std::string sent, std::string received) = 0;
    // kind 1: account header ("登录" when signed out); kind 2: notice text.
    virtual void ShowAccountState(int kind, std::string text) = 0;
    // Modal; returns 0, 1 or 2 for the left, middle or right button, -1 when
    // closed otherwise (callers read -1 as "no").
    virtual int ShowMessage(std::u16string text, int buttons, int icon) = 0;
    // flag 1 stops the countdown.
    virtual void StopResetSmsCountdown(int flag) = 0;
    // The JSON text of the update answer's "ret_data".
    virtual void StartUpdater(const std::string& update_description) = 0;
};

// The process-wide view pointer: set once by the main window before any
// worker starts, read by every thread afterwards.
void SetView(ViewInterface* view);
ViewInterface* View();
// ShowMessage with a UTF-8 text; -1 (no answer) while there is no view.
int AskView(const std::string& utf8_text, int buttons, int icon);

}  // namespace orvane
