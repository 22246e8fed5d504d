// The client's main window and the view through which the logic changes what
// the user sees: the header, the navigation and its panels, the banner
// slideshow, the web views, the tray menu and the game list views.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_timers.h"
#include "core/view_interface.h"
#include "framework/cui_tooltip.h"
#include "framework/modeless_dialog.h"
#include "ui/cui_leader.h"
#include "ui/cui_popup.h"
#include "ui/cui_start.h"

namespace orvane {

class Clock;
class StartupServices;
class StartupWorker;
struct CategoryEntry;

inline constexpr const char* kMainLayout = "orvane\\ui_main.xml";
inline constexpr const char* kMainTitle = "orvane游戏加速器";
inline constexpr const char* kMainInstanceName = "ui_orvane_main_abcxyz";
inline constexpr const char* kClientVersion = "8.0.0";

// Window messages of the main window.
inline constexpr int kMsgWebCallback = 3025;
// A web page's call, carried out after the page's own call has returned
// (the answer may run a modal question).
inline constexpr int kMsgWebCallbackLater = 3026;

// Window timers of the main window.
inline constexpr unsigned kTimerBanner = 7;
inline constexpr unsigned kBannerPeriodMs = 5000;

// Games per page of the my-games view.
inline constexpr int kGamesPerPage = 4;
// The search box reads at most this many characters.
inline constexpr std::size_t kSearchMaxChars = 260;

// A line for the client log from before the log folder is known (the web
// engine's start); written once the main window has started the logic.
void KeepStartNote(const std::string& line);

class CUi_Main : public CModeless_Dialog, public ViewInterface {
  public:
    // services: what the start-up worker calls (not owned; must outlive the
    // worker, so it lives as long as the process).
    // clock: what the start-up worker waits with (null: the real clock).
    explicit CUi_Main(StartupServices* services, Clock* clock = nullptr);
    ~CUi_Main() override;

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;
    int Ziruzod_OnEleMouseUp(HELE element, unsigned flags, POINT* point, LPARAM lparam,
                             bool* handled) override;
    int Ziruzod_OnEleMouseStay(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnEleMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnEditChange(HELE element, bool* handled) override;
    int Ziruzod_OnLVSelectChange(HELE element, int group, int item, bool* handled) override;
    int Ziruzod_OnLVTempCreateEnd(HELE element, listView_item_i* item, int flag,
                                  bool* handled) override;
    void OnProgressText(int percentage, const std::string& text) override;
    HMENUX CreateTrayMenu() override;
    void OnTrayMenuCommand(int item_id) override;

    // Handlers of the view's posted messages (user-interface thread).
    int OnGlobalEvent(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnLogPrint(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnUILogPrint(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnWindowDestroyed(bool* handled);
    // Message 3025: wparam and lparam point to the key and the value.
    int OnWeb_Callback(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnWebCallbackLater(WPARAM wparam, LPARAM lparam, bool* handled);

    // Handlers of the list views' template objects and of the page dots.
    int OnBtnClick_SpeedUp_SelGame(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnBtnClick_Delete_SelGame(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnBtnClick_AllGameAdd(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnBtnClick_Bottom(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnBtnBanner_Bottom(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int Lv_SelectGame_OnMouseStay(HELE element, unsigned flags, POINT* point, bool* handled);
    int Lv_SelectGame_OnMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled);
    int Lv_AllGame_OnMouseStay(HELE element, unsigned flags, POINT* point, bool* handled);
    int Lv_AllGame_OnMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled);
    int OnEle_LV_AllGame_MouseUp(HELE element, unsigned flags, POINT* point, LPARAM lparam,
                                 bool* handled);

    // Close button: asked by the user, or forced (Escape, tray menu).
    void RequestClose(bool forced);
    // A termination signal: the exit without its question.
    void EndOnSignal();
    // 1 my acceleration, 2 game list, 3 buy a plan, 4 free for a limited time.
    void SelectNavigation(int n);
    // 1 signed out, 2 signed in, 3 trial badge, 4 member badge, 6 no
    // new-version badge.
    void SetHeaderState(int n);
    void OpenLogin();
    // The header's sign-out button and the tray's item: asks first while a
    // game is accelerated.
    void SignOutAsked();

    // --- Sign-in windows (cui_main_account.cpp) ---
    // Modal over the main window; one of each at a time.
    void OpenRegister();
    // The password reset window (also after the login window's forgot link).
    void OpenReset();
    // The login (CUi_Login), registration (CUi_Register) and password reset
    // (CUi_Forget) windows.
    CModal_Dialog& login_window() { return *login_window_; }
    CModal_Dialog& register_window() { return *register_window_; }
    CModal_Dialog& reset_window() { return *reset_window_; }
    // --- end of the sign-in windows ---

    // --- Settings and coupon windows (cui_main_options.cpp) ---
    // Modal over the main window; also the tray's "系统设置".
    void OpenSettings();
    void OpenCoupon();
    // The settings (CUi_Set) and coupon (CUi_Ticket) windows.
    CModal_Dialog& settings_window() { return *settings_window_; }
    CModal_Dialog& coupon_window() { return *coupon_window_; }
    // --- end of the settings and coupon windows ---

    // --- Acceleration panel (cui_main_speedup.cpp) ---
    // Looks up and binds the panel's elements and sets its first state
    // (called once from InitWindow, after the main window's own elements).
    void SetUpAccelerationPanel();
    // A click on one of the panel's elements; false when it is not one.
    bool OnPanelClick(HELE element);
    // One of the panel's timers (1, 2, 3, 6); false for another timer.
    bool OnPanelTimer(unsigned timer_id);
    // "一键加速" on a tile of my games: the tile's game and display name.
    void StartFromMyGames(int game_id, int area_id, const std::string& display_name);
    // 1 my games, 2 acceleration, 3 node page.
    void ShowPage(int n);
    // 1 starting, 2 accelerated.
    void ShowSubPage(int n);
    // Switches the controller to mode m (1..6; 6 is "自动", mode 1) and sets
    // how long a start may wait for its result.
    void ApplyMode(int m);
    void StartAcceleration(int m);
    void SetProgress(int value, const std::string& text);
    // Hands the chosen node to the node store and shows it.
    void ApplyNodeChoice();
    // Sign-out while accelerating: the acceleration and its figures stop.
    void StopAccelerationDisplay();
    int Ziruzod_OnProgressChange(HELE element, int position, bool* handled) override;
    int Ziruzod_OnListSelectChange(HELE element, int previous_row, int current_row,
                                   bool* handled) override;
    int Ziruzod_OnListTempCreateEnd(HELE element, list_item_i* item, int flag,
                                    bool* handled) override;
    // The check mark of a node row: selects its row, as a click on the row.
    int OnBtnClick_NodeCheck(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnDraw(HELE element, HDRAW draw, bool* handled);
    // What the panel asks of the acceleration engine (ui/acceleration_engine.h).
    class AccelerationEngine;
    // Tests: another engine (null: the client's own controller and stores).
    void SetAccelerationEngine(AccelerationEngine* engine);
    // --- end of the acceleration panel ---

    // The game list views.
    void FillGameList(uint32_t category, const std::string& keyword);
    void Search(uint32_t category);
    void AddToMyGames(int game_id, int area_id);
    void RemoveFromMyGames(int game_id, int area_id);
    void RebuildMyGames(int page);
    void ShowMyGamesPage(int page);

    CUi_Popup& popup() { return popup_; }
    CUi_Start& start_window() { return start_; }
    CUi_Leader& leader() { return leader_; }
    CUi_ToolTip& tooltip() { return tooltip_; }
    HXCGUI web_view(int target) const { return target == 0 ? bind_web_ : buy_web_; }
    // The tray menu while it is open (tests and the accessibility bus).
    HMENUX tray_menu() const { return tray_menu_; }
    int banner_count() const { return static_cast<int>(banners_.size()); }
    const std::vector<HELE>& page_dots() const { return page_dots_; }
    const std::vector<HELE>& banner_dots() const { return banner_dots_; }

    // ViewInterface.
    void PostLog(std::unique_ptr<LogRecord> record) override;
    void PostConsoleLog(std::unique_ptr<LogRecord> record) override;
    void PostGlobalEvent(std::unique_ptr<Event_Zq> event) override;
    void CloseRegisterWindow() override;
    void CloseResetWindow() override;
    void CloseCouponWindow() override;
    void CloseStartScreen() override;
    void ShowCurrentDelay(int delay) override;
    void ShowUserGames() override;
    void ShowHotGames() override;
    void StartRegisterSmsCountdown() override;
    void CloseMainWindow() override;
    void ShowSignIn() override;
    void CloseSignInWindow() override;
    void ShowAccelerationResult(int result) override;
    void UpdateNodeDelay(int delay, int node_id) override;
    void OpenPurchase(int how) override;
    void ShowVerificationPicture(const unsigned char* bytes, std::size_t size, int target) override;
    void FillNodeTable(const std::string& nodes) override;
    void UpdateGameEntry(int game_id, int area_id, const std::u16string& picture_file,
                         int picture_kind) override;
    void ShowBanners() override;
    void OpenWebView(std::u16string address, int target) override;
    void ShowTraffic(std::string sent, std::string received) override;
    void ShowAccountState(int kind, std::string text) override;
    int ShowMessage(std::u16string text, int buttons, int icon) override;
    void StopResetSmsCountdown(int flag) override;
    // From the start-up worker: the new version's download goes to the
    // function library (ordinal 4), which reports to this window; a client
    // the package manager keeps current opens the update page instead.
    void StartUpdater(const std::string& update_description) override;

  private:
    // One catalogue list view: its element, adapter, which picture kind and
    // placeholder its logos use, and where each game's items are.
    struct GameView {
        HELE element = nullptr;
        HXCGUI adapter = nullptr;
        int picture_kind = 0;
        const char* placeholder = "";
        std::multimap<std::int64_t, int> items;  // game key -> item of group 0
    };

    template <class Record>
    void Post(int message, std::unique_ptr<Record> record);
    void StartLogic();
    void LoadPictures();
    void LookUpElements();
    void BindElements();
    void SetUpListViews();
    HELE Find(const char* id) const;
    HXCGUI FindShape(const char* id) const;
    HELE BindButton(const char* id);
    // A page dot of a slideshow or of my games.
    HELE MakeDot(const std::string& text, HXCGUI layout, int group, const std::string& name);
    void ShowHotItemHover(HELE element, bool hover);
    // A click as the user makes it (a radio button is checked first).
    void Click(HELE button);
    HIMAGE Picture(const std::string& name) const;
    // A game's picture of that kind, or the placeholder while its file is
    // missing or not a picture.
    HIMAGE GameLogo(int game_id, int area_id, int kind, const char* placeholder);
    HIMAGE LoadCachedPicture(const std::string& path, bool reload);
    void FillView(GameView& view, const std::vector<CategoryEntry>& games, bool limited_free);
    void SetTabWidths(int hot_out_steam_all, int limited);
    void ShowPanel(HELE panel);
    void UpdateWebViewsShown();
    void PlaceWebView(HXCGUI web, HELE host);
    // The game and area of the item an object of a view belongs to.
    bool ItemGame(HELE view, HXCGUI object, const char* game_column, const char* area_column,
                  int* game_id, int* area_id, int* item = nullptr);
    bool MouseOver(HELE element) const;
    void SaveUserGames();
    void ShowBanner(int index);
    void RunWebCallback(const std::string& key, const std::string& value);

    StartupServices* services_;
    Clock* clock_;
    CUi_Popup popup_;
    CUi_Start start_;
    CUi_Leader leader_;
    CUi_ToolTip tooltip_;
    // What workers post to; cleared when the window goes.
    std::atomic<HWND> post_target_{nullptr};
    std::unique_ptr<ThreadTimers> timers_;
    std::unique_ptr<StartupWorker> worker_;

    std::map<std::string, HIMAGE> pictures_;
    std::map<std::string, HIMAGE> picture_cache_;

    // Header and frame.
    HELE min_button_ = nullptr;
    HELE login_button_ = nullptr;
    HELE register_button_ = nullptr;
    HELE logoff_button_ = nullptr;
    HELE set_button_ = nullptr;
    HELE coupon_button_ = nullptr;
    HELE login_part_ = nullptr;
    HELE account_part_ = nullptr;
    HELE left_content_ = nullptr;
    HELE badge_element_ = nullptr;
    HXCGUI badge_picture_ = nullptr;
    HELE new_version_badge_ = nullptr;
    HXCGUI account_text_ = nullptr;
    HXCGUI end_date_text_ = nullptr;
    HXCGUI end_time_text_ = nullptr;
    HXCGUI remaining_text_ = nullptr;
    HXCGUI expire_layout_ = nullptr;
    HXCGUI notice_text_ = nullptr;
    HXCGUI header_picture_ = nullptr;

    // Navigation and panels.
    HELE nav_my_speed_ = nullptr;
    HELE nav_game_list_ = nullptr;
    HELE nav_buy_meal_ = nullptr;
    HELE nav_free_limit_ = nullptr;
    HELE right_content_ = nullptr;
    HELE panel_my_speedup_ = nullptr;
    HELE panel_game_list_ = nullptr;
    HELE panel_buy_meal_ = nullptr;
    HELE panel_free_limit_ = nullptr;
    HELE html_bind_ = nullptr;
    HELE my_speedup_first_ = nullptr;
    HELE my_speedup_second_ = nullptr;
    HELE my_speedup_third_ = nullptr;
    HELE speedup_second_first_ = nullptr;
    HELE speedup_second_second_ = nullptr;
    HELE mode_tooltip_area_ = nullptr;
    HELE driver_radio_ = nullptr;
    HELE standby_radio_ = nullptr;
    HELE net_monitor_button_ = nullptr;

    // Banner slideshow.
    HELE slideshow_content_ = nullptr;
    HXCGUI slideshow_picture_ = nullptr;
    HXCGUI slideshow_dots_layout_ = nullptr;
    std::vector<HELE> banner_dots_;
    std::vector<std::string> banners_;       // picture files
    std::vector<std::string> banner_links_;  // click targets

    // Game list panel.
    HXCGUI tab_layout_ = nullptr;
    HELE tab_hot_ = nullptr;
    HELE tab_out_ = nullptr;
    HELE tab_steam_ = nullptr;
    HELE tab_all_ = nullptr;
    HELE tab_limit_ = nullptr;
    HELE search_edit_ = nullptr;
    HELE search_button_ = nullptr;
    GameView hot_view_;
    GameView all_view_;
    GameView my_view_;
    HXCGUI my_dots_layout_ = nullptr;
    std::vector<HELE> page_dots_;
    HELE arrows_content_ = nullptr;
    HELE arrow_left_ = nullptr;
    HELE arrow_right_ = nullptr;

    HXCGUI bind_web_ = nullptr;
    HXCGUI buy_web_ = nullptr;
    HMENUX tray_menu_ = nullptr;

    // --- Sign-in windows' members ---
    // Held through their base so that their headers stay out of this one.
    static std::unique_ptr<CModal_Dialog> MakeLoginWindow();
    static std::unique_ptr<CModal_Dialog> MakeRegisterWindow();
    static std::unique_ptr<CModal_Dialog> MakeResetWindow();
    std::unique_ptr<CModal_Dialog> login_window_ = MakeLoginWindow();
    std::unique_ptr<CModal_Dialog> register_window_ = MakeRegisterWindow();
    std::unique_ptr<CModal_Dialog> reset_window_ = MakeResetWindow();
    // --- end of the sign-in windows' members ---

    // --- Settings and coupon windows' members ---
    // Held through their base so that their headers stay out of this one.
    static std::unique_ptr<CModal_Dialog> MakeSettingsWindow();
    static std::unique_ptr<CModal_Dialog> MakeCouponWindow();
    std::unique_ptr<CModal_Dialog> settings_window_ = MakeSettingsWindow();
    std::unique_ptr<CModal_Dialog> coupon_window_ = MakeCouponWindow();
    // --- end of the settings and coupon windows' members ---

    // --- Acceleration panel's members ---
    struct SpeedupParts;
    AccelerationEngine& Engine();
    void StartTimer(unsigned id, unsigned period_ms);
    void StopTimer(unsigned id);
    void OnFailure();
    void ApplyNextFallbackMode();
    void ChooseModeRadio(bool driver);
    void EmptyNodeList();
    void DecorateNodeRow(int row);
    void SetDetail(int item, const std::string& value, const std::string& unit);
    void StartMonitorProgram();
    // The progress animation's part (ui/progress_animation.h).
    void AnimationStart();
    void AnimationReset();
    void AnimationProgress(int value);
    bool AnimationDraw(HDRAW draw);
    // Shared so that it can stay incomplete here.
    std::shared_ptr<SpeedupParts> speedup_;
    AccelerationEngine* engine_ = nullptr;
    // --- end of the acceleration panel's members ---
};

}  // namespace orvane
