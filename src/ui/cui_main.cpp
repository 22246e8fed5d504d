#include "ui/cui_main.h"

#include "accel/monitor_link.h"
#include "app/client_core.h"
#include "app/startup_worker.h"
#include "catalog/game_catalog.h"
#include "catalog/user_game_section.h"
#include "core/event.h"
#include "core/log.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "platform/console.h"
#include "platform/text.h"
#include "ui/app_state.h"

namespace orvane {

namespace {

// The toolkit's window-less timers, for the logic.
class ToolkitTimers final : public ThreadTimers {
public:
    int SetTimer(int period_ms, std::function<void()> callback) override {
        return static_cast<int>(
            XC_SetThreadTimer(static_cast<unsigned>(period_ms), std::move(callback)));
    }
    void KillTimer(int id) override { XC_KillThreadTimer(static_cast<unsigned>(id)); }
};

}  // namespace

CUi_Main::CUi_Main(StartupServices* services, Clock* clock)
    : services_(services), clock_(clock ? clock : &SystemClock()) {}

CUi_Main::~CUi_Main() {
    if (View() == this) SetView(nullptr);
    if (Timers() == timers_.get()) SetThreadTimers(nullptr);
}

void CUi_Main::InitWindow() {
    GetAppState().client_version = kClientVersion;
    // The member windows load their layouts from where this one came from.
    popup_.SetProgramFolder(program_folder_);
    start_.SetProgramFolder(program_folder_);

    close_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_MainClose"));
    min_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_MainMin"));
    XC_BIND(close_button_, XE_BNCLICK, 1, &CUi_Main::Ziruzod_OnBtnClick);
    SetCloseButton(close_button_);
    XC_BIND(min_button_, XE_BNCLICK, 1, &CUi_Main::Ziruzod_OnBtnClick);
    XShapeText_SetText(XC_GetObjectByIDName(window_, "@ID_Text_MainVersion"),
                       std::string("V") + kClientVersion);
    notice_text_ = XC_GetObjectByIDName(window_, "@ID_Text_NoticeInfo");
    XShapeText_SetText(notice_text_, "--");

    XC_BIND(window_, kMsgLogPrint, 0, &CUi_Main::OnLogPrint);
    XC_BIND(window_, kMsgUILogPrint, 0, &CUi_Main::OnUILogPrint);
    XC_BIND(window_, kMsgGlobalEvent, 0, &CUi_Main::OnGlobalEvent);
    XC_BIND(window_, WM_DESTROY, 0, &CUi_Main::OnWindowDestroyed);
    post_target_ = native_window_;

    StartLogic();

    start_.DoModal(kStartLayout, window_, 0);
}

void CUi_Main::StartLogic() {
    SetView(this);
    timers_ = std::make_unique<ToolkitTimers>();
    SetThreadTimers(timers_.get());
    // The user's games are a section of the settings file.
    InstallUserGameSection(GameCatalog::Instance());
    Settings::Instance().LoadSettings(program_folder_);
    ClientCore& core = ClientCore::Instance();
    core.Prepare(program_folder_);
    core.RegisterHandlers();
    if (services_) {
        worker_ = std::make_unique<StartupWorker>(*services_, *clock_, core.push_connected());
        worker_->Start();
    }
    // The monitor program asks the client for the acceleration it shows.
    MonitorLink::Instance().Start();
}

int CUi_Main::Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM, bool*) {
    if (element == close_button_) {
        // A click from the mouse carries no argument; Escape and the tray
        // menu send it with one.
        RequestClose(wparam != 0);
    } else if (element == min_button_) {
        XWnd_ShowWindow(window_, SW_MINIMIZE);
    }
    return 0;
}

void CUi_Main::RequestClose(bool forced) {
    if (window_ == nullptr) return;
    // Hiding to the tray needs a tray icon to come back from; until the
    // window has one, closing always asks whether to end the program.
    (void)forced;
    XWnd_ShowWindow(window_, SW_SHOW);
    const char* question = ClientCore::Instance().accel().IsConnected()
                               ? "当前正在加速，退出软件会导致加速断开，是否继续退出？"
                               : "是否确定退出加速器？";
    if (ShowMessage(platform::Utf8ToUtf16(question), 1, 1) != 0) return;
    ClientCore::Instance().Shutdown();
    CloseMainWindow();
}

void CUi_Main::OnProgressText(int percentage, const std::string& text) {
    platform::ConsoleWrite("进度:" + std::to_string(percentage) + "--内容:" + text + "\n");
    start_.SetStartInfo(text);
}

int CUi_Main::OnGlobalEvent(WPARAM, LPARAM lparam, bool*) {
    ::orvane::OnGlobalEvent(reinterpret_cast<Event_Zq*>(lparam));
    return 0;
}

int CUi_Main::OnLogPrint(WPARAM, LPARAM lparam, bool*) {
    ::orvane::OnLogPrint(reinterpret_cast<LogRecord*>(lparam));
    return 0;
}

int CUi_Main::OnUILogPrint(WPARAM, LPARAM lparam, bool*) {
    ::orvane::OnUILogPrint(reinterpret_cast<LogRecord*>(lparam));
    return 0;
}

int CUi_Main::OnWindowDestroyed(bool*) {
    post_target_ = nullptr;
    return 0;
}

template <class Record>
void CUi_Main::Post(int message, std::unique_ptr<Record> record) {
    HWND target = post_target_.load();
    if (target == nullptr || !record) return;
    Record* raw = record.release();
    bool posted = XWnd_PostMessage(target, message, 0, reinterpret_cast<LPARAM>(raw),
                                   [raw] { delete raw; });
    if (!posted) delete raw;
}

void CUi_Main::PostLog(std::unique_ptr<LogRecord> record) {
    Post(kMsgLogPrint, std::move(record));
}

void CUi_Main::PostConsoleLog(std::unique_ptr<LogRecord> record) {
    Post(kMsgUILogPrint, std::move(record));
}

void CUi_Main::PostGlobalEvent(std::unique_ptr<Event_Zq> event) {
    Post(kMsgGlobalEvent, std::move(event));
}

void CUi_Main::CloseStartScreen() { start_.Close(0); }

void CUi_Main::CloseMainWindow() {
    start_.Close(0);
    Close(0);
}

void CUi_Main::ShowAccountState(int kind, std::string text) {
    if (kind == 2) XShapeText_SetText(notice_text_, text);
}

int CUi_Main::ShowMessage(std::u16string text, int buttons, int icon) {
    if (XC_IsUiThread()) return popup_.RunPopup(window_, std::move(text), buttons, icon);
    int answer = -1;
    XC_CallOnUiThread(
        [&] { answer = popup_.RunPopup(window_, std::move(text), buttons, icon); });
    return answer;
}

}  // namespace orvane
