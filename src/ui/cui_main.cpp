/*
 * Runs the client's main window. InitWindow loads the skin pictures, looks up layout elements,
 * builds the list views and buttons and sets the signed-out initial state. It then binds the
 * window's messages, starts the logic through StartLogic and finally shows the start screen
 * modally. Clicks, timers and mouse events are dispatched by comparing the element against stored
 * handles, leading to panel switching, game lists, the banner slideshow, web views and account
 * actions. Other code hands records to the UI thread through Post, which reads an atomic target
 * window, and asks questions through ShowMessage, which runs the popup on the UI thread. Closing
 * goes through RequestClose or EndOnSignal, which save settings and shut down ClientCore before
 * CloseMainWindow closes the member windows.
 */
#include "ui/cui_main.h"

#include <cstdlib>
#include <ctime>

#include "accel/monitor_link.h"
#include "account/login_proc.h"
#include "account/membership.h"
#include "app/client_core.h"
#include "app/startup_worker.h"
#include "catalog/game_catalog.h"
#include "catalog/user_game_section.h"
#include "core/event.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "framework/controls.h"
#include "framework/fonts.h"
#include "framework/xcgui/xcgui_web.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/client_configuration.h"
#include "ui/app_state.h"

namespace orvane {

namespace {

// The toolkit's window-less timers, for the logic.
class ToolkitTimers final : public ThreadTimers {
  public:
    // The toolkit's thread-timer ID is returned as the int ID that KillTimer later takes back.
    int SetTimer(int period_ms, std::function<void()> callback) override {
        return static_cast<int>(
            XC_SetThreadTimer(static_cast<unsigned>(period_ms), std::move(callback)));
    }
    void KillTimer(int id) override { XC_KillThreadTimer(static_cast<unsigned>(id)); }
};

// Both folders are relative to program_folder_ and are joined onto it in LoadPictures and
// SetUpListViews.
constexpr const char* kSkinFolder = "orvane/skin_pic";
constexpr const char* kTemplateFolder = "orvane";

// Pictures the window loads once: name, nine-grid edges (-1: a plain picture).
struct PictureEntry {
    const char* name;
    // One value is used for all four nine-grid edges; 0 still loads adaptively with zero edges,
    // and only a negative value loads a plain picture.
    int edge;
};
// The names double as the keys of pictures_, which Picture() looks up.
constexpr PictureEntry kPictures[] = {
    {"list_btn_norbk.png", 5},
    {"list_btn_hotbk.png", 5},
    {"list_line_uncheck.png", 0},
    {"list_line_check.png", 0},
    {"ping_green.png", -1},
    {"ping_yellow.png", -1},
    {"ping_rad.png", -1},
    {"speedtime_logo.png", -1},
    {"flowsize_logo.png", -1},
    {"packageloss_logo.png", -1},
    {"synthesize_logo.png", -1},
    {"circle.png", -1},
    {"ellipse.png", -1},
    {"tray_menu_bk.png", 15},
    {"tray_main_logo.png", -1},
    {"tray_set_logo.png", -1},
    {"tray_help_logo.png", -1},
    {"tray_logout_logo.png", -1},
    {"tray_escape_logo.png", -1},
    {"slidershow_default.png", -1},
    {"header_default.png", -1},
    {"default.png", 5},
    {"allgame_logo_default.png", -1},
    {"game_default_logo.png", -1},
    {"selgame_logo_default.png", -1},
    {"try_logo.png", -1},
    {"vip_logo.png", -1},
};

// Returns "--" when the time cannot be converted to local time, or when strftime writes nothing,
// which also happens if the result would not fit in 64 bytes.
std::string FormatLocal(std::int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return "--";
    char text[64];
    if (std::strftime(text, sizeof text, format, &local) == 0) return "--";
    return text;
}

// A function-local static, so notes can be kept before any window or log exists.
std::vector<std::string>& StartNotes() {
    static std::vector<std::string> notes;
    return notes;
}

}  // namespace

// Queues a line for StartLogic to write to the log file once the settings and core are prepared.
void KeepStartNote(const std::string& line) { StartNotes().push_back(line); }

// A null clock falls back to the system clock; a null services pointer means StartLogic starts no
// startup worker.
CUi_Main::CUi_Main(StartupServices* services, Clock* clock)
    : services_(services), clock_(clock ? clock : &SystemClock()) {}

CUi_Main::~CUi_Main() {
    // Both registrations are cleared only while they still point at this window, so a later
    // registration made by someone else is left alone.
    if (View() == this) SetView(nullptr);
    if (Timers() == timers_.get()) SetThreadTimers(nullptr);
    // Each cached and preloaded picture holds a reference added when it was loaded; releasing it
    // here balances that.
    for (auto& [path, image] : picture_cache_) XImage_Release(image);
    for (auto& [name, image] : pictures_) XImage_Release(image);
}

void CUi_Main::InitWindow() {
    GetAppState().client_version = kClientVersion;
    // The member windows load their layouts from where this one came from.
    popup_.SetProgramFolder(program_folder_);
    start_.SetProgramFolder(program_folder_);
    leader_.SetProgramFolder(program_folder_);
    tooltip_.SetProgramFolder(program_folder_);

    // Bound before the JavaScript function is mapped to this message below.
    XC_BIND(window_, kMsgWebCallback, 0, &CUi_Main::OnWeb_Callback);
    XC_BIND(window_, kMsgWebCallbackLater, 0, &CUi_Main::OnWebCallbackLater);
    // The order matters: BindElements uses Picture() and the handles LookUpElements found, and
    // SetUpAccelerationPanel comes after both.
    LoadPictures();
    LookUpElements();
    // The bind area stays hidden; the bind web view is laid over where it would be (see
    // PlaceWebView).
    XEle_Show(html_bind_, false);
    SetUpListViews();
    BindElements();
    SetUpAccelerationPanel();

    // Initial state: my games, signed out, trial badge, no new-version badge.
    ShowPanel(panel_my_speedup_);
    XEle_Show(my_speedup_first_, true);
    XEle_Show(my_speedup_second_, false);
    XEle_Show(my_speedup_third_, false);
    XEle_Show(speedup_second_first_, false);
    XEle_Show(speedup_second_second_, true);
    XBtn_SetCheck(nav_my_speed_, true);
    // States 1, 3 and 6 show the login part, set the trial badge and hide the new-version badge at
    // zero width.
    SetHeaderState(1);
    SetHeaderState(3);
    SetHeaderState(6);
    if (driver_radio_ != nullptr) Click(driver_radio_);
    // Four placeholder tiles until the user's games are known.
    if (my_view_.adapter != nullptr) {
        XAdListView_DeleteAll(my_view_.adapter);
        const int group = XAdListView_Group_AddItemText(my_view_.adapter, "group1");
        for (int i = 0; i < kGamesPerPage; ++i) {
            // Tiles are numbered from 0, so with kGamesPerPage at 4 the texts run from
            // "Group:0-Item:0" to "Group:0-Item:3".
            const int item = XAdListView_Item_AddItemImageEx(my_view_.adapter, group, "name1",
                                                             Picture("default.png"));
            XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name2",
                                       "Group:0-Item:" + std::to_string(i));
            XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name100", "nor");
        }
        XListView_RefreshData(my_view_.element);
    }

    XC_BIND(window_, kMsgLogPrint, 0, &CUi_Main::OnLogPrint);
    XC_BIND(window_, kMsgUILogPrint, 0, &CUi_Main::OnUILogPrint);
    XC_BIND(window_, kMsgGlobalEvent, 0, &CUi_Main::OnGlobalEvent);
    XC_BIND(window_, WM_DESTROY, 0, &CUi_Main::OnWindowDestroyed);
    // Calls a page makes to web_callback arrive as kMsgWebCallback and reach OnWeb_Callback.
    XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback);
    // Until this target is set, Post drops every record, so logic started below can only reach the
    // window after this line.
    post_target_ = native_window_;

    StartLogic();

    // Shown last, after the logic and the startup worker have been started.
    start_.DoModal(kStartLayout, window_, 0);
}

void CUi_Main::StartLogic() {
    // The view and the thread timers are registered before any logic that might use them is
    // prepared.
    SetView(this);
    timers_ = std::make_unique<ToolkitTimers>();
    SetThreadTimers(timers_.get());
    // The user's games are a section of the settings file.
    InstallUserGameSection(GameCatalog::Instance());
    // Settings are loaded before core.Prepare, and the queued start notes are logged only after
    // both.
    Settings::Instance().LoadSettings(program_folder_);
    ClientCore& core = ClientCore::Instance();
    core.Prepare(program_folder_);
    for (const std::string& note : StartNotes()) LogToFile(note);
    StartNotes().clear();
    core.RegisterHandlers();
    // Without services there is no startup worker; worker_ stays null.
    if (services_) {
        worker_ = std::make_unique<StartupWorker>(*services_, *clock_, core.push_connected());
        worker_->Start();
    }
    // The monitor program asks the client for the acceleration it shows.
    MonitorLink::Instance().Start();
}

// ---------------------------------------------------------------------------
// Building the window

void CUi_Main::LoadPictures() {
    const std::string folder = platform::JoinPath(program_folder_, kSkinFolder);
    for (const PictureEntry& entry : kPictures) {
        const std::string path = platform::JoinPath(folder, entry.name);
        HIMAGE image = entry.edge < 0 ? XImage_LoadFile(path)
                                      : XImage_LoadFileAdaptive(path, entry.edge, entry.edge,
                                                                entry.edge, entry.edge);
        // A picture that cannot be loaded leaves its users empty.
        if (image == nullptr) continue;
        // pictures_ keeps its own reference, which the destructor releases.
        XImage_AddRef(image);
        pictures_[entry.name] = image;
    }
}

// Returns null for a name that failed to load or was never listed; that null is passed straight on
// to the image setters.
HIMAGE CUi_Main::Picture(const std::string& name) const {
    auto it = pictures_.find(name);
    return it == pictures_.end() ? nullptr : it->second;
}

HELE CUi_Main::Find(const char* id) const {
    HXCGUI object = XC_GetObjectByIDName(window_, id);
    // Returns null when the ID names a shape or other non-element object; FindShape returns the
    // object whatever its kind.
    return XC_IsHELE(object) ? reinterpret_cast<HELE>(object) : nullptr;
}

HXCGUI CUi_Main::FindShape(const char* id) const { return XC_GetObjectByIDName(window_, id); }

HELE CUi_Main::BindButton(const char* id) {
    HELE button = Find(id);
    // Buttons missing from the layout come back null and get no click binding.
    if (button != nullptr) XC_BIND(button, XE_BNCLICK, 1, &CUi_Main::Ziruzod_OnBtnClick);
    return button;
}

void CUi_Main::LookUpElements() {
    left_content_ = Find("@ID_Ele_LeftContent");
    right_content_ = Find("@ID_Ele_RightContent");
    panel_my_speedup_ = Find("@ID_Ele_MySpeedup");
    panel_game_list_ = Find("@ID_Ele_GameList");
    panel_buy_meal_ = Find("@ID_Ele_BuyMeal");
    panel_free_limit_ = Find("@ID_Ele_FreeLimit");
    html_bind_ = Find("@ID_Ele_Html_Bind");
    my_speedup_first_ = Find("@ID_Ele_MySpeedupFirst");
    my_speedup_second_ = Find("@ID_Ele_MySpeedupSecond");
    my_speedup_third_ = Find("@ID_Ele_MySpeedupThird");
    speedup_second_first_ = Find("@ID_Ele_SpeedupSecond_First");
    speedup_second_second_ = Find("@ID_Ele_SpeedupSecond_Second");
    login_part_ = Find("@ID_Ele_LoginAndRegisterContent");
    account_part_ = Find("@ID_Ele_AccountAndTimeContent");
    account_text_ = FindShape("@ID_Text_AccountName");
    end_date_text_ = FindShape("@ID_Text_YearMonthDay");
    end_time_text_ = FindShape("@ID_Text_HourMinuteSecond");
    remaining_text_ = FindShape("@ID_Text_ExpireTime");
    expire_layout_ = FindShape("@ID_Layout_ExpireContent");
    badge_element_ = Find("@ID_Ele_TryOrVipLogo");
    badge_picture_ = FindShape("@ID_Pic_TryOrVipLogo");
    header_picture_ = FindShape("@ID_Pic_Header");
    new_version_badge_ = Find("@ID_Ele_MainNewVersionLogo");
    notice_text_ = FindShape("@ID_Text_NoticeInfo");
    slideshow_content_ = Find("@ID_Ele_Slideshow_Content");
    slideshow_picture_ = FindShape("@ID_Pic_Slideshow");
    slideshow_dots_layout_ = FindShape("@ID_Layout_SlideshowBtn");
    arrows_content_ = Find("@ID_Ele_ArrowsContent");
    mode_tooltip_area_ = Find("@ID_Ele_ModeToolTip");
    tab_layout_ = FindShape("@ID_Layout_RadGameContent");
    my_dots_layout_ = FindShape("@ID_Layout_SelGameBottom");
}

void CUi_Main::SetUpListViews() {
    ControlManager& controls = ControlManager::Instance();
    const std::u16string templates =
        platform::Utf8ToUtf16(platform::JoinPath(program_folder_, kTemplateFolder));
    const std::u16string slider = platform::Utf8ToUtf16(
        platform::JoinPath(program_folder_, std::string(kSkinFolder) + "/comb_scoll_slider.png"));

    struct ViewSetup {
        GameView* view;
        const char16_t* id;
        const char16_t* file;
        int width, height, scroll, row, column;
        int kind;
        const char* placeholder;
    };
    // Each row gives the view to fill, its layout ID, its template file, its size, scroll, row and
    // column values, and its picture kind and placeholder picture.
    const ViewSetup setups[] = {
        {&my_view_, u"@ID_LV_SelectGame", u"ui_lv_selgame.xml", 170, 245, 0, 0, 15, kPictureLogo,
         "selgame_logo_default.png"},
        {&hot_view_, u"@ID_LV_HotGame", u"lv_hotgame_module.xml", 175, 118, 8, 3, 0, kPictureDetail,
         "default.png"},
        {&all_view_, u"@ID_LV_AllGame", u"lv_allgame_module.xml", 231, 106, 8, 10, 10, kPicturePath,
         "allgame_logo_default.png"},
    };
    for (const ViewSetup& view_setup : setups) {
        controls.CreateListView(window_, templates, view_setup.file, 0, view_setup.width,
                                view_setup.height, view_setup.scroll, u"", slider, view_setup.row,
                                view_setup.column);
        CListView_Ctrl::Handles handles = controls.BindListView(view_setup.id);
        // These are assigned even when binding failed, leaving a null element and adapter that
        // later code checks for.
        view_setup.view->element = handles.element;
        view_setup.view->adapter = handles.adapter;
        view_setup.view->picture_kind = view_setup.kind;
        view_setup.view->placeholder = view_setup.placeholder;
        if (handles.element == nullptr) continue;
        XC_BIND(handles.element, XE_LISTVIEW_TEMP_CREATE_END, 1,
                &CUi_Main::Ziruzod_OnLVTempCreateEnd);
    }
    if (hot_view_.element != nullptr) {
        XC_BIND(hot_view_.element, XE_LISTVIEW_SELECT, 1, &CUi_Main::Ziruzod_OnLVSelectChange);
    }
    // The search field gets the same font and caret colour as the sign-in fields, but a 30-pixel
    // row height.
    search_edit_ = controls.CreateEdit(window_, u"@ID_Edit_SearchGame", GetFont(5),
                                       RGB(0x80, 0x8B, 0xA0), RGB(0xFF, 0xFF, 0xFF),
                                       RGB(0xFF, 0x9C, 0x0E), 30, u"请输入搜索内容", false, false);
    if (search_edit_ != nullptr) {
        XC_BIND(search_edit_, XE_RICHEDIT_CHANGE, 1, &CUi_Main::Ziruzod_OnEditChange);
    }
}

void CUi_Main::BindElements() {
    close_button_ = BindButton("@ID_Btn_MainClose");
    SetCloseButton(close_button_);
    min_button_ = BindButton("@ID_Btn_MainMin");
    login_button_ = BindButton("@ID_Btn_MainLogin");
    register_button_ = BindButton("@ID_Btn_MainRegister");
    logoff_button_ = BindButton("@ID_Btn_Main_LoginOff");
    set_button_ = BindButton("@ID_Btn_MainSet");
    coupon_button_ = BindButton("@ID_Btn_MainDiscountCoupon");
    nav_my_speed_ = BindButton("@ID_Rad_MainMySpeed");
    nav_game_list_ = BindButton("@ID_Rad_MainGameList");
    nav_buy_meal_ = BindButton("@ID_Rad_MainBuyMeal");
    nav_free_limit_ = BindButton("@ID_Rad_MainFreeLimit");
    tab_hot_ = BindButton("@ID_Rad_HotGame");
    tab_out_ = BindButton("@ID_Rad_OutGame");
    tab_steam_ = BindButton("@ID_Rad_SteamGame");
    tab_all_ = BindButton("@ID_Rad_AllGame");
    tab_limit_ = BindButton("@ID_Rad_LimitGame");
    search_button_ = BindButton("@ID_Btn_SearchGame");
    arrow_left_ = BindButton("@ID_BtnArrows_Left");
    arrow_right_ = BindButton("@ID_BtnArrows_Right");
    driver_radio_ = BindButton("@ID_Rad_Driver_Sel");
    standby_radio_ = BindButton("@ID_Rad_Standby_Sel");
    net_monitor_button_ = BindButton("@ID_Btn_NetMonitorDetail");
    // The page arrows start hidden.
    XEle_Show(arrow_left_, false);
    XEle_Show(arrow_right_, false);

    if (slideshow_content_ != nullptr) {
        XC_BIND(slideshow_content_, XE_LBUTTONUP, 1, &CUi_Main::Ziruzod_OnEleMouseUp);
    }
    if (mode_tooltip_area_ != nullptr) {
        XC_BIND(mode_tooltip_area_, XE_MOUSESTAY, 1, &CUi_Main::Ziruzod_OnEleMouseStay);
        XC_BIND(mode_tooltip_area_, XE_MOUSELEAVE, 1, &CUi_Main::Ziruzod_OnEleMouseLeave);
    }

    SetObjectText(FindShape("@ID_Btn_MainLogin"), "登录");
    SetObjectText(FindShape("@ID_Btn_MainRegister"), "注册");
    SetObjectText(FindShape("@ID_Btn_Main_LoginOff"), "注销");
    SetObjectText(account_text_, "--");
    SetObjectText(FindShape("@ID_Text_TimeExpireText"), "VIP到期时间:");
    SetObjectText(end_date_text_, "--");
    SetObjectText(end_time_text_, "--");
    SetObjectText(remaining_text_, "--");
    SetObjectText(FindShape("@ID_Text_MainVersion"), std::string("V") + kClientVersion);
    SetObjectText(notice_text_, "--");
    XShapePic_SetImage(header_picture_, Picture("header_default.png"));
}

HELE CUi_Main::MakeDot(const std::string& text, HXCGUI layout, int group, const std::string& name) {
    // A 20 x 20 radio whose number is its text (read back on a click) and
    // whose look is only the two dot pictures.
    HELE dot = XBtn_Create(0, 0, 20, 20, text, layout);
    if (dot == nullptr) return nullptr;
    XBtn_SetType(dot, XC_BUTTON_RADIO);
    XBtn_SetGroupID(dot, group);
    XEle_EnableBkTransparent(dot, true);
    XEle_SetTextColor(dot, 0, 0);
    XEle_AddBkImage(dot, XC_STATE_NORMAL, Picture("circle.png"));
    XEle_AddBkImage(dot, XC_STATE_CHECKED, Picture("ellipse.png"));
    // Each dot is given its own accessible name.
    XC_SetAccessibleName(reinterpret_cast<HXCGUI>(dot), name);
    return dot;
}

void CUi_Main::Click(HELE button) {
    if (button == nullptr) return;
    // A radio is checked before its click is sent, so the handler already sees the new selection;
    // other buttons only get the event.
    if (XBtn_GetType(button) == XC_BUTTON_RADIO) XBtn_SetCheck(button, true);
    XEle_SendEvent(button, XE_BNCLICK, 0, 0);
}

// ---------------------------------------------------------------------------
// Clicks

int CUi_Main::Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool*) {
    auto log = [](const char* text) { platform::ConsoleWrite(std::string(text) + "\n"); };
    // Panel-specific buttons are handled first; a click they take goes no further.
    if (OnPanelClick(element)) return 0;
    if (element == close_button_) {
        // A click from the mouse carries no argument; Escape and the tray
        // menu send it with one.
        RequestClose(wparam != 0 || lparam != 0);
    } else if (element == min_button_) {
        // The layout's action minimises the window.
    } else if (element == nav_my_speed_) {
        log("我的加速");
        ShowPanel(panel_my_speedup_);
    } else if (element == nav_game_list_) {
        log("游戏列表");
        ShowPanel(panel_game_list_);
        // Four tabs at 84 pixels with the limited-free tab hidden; the free-limit entry below uses
        // the opposite widths on the same panel.
        SetTabWidths(84, 0);
        Click(tab_hot_);
    } else if (element == nav_buy_meal_) {
        log("购买套餐");
        ShowPanel(panel_buy_meal_);
    } else if (element == nav_free_limit_) {
        log("限时免费");
        ShowPanel(panel_game_list_);
        SetTabWidths(0, 84);
        Click(tab_limit_);
    } else if (element == tab_hot_) {
        FillGameList(GameCategory::Hot, "");
    } else if (element == tab_out_) {
        FillGameList(GameCategory::Overseas, "");
    } else if (element == tab_steam_) {
        FillGameList(GameCategory::Steam, "");
    } else if (element == tab_all_) {
        FillGameList(GameCategory::All, "");
    } else if (element == tab_limit_) {
        FillGameList(GameCategory::LimitedFree, "");
    } else if (element == search_button_) {
        Search(GameCategory::All);
    } else if (element == login_button_) {
        OpenLogin();
    } else if (element == register_button_) {
        log("注册");
        OpenRegister();
    } else if (element == set_button_) {
        log("系统设置");
        OpenSettings();
    } else if (element == coupon_button_) {
        log("优惠券");
        OpenCoupon();
    } else if (element == logoff_button_) {
        SignOutAsked();
    } else if (element == arrow_right_) {
        AppState& state = GetAppState();
        // The page number counts from 1, so the next page's dot sits at the same index: on page 2
        // of 3 this clicks page_dots_[2], the third dot.
        if (state.page_after && state.current_my_games_page < static_cast<int>(page_dots_.size())) {
            Click(page_dots_[static_cast<std::size_t>(state.current_my_games_page)]);
        }
        if (!state.page_after) XEle_Show(arrow_right_, false);
        XEle_Redraw(arrows_content_);
    } else if (element == arrow_left_) {
        AppState& state = GetAppState();
        // On page 3 this clicks page_dots_[1], the second dot; pages below 2 have no page before
        // them.
        if (state.page_before && state.current_my_games_page >= 2) {
            Click(page_dots_[static_cast<std::size_t>(state.current_my_games_page - 2)]);
        }
        if (!state.page_before) XEle_Show(arrow_left_, false);
        XEle_Redraw(arrows_content_);
    }
    return 0;
}

void CUi_Main::ShowPanel(HELE panel) {
    // Only three panels exist; the free-limit entry reuses the game-list panel.
    for (HELE each : {panel_my_speedup_, panel_game_list_, panel_buy_meal_}) {
        XEle_Show(each, each == panel);
    }
    XEle_Redraw(right_content_);
    // The web views lie over the panels and must follow their visibility.
    UpdateWebViewsShown();
}

void CUi_Main::SetTabWidths(int hot_out_steam_all, int limited) {
    for (HELE tab : {tab_hot_, tab_out_, tab_steam_, tab_all_}) {
        // A zero width together with hiding takes a tab out of the row; the layout is then
        // recalculated.
        XLayoutItem_SetWidth(reinterpret_cast<HXCGUI>(tab), XC_SIZE_FIXED, hot_out_steam_all);
        XEle_Show(tab, hot_out_steam_all > 0);
    }
    XLayoutItem_SetWidth(reinterpret_cast<HXCGUI>(tab_limit_), XC_SIZE_FIXED, limited);
    XEle_Show(tab_limit_, limited > 0);
    XLayout_AdjustLayout(tab_layout_);
}

void CUi_Main::SelectNavigation(int n) {
    HELE radios[] = {nav_my_speed_, nav_game_list_, nav_buy_meal_, nav_free_limit_};
    // 1 to 4 select my games, game list, buy meal and free limit; any other value is ignored.
    if (n < 1 || n > 4) return;
    Click(radios[n - 1]);
}

void CUi_Main::SetHeaderState(int n) {
    // 1 shows the login part and 2 the account part, 3 and 4 set the trial or VIP badge, and 6
    // hides the new-version badge. Any other value returns before the layout is recalculated.
    switch (n) {
        case 1:
            XEle_Show(login_part_, true);
            XEle_Show(account_part_, false);
            break;
        case 2:
            XEle_Show(login_part_, false);
            XEle_Show(account_part_, true);
            XEle_Redraw(account_part_);
            break;
        case 3:
            XShapePic_SetImage(badge_picture_, Picture("try_logo.png"));
            break;
        case 4:
            XShapePic_SetImage(badge_picture_, Picture("vip_logo.png"));
            break;
        case 6:
            XLayoutItem_SetWidth(reinterpret_cast<HXCGUI>(new_version_badge_), XC_SIZE_FIXED, 0);
            XEle_Show(new_version_badge_, false);
            break;
        default:
            return;
    }
    if (window_ != nullptr) XWnd_AdjustLayout(window_);
    XEle_Redraw(left_content_);
}

void CUi_Main::SignOutAsked() {
    AccelController& accel = ClientCore::Instance().accel();
    if (accel.IsConnected()) {
        // A nonzero answer cancels; signing out goes on only when the popup returns 0.
        if (ShowMessage(u"该游戏正在加速，退出登录会导致游戏断开，是否继续注销账号？", 1, 1) != 0) {
            return;
        }
    }
    // Signing out ends the acceleration and clears its figures, also those
    // still shown from an acceleration stopped earlier.
    StopAccelerationDisplay();
    // "登录" is the text ShowAccountState looks for, so the header goes back to the login part.
    ShowAccountState(1, "登录");
    ClientCore::Instance().login().SignOut();
}

void CUi_Main::RequestClose(bool forced) {
    if (window_ == nullptr) return;
    // Closing without force and without exit_direct hides the window to the tray when there is
    // one; otherwise it falls through to the question.
    if (!forced && !Settings::Instance().exit_direct()) {
        // Hiding needs a tray icon to come back from: without a tray host
        // the window would be gone for good, so closing asks instead.
        if (HasTray()) {
            Close(1);
            return;
        }
    }
    // The window is shown first so that the question appears over a visible window.
    XWnd_ShowWindow(window_, SW_SHOW);
    const char* question = ClientCore::Instance().accel().IsConnected()
                               ? "当前正在加速，退出软件会导致加速断开，是否继续退出？"
                               : "是否确定退出加速器？";
    if (ShowMessage(platform::Utf8ToUtf16(question), 1, 1) != 0) return;
    // Settings are saved before the core shuts down and the windows close.
    Settings::Instance().SaveSettings(program_folder_);
    ClientCore::Instance().Shutdown();
    CloseMainWindow();
}

// Ends the client like a confirmed close, but without asking.
void CUi_Main::EndOnSignal() {
    platform::ConsoleWrite("signal: ending the client\n");
    Settings::Instance().SaveSettings(program_folder_);
    ClientCore::Instance().Shutdown();
    CloseMainWindow();
}

// ---------------------------------------------------------------------------
// Tray

HMENUX CUi_Main::CreateTrayMenu() {
    HMENUX menu = XMenu_Create();
    // The item IDs 201, 202, 204 and 205 are the ones OnTrayMenuCommand switches on.
    XMenu_AddItemIcon(menu, 201, "显示主界面", XC_ID_ROOT, Picture("tray_main_logo.png"));
    XMenu_AddItemIcon(menu, 202, "系统设置", XC_ID_ROOT, Picture("tray_set_logo.png"));
    XMenu_AddItemIcon(menu, 204, "注销", XC_ID_ROOT, Picture("tray_logout_logo.png"));
    XMenu_AddItemIcon(menu, 205, "退出", XC_ID_ROOT, Picture("tray_escape_logo.png"));
    tray_menu_ = menu;
    return menu;
}

void CUi_Main::OnTrayMenuCommand(int item_id) {
    platform::ConsoleWrite("实现菜单消息..." + std::to_string(item_id) + "\n");
    tray_menu_ = nullptr;
    switch (item_id) {
        case 201:
            XWnd_ShowWindow(window_, SW_SHOWNORMAL);
            XWnd_SetForeground(window_);
            break;
        case 202:
            XWnd_ShowWindow(window_, SW_SHOWNORMAL);
            XWnd_SetForeground(window_);
            OpenSettings();
            break;
        case 204:
            SignOutAsked();
            break;
        case 205:
            // lparam 1 makes the close forced: RequestClose skips hiding to the tray but still
            // asks before quitting.
            if (close_button_ != nullptr) XEle_SendEvent(close_button_, XE_BNCLICK, 0, 1);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Mouse and timers

int CUi_Main::Ziruzod_OnEleMouseUp(HELE element, unsigned, POINT*, LPARAM, bool*) {
    if (element == slideshow_content_) {
        const AppState& state = GetAppState();
        const auto index = static_cast<std::size_t>(state.current_banner_index);
        // A negative banner index becomes a huge size_t and fails this check as well.
        if (index < banner_links_.size()) {
            const std::string& link = banner_links_[index];
            // Only web addresses: a banner must not open files or programs.
            if (IsWebAddress(link)) platform::ShellOpen(link);
        }
    }
    return 0;
}

int CUi_Main::Ziruzod_OnEleMouseStay(HELE element, unsigned, POINT*, bool*) {
    if (element != mode_tooltip_area_) return 0;
    const char* text = nullptr;
    // The tooltip text depends on which mode radio is checked; with neither checked, no tooltip is
    // shown.
    if (XBtn_IsCheck(driver_radio_)) {
        text = "适应范围广，穿透性强，稳定性好，推荐使用";
    } else if (XBtn_IsCheck(standby_radio_)) {
        text = "支持多种网络协议，是驱动模式的有力补充";
    }
    if (text != nullptr) tooltip_.ShowTooltip(window_, text);
    return 0;
}

int CUi_Main::Ziruzod_OnEleMouseLeave(HELE element, unsigned, POINT*, bool*) {
    if (element == mode_tooltip_area_) tooltip_.Close(0);
    return 0;
}

int CUi_Main::Ziruzod_OnTimer(unsigned timer_id, bool*) {
    if (OnPanelTimer(timer_id)) return 0;
    if (timer_id == kTimerBanner && !banner_dots_.empty()) {
        AppState& state = GetAppState();
        int next = state.current_banner_index + 1;
        // Wraps around: with three dots, index 2 moves on to 0.
        if (next >= static_cast<int>(banner_dots_.size())) next = 0;
        Click(banner_dots_[static_cast<std::size_t>(next)]);
    }
    return 0;
}

int CUi_Main::Ziruzod_OnEditChange(HELE element, bool*) {
    // Every edit of the search field searches all games again.
    if (element == search_edit_) Search(GameCategory::All);
    return 0;
}

int CUi_Main::Ziruzod_OnLVSelectChange(HELE, int group, int item, bool*) {
    platform::ConsoleWrite("选择:" + std::to_string(group) + "-" + std::to_string(item) + "\n");
    return 0;
}

// ---------------------------------------------------------------------------
// Banner slideshow

void CUi_Main::ShowBanners() {
    // The old dots and lists are cleared and the timer is stopped before rebuilding, so no tick
    // runs against half-built lists.
    for (HELE dot : banner_dots_) XEle_Destroy(dot);
    banner_dots_.clear();
    banners_.clear();
    banner_links_.clear();
    XWnd_KillTimer(window_, kTimerBanner);
    const std::string folder = BannerFolder(program_folder_);
    for (const BannerEntry& banner : Settings::Instance().client_configuration().banners) {
        const std::string name = BannerFileName(banner.img_path);
        // A name that could leave the banner folder gives no picture, but
        // the banner keeps its place.
        banners_.push_back(name.empty() ? std::string() : platform::JoinPath(folder, name));
        banner_links_.push_back(banner.url);
        const int index = static_cast<int>(banner_dots_.size());
        // The dot's text is its index as a decimal string (OnBtnBanner_Bottom reads it back), and
        // group 7 makes the dots one radio group.
        HELE dot = MakeDot(std::to_string(index), slideshow_dots_layout_, 7,
                           "广告 " + std::to_string(index + 1));
        if (dot == nullptr) continue;
        XC_BIND(dot, XE_BNCLICK, 1, &CUi_Main::OnBtnBanner_Bottom);
        banner_dots_.push_back(dot);
    }
    if (banner_dots_.empty()) {
        XShapePic_SetImage(slideshow_picture_, Picture("slidershow_default.png"));
        return;
    }
    // Clicking the first dot checks it and shows banner 0 through OnBtnBanner_Bottom.
    Click(banner_dots_.front());
    XLayout_AdjustLayout(slideshow_dots_layout_);
    XWnd_SetTimer(window_, kTimerBanner, kBannerPeriodMs);
}

int CUi_Main::OnBtnBanner_Bottom(HELE element, WPARAM, LPARAM, bool*) {
    // The dot's text is its index, so a dot labelled "2" shows banners_[2].
    const int index = std::atoi(XBtn_GetText(element).c_str());
    GetAppState().current_banner_index = index;
    ShowBanner(index);
    return 0;
}

void CUi_Main::ShowBanner(int index) {
    // Indexes outside banners_ are ignored and leave the current picture in place.
    if (index < 0 || index >= static_cast<int>(banners_.size())) return;
    const std::string& path = banners_[static_cast<std::size_t>(index)];
    // A banner whose picture has not arrived yet stays empty until it has.
    HIMAGE image = path.empty() ? nullptr : LoadCachedPicture(path, false);
    XShapePic_SetImage(slideshow_picture_, image);
    XEle_Redraw(slideshow_content_);
}

// With reload, a cached picture is released and loaded again. A failed load is not cached, so the
// next call tries the file again.
HIMAGE CUi_Main::LoadCachedPicture(const std::string& path, bool reload) {
    auto it = picture_cache_.find(path);
    if (it != picture_cache_.end()) {
        if (!reload) return it->second;
        XImage_Release(it->second);
        picture_cache_.erase(it);
    }
    HIMAGE image = XImage_LoadFile(path);
    if (image == nullptr) return nullptr;
    // The cache holds its own reference, which the destructor releases.
    XImage_AddRef(image);
    picture_cache_[path] = image;
    return image;
}

// ---------------------------------------------------------------------------
// Web views

void CUi_Main::OpenWebView(std::u16string address, int target) {
    // Target 0 is the bind view over the bind area and target 1 the purchase view over the
    // buy-meal panel; other values are ignored.
    if (target != 0 && target != 1) return;
    const std::string url = platform::Utf16ToUtf8(address);
    if (!IsWebAddress(url)) {
        LogToFile("Web page address refused: not http(s)");
        return;
    }
    // A reference to the member, so the handle created below is stored in it.
    HXCGUI& web = target == 0 ? bind_web_ : buy_web_;
    if (web == nullptr) {
        // Created at 1 x 1 and then moved and sized by PlaceWebView.
        web = XWeb_Create(window_, 0, 0, 1, 1);
        if (web == nullptr) {
            LogToFile("Web view could not be created");
            return;
        }
        PlaceWebView(web, target == 0 ? html_bind_ : panel_buy_meal_);
        // New windows of a page open in the desktop's browser.
        XWeb_OnCreateView(web, [](const std::string& link) {
            if (IsWebAddress(link)) platform::ShellOpen(link);
        });
        UpdateWebViewsShown();
    }
    // Loads the address each time, including into a view that already exists.
    XWeb_LoadUrl(web, url);
}

void CUi_Main::PlaceWebView(HXCGUI web, HELE host) {
    RECT rect{0, 0, 0, 0};
    if (host != nullptr) {
        // The host may be hidden (the bind area always is: the view covers
        // it): lay it out shown once to learn where it would be.
        const bool shown = XEle_IsShow(host);
        // The window is laid out twice: once to measure the host while shown and once to restore
        // its previous visibility.
        XEle_Show(host, true);
        XWnd_AdjustLayout(window_);
        XEle_GetWndRect(host, &rect);
        XEle_Show(host, shown);
        XWnd_AdjustLayout(window_);
    }
    // With no host, the view gets an empty rectangle.
    XWeb_SetRect(web, &rect);
}

void CUi_Main::UpdateWebViewsShown() {
    // The views lie over their panels: each shows only with its panel.
    if (bind_web_ != nullptr) {
        // The bind view sits inside the first part of the my-games panel, so both must be shown.
        XWeb_Show(bind_web_, XEle_IsShow(panel_my_speedup_) && XEle_IsShow(my_speedup_first_));
    }
    if (buy_web_ != nullptr) XWeb_Show(buy_web_, XEle_IsShow(panel_buy_meal_));
}

int CUi_Main::OnWeb_Callback(WPARAM wparam, LPARAM lparam, bool*) {
    // wparam and lparam point to strings owned by the caller, so they are copied before the
    // message is posted.
    const auto* key = reinterpret_cast<const std::string*>(wparam);
    const auto* value = reinterpret_cast<const std::string*>(lparam);
    if (key == nullptr || value == nullptr) return 0;
    // Answered after the page's call has returned: a question may follow.
    auto* call = new std::pair<std::string, std::string>(*key, *value);
    if (!XWnd_PostMessage(window_, kMsgWebCallbackLater, 0, reinterpret_cast<LPARAM>(call),
                          [call] { delete call; })) {
        // If posting fails, the copy is freed here.
        delete call;
    }
    return 0;
}

int CUi_Main::OnWebCallbackLater(WPARAM, LPARAM lparam, bool*) {
    // Taking ownership frees the pair once the callback has run, even if it was null.
    std::unique_ptr<std::pair<std::string, std::string>> call(
        reinterpret_cast<std::pair<std::string, std::string>*>(lparam));
    if (call) RunWebCallback(call->first, call->second);
    return 0;
}

void CUi_Main::RunWebCallback(const std::string& key, const std::string& value) {
    platform::ConsoleWrite("web_callback:" + key + "\n");
    if (key == "order_id") {
        RequestPaymentPage(value);
    } else if (key == "pay") {
        // Any pay value other than "success" is ignored.
        if (value != "success") return;
        RefreshUserInfo();
        ShowMessage(u"充值成功", 0, 2);
        ShowPurchasePage();
    } else if (key == "login") {
        // Only an answer of 0 opens the login.
        if (ShowMessage(u"请先登录后在充值!", 1, 0) == 0) Click(login_button_);
    }
}

void CUi_Main::OpenPurchase(int how) {
    // 0 switches to the buy-meal panel; 1 opens the configured package address in the browser when
    // it is http(s). Other values do nothing.
    if (how == 0) {
        SelectNavigation(3);
    } else if (how == 1) {
        const std::string& address = Settings::Instance().client_configuration().package_url;
        if (IsWebAddress(address)) platform::ShellOpen(address);
    }
}

// ---------------------------------------------------------------------------
// Account header and the view's posted messages

void CUi_Main::ShowAccountState(int kind, std::string text) {
    // Kind 2 sets the notice text and kind 1 the account header; any other kind is ignored.
    if (kind == 2) {
        SetObjectText(notice_text_, text);
        XEle_Redraw(Find("@ID_Ele_NoticeContent"));
        return;
    }
    if (kind != 1) return;
    if (text == "登录") {
        SetHeaderState(1);
        return;
    }
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    // An empty text falls back to the session's account name.
    SetObjectText(account_text_, text.empty() ? session.account_name : text);
    // A vip_time of 0 or less shows "--" for both the date and the time.
    if (session.vip_time > 0) {
        SetObjectText(end_date_text_, FormatLocal(session.vip_time, "%Y-%m-%d"));
        SetObjectText(end_time_text_, FormatLocal(session.vip_time, "%H:%M:%S"));
    } else {
        SetObjectText(end_date_text_, "--");
        SetObjectText(end_time_text_, "--");
    }
    SetObjectText(remaining_text_, session.remaining_text.empty() ? "--" : session.remaining_text);
    XLayout_AdjustLayout(expire_layout_);
    SetHeaderState(2);
    // An unpaid session gets the trial badge and any other session the VIP badge.
    SetHeaderState(session.unpaid ? 3 : 4);
}

void CUi_Main::ShowSignIn() {
    if (window_ != nullptr) OpenLogin();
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
    // Once the native window is gone, Post drops records instead of posting them to it.
    post_target_ = nullptr;
    return 0;
}

template <class Record>
void CUi_Main::Post(int message, std::unique_ptr<Record> record) {
    // The target is read once, so a destroy that happens meanwhile cannot change it halfway
    // through.
    HWND target = post_target_.load();
    if (target == nullptr || !record) return;
    // Ownership passes to the posted message; if posting fails, the record is deleted here.
    Record* raw = record.release();
    bool posted =
        XWnd_PostMessage(target, message, 0, reinterpret_cast<LPARAM>(raw), [raw] { delete raw; });
    if (!posted) delete raw;
}

void CUi_Main::PostLog(std::unique_ptr<LogRecord> record) { Post(kMsgLogPrint, std::move(record)); }

void CUi_Main::PostConsoleLog(std::unique_ptr<LogRecord> record) {
    Post(kMsgUILogPrint, std::move(record));
}

void CUi_Main::PostGlobalEvent(std::unique_ptr<Event_Zq> event) {
    Post(kMsgGlobalEvent, std::move(event));
}

void CUi_Main::CloseStartScreen() { start_.Close(0); }

void CUi_Main::CloseMainWindow() {
    // The member windows close before the main window itself.
    start_.Close(0);
    leader_.Close(0);
    tooltip_.Close(0);
    Close(0);
}

int CUi_Main::ShowMessage(std::u16string text, int buttons, int icon) {
    // On the UI thread the popup runs directly; any other thread has it run on the UI thread
    // through XC_CallOnUiThread.
    if (XC_IsUiThread()) return popup_.RunPopup(window_, std::move(text), buttons, icon);
    // Starts at -1 and takes the popup's answer once the call has run.
    int answer = -1;
    XC_CallOnUiThread([&] { answer = popup_.RunPopup(window_, std::move(text), buttons, icon); });
    return answer;
}

}  // namespace orvane
