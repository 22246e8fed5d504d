// The client's main window and the view through which the logic changes what
// the user sees.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/thread_timers.h"
#include "core/view_interface.h"
#include "framework/modeless_dialog.h"
#include "ui/cui_popup.h"
#include "ui/cui_start.h"

namespace orvane {

class Clock;
class StartupServices;
class StartupWorker;

inline constexpr const char* kMainLayout = "orvane\\ui_main.xml";
inline constexpr const char* kMainTitle = "orvane游戏加速器";
inline constexpr const char* kMainInstanceName = "ui_orvane_main_abcxyz";
inline constexpr const char* kClientVersion = "8.0.0";

class CUi_Main : public CModeless_Dialog, public ViewInterface {
public:
    // services: what the start-up worker calls (not owned; must outlive the
    // worker, so it lives as long as the process).
    // clock: what the start-up worker waits with (null: the real clock).
    explicit CUi_Main(StartupServices* services, Clock* clock = nullptr);
    ~CUi_Main() override;

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;
    void OnProgressText(int percentage, const std::string& text) override;

    // Handlers of the view's posted messages (user-interface thread).
    int OnGlobalEvent(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnLogPrint(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnUILogPrint(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnWindowDestroyed(bool* handled);

    // Close button: asked by the user, or forced (Escape, tray menu).
    void RequestClose(bool forced);

    CUi_Popup& popup() { return popup_; }
    CUi_Start& start_window() { return start_; }

    // ViewInterface.
    void PostLog(std::unique_ptr<LogRecord> record) override;
    void PostConsoleLog(std::unique_ptr<LogRecord> record) override;
    void PostGlobalEvent(std::unique_ptr<Event_Zq> event) override;
    void CloseRegisterWindow() override {}
    void CloseResetWindow() override {}
    void CloseCouponWindow() override {}
    void CloseStartScreen() override;
    void ShowCurrentDelay(int) override {}
    void ShowUserGames() override {}
    void ShowHotGames() override {}
    void StartRegisterSmsCountdown() override {}
    void CloseMainWindow() override;
    void ShowSignIn() override {}
    void CloseSignInWindow() override {}
    void ShowAccelerationResult(int) override {}
    void UpdateNodeDelay(int, int) override {}
    void OpenPurchase(int) override {}
    void ShowVerificationPicture(const unsigned char*, std::size_t, int) override {}
    void FillNodeTable(const std::string&) override {}
    void UpdateGameEntry(int, int, const std::u16string&, int) override {}
    void ShowBanners() override {}
    void OpenWebView(std::u16string, int) override {}
    void ShowTraffic(std::string, std::string) override {}
    void ShowAccountState(int kind, std::string text) override;
    int ShowMessage(std::u16string text, int buttons, int icon) override;
    void StopResetSmsCountdown(int) override {}
    void StartUpdater(const std::string&) override {}

private:
    template <class Record>
    void Post(int message, std::unique_ptr<Record> record);
    void StartLogic();

    StartupServices* services_;
    Clock* clock_;
    CUi_Popup popup_;
    CUi_Start start_;
    // What workers post to; cleared when the window goes.
    std::atomic<HWND> post_target_{nullptr};
    HELE close_button_ = nullptr;
    HELE min_button_ = nullptr;
    HXCGUI notice_text_ = nullptr;
    std::unique_ptr<ThreadTimers> timers_;
    std::unique_ptr<StartupWorker> worker_;
};

}  // namespace orvane
