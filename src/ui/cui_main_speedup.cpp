// The acceleration panel of the main window: starting, accelerating and the
// node page.
#include <json/value.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "accel/node_store.h"
#include "app/client_core.h"
#include "catalog/game_catalog.h"
#include "catalog/game_launch.h"
#include "core/json.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "framework/controls.h"
#include "framework/fonts.h"
#include "framework/frame_text.h"
#include "platform/console.h"
#include "platform/driver_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "ui/acceleration_engine.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"
#include "ui/progress_animation.h"

namespace orvane {

namespace {

// Window timers of the panel.
constexpr unsigned kTimerProgress = 1;
// The wait timer polls every 500 ms for the engine's answer; the per-mode wait_limit counts these
// ticks, so a limit of 30 gives up after about 15 seconds.
constexpr unsigned kTimerWait = 2;
constexpr unsigned kTimerDuration = 3;
// Every 200 ms this timer checks whether the stopped acceleration has wound down before starting
// again on a newly chosen node.
constexpr unsigned kTimerNodeSwitch = 6;
// The progress timer adds one step every 30 ms, so reaching position 91 from 0 takes 91 ticks,
// about 2.7 seconds.
constexpr unsigned kProgressPeriodMs = 30;
constexpr unsigned kWaitPeriodMs = 500;
// Once acceleration succeeds, the duration timer ticks once a second to update the elapsed-time
// figure.
constexpr unsigned kDurationPeriodMs = 1000;
constexpr unsigned kNodeSwitchPeriodMs = 200;

// The progress value at which the panel starts waiting for the result.
constexpr int kWaitPosition = 91;

// These are mode numbers as passed to ApplyMode and StartAcceleration; 5 is the driver mode and 6
// the automatic choice, which ApplyMode saves as mode 1.
constexpr int kDriverMode = 5;
constexpr int kAutoMode = 6;

// The details list: one group of five figures.
enum DetailItem { kDelay = 0, kDuration = 1, kTraffic = 2, kLoss = 3, kGain = 4 };

// The seven-segment font of the font table.
constexpr int kDigitalFontIndex = 20;

// Orange marks the chosen mode radio and the automatic node label; white and grey mark radios that
// are not chosen.
constexpr COLORREF kOrange = RGB(0xFF, 0x9C, 0x0E);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBlack = RGB(0, 0, 0);
// Green and red colour a node row's state text for idle and busy nodes.
constexpr COLORREF kIdleGreen = RGB(0x0F, 0xF1, 0x2F);
constexpr COLORREF kBusyRed = RGB(0xF1, 0x0F, 0x0F);
// A mode radio that cannot be chosen.
constexpr COLORREF kUnavailableGrey = RGB(0x6E, 0x6E, 0x6E);

// Both folders are joined to program_folder_, so pictures and templates are found beside the
// client and not in the working directory.
constexpr const char* kSkinFolder = "orvane/skin_pic";
constexpr const char* kTemplateFolder = "orvane";
// The monitor program, beside the client.
constexpr const char* kMonitorProgram = "monitor";

// Template objects of a node row.
enum NodeRowObject {
    // These are template item ids looked up in each node row with XList_GetTemplateObject; they
    // must match the ids in list_module.xml.
    kRowCheck = 200,
    kRowName = 201,
    kRowBack = 202,
    kRowLine = 203,
    kRowPing = 204,
    kRowDelay = 205,
    kRowLoss = 206,
    kRowIdle = 207,
};

// Panel events are logged one per line to the console.
void Log(const std::string& text) { platform::ConsoleWrite(text + "\n"); }

// The client's own engine: the controller and stores of ClientCore.
class CoreEngine final : public CUi_Main::AccelerationEngine {
  public:
    // Each method passes straight through to the ClientCore or NodeStore singletons and returns
    // their codes unchanged, so the return codes StartAcceleration and ApplyMode test come from
    // the accel controller.
    int SetMode(int mode) override { return ClientCore::Instance().accel().SetMode(mode); }
    int Start() override { return ClientCore::Instance().accel().Start(); }
    int Stop(bool force) override { return ClientCore::Instance().accel().Stop(force); }
    bool HasNodeList(int32_t game_id, int32_t area_id) override {
        return NodeStore::Instance().HasNodeList(game_id, area_id);
    }
    void RequestNodeList() override { NodeStore::Instance().RequestNodeList(); }
    void ProbeNodeList() override { NodeStore::Instance().ProbeNodeList(); }
    void SetSelectedIp(const std::string& ip) override { NodeStore::Instance().SetSelectedIp(ip); }
    std::string GetSelectedIp() override { return NodeStore::Instance().GetSelectedIp(); }
    // An empty reason means the driver mode is usable; a non-empty reason is logged and the mode
    // is reported unusable.
    bool DriverModeUsable(const std::string& program_folder) override {
        const std::string why = platform::DriverModeUnavailableReason(program_folder);
        if (!why.empty()) platform::ConsoleWrite("driver mode unavailable: " + why + "\n");
        return why.empty();
    }
    // LaunchGame and ChooseGameProgram run on the shared game catalogue; the owner window parents
    // any program picker the launch needs.
    void LaunchGame(int32_t game_id, int32_t area_id, void* owner_window) override {
        ::orvane::LaunchGame(GameCatalog::Instance(), game_id, area_id,
                             LibraryProgramPicker(owner_window));
    }
    void ChooseGameProgram(int32_t game_id, int32_t area_id, void* owner_window) override {
        ::orvane::ChooseGameProgram(GameCatalog::Instance(), game_id, area_id,
                                    LibraryProgramPicker(owner_window));
    }
};

// Reads a non-negative decimal count; "12abc" gives 12, while "", "-5" and a value that overflows
// long long (errno set to ERANGE) all give 0, so one bad figure cannot make a traffic sum
// negative.
long long ReadCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value < 0) return 0;
    return value;
}

// Delay 50 gives the green picture and 120 the yellow one; 0, negative values and anything over
// 160 give the third picture, so a row with no delay reading yet shows the same picture as a slow
// one.
const char* PingPicture(int delay) {
    if (delay > 0 && delay <= 80) return "ping_green.png";
    if (delay > 80 && delay <= 160) return "ping_yellow.png";
    return "ping_rad.png";
}

}  // namespace

// The panel's elements, looked up once.
struct CUi_Main::SpeedupParts {
    // When no outside engine has been set, this engine is used, so Engine() depends on speedup_
    // existing.
    CoreEngine core_engine;
    // The animation holds its own pictures and progress; the panel feeds it values through
    // AnimationProgress and paints it in OnDraw.
    ProgressAnimation animation;
    HXCGUI game_name = nullptr;
    HELE game_area = nullptr;
    HXCGUI game_name_layout = nullptr;
    HXCGUI logo_big = nullptr;
    HXCGUI logo_small = nullptr;
    HXCGUI node_later_info = nullptr;
    HXCGUI later_mode_info = nullptr;
    HELE speed_mode_button = nullptr;
    HXCGUI node_info = nullptr;
    HXCGUI node_name_text = nullptr;
    HELE node_change = nullptr;
    HXCGUI node_info_layout = nullptr;
    HXCGUI select_game_name = nullptr;
    HELE progress = nullptr;
    HELE draw_area = nullptr;
    HXCGUI step_text = nullptr;
    HELE details = nullptr;
    HXCGUI details_adapter = nullptr;
    HELE start_game = nullptr;
    HELE open_file = nullptr;
    HELE stop_game = nullptr;
    HELE node_list = nullptr;
    // The row adapter holds both the visible columns and hidden ones: name100 is the selected
    // flag, name101 advanced, name102 idle, name103 the node id and name104 its address.
    HXCGUI node_rows = nullptr;
    HELE refresh_list = nullptr;
    HELE be_sure = nullptr;
    HELE back = nullptr;
    HELE select_node = nullptr;
    HELE server_area_combo = nullptr;
    HELE speed_mode_combo = nullptr;
};

// The engine is kept as a plain pointer, so it must stay alive while the panel runs; passing
// nullptr brings back the built-in engine.
void CUi_Main::SetAccelerationEngine(AccelerationEngine* engine) { engine_ = engine; }

// This prefers the engine set from outside and otherwise uses the one inside speedup_, which means
// it must not be called before SetUpAccelerationPanel.
CUi_Main::AccelerationEngine& CUi_Main::Engine() {
    if (engine_ != nullptr) return *engine_;
    return speedup_->core_engine;
}

// Timers belong to the main window, so both helpers do nothing until window_ exists; their ticks
// come back through OnPanelTimer.
void CUi_Main::StartTimer(unsigned id, unsigned period_ms) {
    if (window_ != nullptr) XWnd_SetTimer(window_, id, period_ms);
}

void CUi_Main::StopTimer(unsigned id) {
    if (window_ != nullptr) XWnd_KillTimer(window_, id);
}

// ---------------------------------------------------------------------------
// Building the panel

void CUi_Main::SetUpAccelerationPanel() {
    // speedup_ is created first because Engine(), used below to test the driver mode, may fall
    // back to the engine stored inside it.
    speedup_ = std::make_shared<SpeedupParts>();
    SpeedupParts& p = *speedup_;

    // Each handle stays nullptr if the layout lacks its id; later code checks only some of them,
    // such as progress, details_adapter and node_rows.
    p.game_name = FindShape("@ID_Text_LaterGameName");
    p.game_area = BindButton("@ID_Btn_LaterGameArea");
    p.game_name_layout = FindShape("@ID_Layout_GameNameContent");
    p.logo_big = FindShape("@ID_Pic_SpeedupLogoPic_Big");
    p.logo_small = FindShape("@ID_Pic_SpeedupLogoPic_Small");
    p.node_later_info = FindShape("@ID_Text_NodeLaterInfo");
    p.later_mode_info = FindShape("@ID_Text_LaterSpeedModeInfo");
    p.speed_mode_button = BindButton("@ID_Btn_SpeedMode");
    p.node_info = FindShape("@ID_Text_NodeInfo");
    p.node_name_text = FindShape("@ID_Text_NodeNameText");
    p.node_change = BindButton("@ID_Btn_NodeChange");
    p.node_info_layout = FindShape("@ID_Layout_NodeInfoContent");
    p.select_game_name = FindShape("@ID_Text_SelectGameName");
    p.progress = Find("@ID_Progress_SpeedUp");
    p.draw_area = Find("@ID_Ele_ProgressDrawBk");
    p.step_text = FindShape("@ID_Text_SpeedupStep");
    p.start_game = BindButton("@ID_Btn_StartGame");
    p.open_file = BindButton("@ID_Btn_OpenFile");
    p.stop_game = BindButton("@ID_Btn_StopGame");
    p.refresh_list = BindButton("@ID_Btn_RefreshList");
    p.be_sure = BindButton("@ID_Btn_BeSureList");
    p.back = BindButton("@ID_Btn_BackToSpeedUp");
    p.select_node = BindButton("@ID_Btn_SelNode");
    // The two mode radios and the monitor button are bound with the main
    // window's own buttons.

    // Initial texts.
    SetObjectText(p.game_name, "--");
    // Buttons are elements (HELE) but the text helper takes the general HXCGUI handle, hence the
    // casts here and below.
    SetObjectText(reinterpret_cast<HXCGUI>(p.game_area), "亚服");
    SetObjectText(FindShape("@ID_Text_NodeText"), "节点:");
    SetObjectText(p.node_later_info, "--");
    SetObjectText(FindShape("@ID_Text_LaterSpeddModeText"), "加速模式:");
    SetObjectText(p.later_mode_info, "普通模式");
    SetObjectText(FindShape("@ID_Text_SpeedModeText"), "加速模式");
    SetObjectText(reinterpret_cast<HXCGUI>(p.speed_mode_button), "驱动模式>");
    SetObjectText(FindShape("@ID_Rad_Driver_Sel"), "驱动模式");
    SetObjectText(FindShape("@ID_Rad_Standby_Sel"), "备用模式");
    SetObjectText(FindShape("@ID_Text_ModeText"), "普通模式:");
    SetObjectText(FindShape("@ID_Text_NodeSelectText"), "节点选择:");
    SetObjectText(p.node_info, "自动");
    SetObjectTextColor(p.node_info, kOrange);
    SetObjectText(p.node_name_text, "--");
    SetObjectText(reinterpret_cast<HXCGUI>(p.node_change), "更换>");
    SetObjectText(FindShape("@ID_Text_SelectNodeText"), "选中游戏:");
    SetObjectText(p.select_game_name, "--");
    SetObjectText(p.step_text, "正在加速...");
    SetObjectText(FindShape("@ID_Text_NetMonitorText"), "网络监控");
    SetObjectText(FindShape("@ID_Btn_NetMonitorDetail"), "详情>");
    SetObjectText(reinterpret_cast<HXCGUI>(p.start_game), "启动游戏");
    SetObjectText(reinterpret_cast<HXCGUI>(p.stop_game), "停止加速");
    SetObjectText(reinterpret_cast<HXCGUI>(p.refresh_list), "刷新");
    SetObjectText(reinterpret_cast<HXCGUI>(p.be_sure), "确定");
    SetObjectText(reinterpret_cast<HXCGUI>(p.back), "<返回");
    // Both logos start on the default picture until StartFromMyGames loads the chosen game's logo.
    XShapePic_SetImage(p.logo_small, Picture("allgame_logo_default.png"));
    XShapePic_SetImage(p.logo_big, Picture("allgame_logo_default.png"));
    // A mode that can only fail is not offered: the window starts in standby.
    if (driver_radio_ != nullptr && !Engine().DriverModeUsable(program_folder_)) {
        XEle_Enable(driver_radio_, false);
    }

    // The progress bar.
    if (p.progress != nullptr) {
        // Each position change is routed to Ziruzod_OnProgressChange, which sets the step text
        // and, at position 91, starts the wait timer.
        XC_BIND(p.progress, XE_PROGRESSBAR_CHANGE, 1, &CUi_Main::Ziruzod_OnProgressChange);
        XProgBar_SetPos(p.progress, 0);
        XProgBar_SetSpaceTwo(p.progress, -15, -15);
        // The range is 100, so positions are percentages: the timer climbs to 91 and
        // ShowAccelerationResult sets 100 on success.
        XProgBar_SetRange(p.progress, 100);
    }

    ControlManager& controls = ControlManager::Instance();
    // The template folder and skin folder are converted to UTF-16 because the control manager
    // takes wide paths.
    const std::u16string templates =
        platform::Utf8ToUtf16(platform::JoinPath(program_folder_, kTemplateFolder));
    const std::u16string skin =
        platform::Utf8ToUtf16(platform::JoinPath(program_folder_, kSkinFolder));
    const std::u16string slider = platform::Utf8ToUtf16(
        platform::JoinPath(program_folder_, std::string(kSkinFolder) + "/comb_scoll_slider.png"));

    // The details: five figures in one group.
    controls.CreateListView(window_, templates, u"lv_speedup_detail.xml", 0, 126, 177, 0, u"",
                            slider, 0, 10);
    const CListView_Ctrl::Handles details = controls.BindListView(u"@ID_LV_SpeedUp_Detail");
    p.details = details.element;
    p.details_adapter = details.adapter;
    // Without an adapter the figures are never filled, and SetDetail and ShowCurrentDelay return
    // early.
    if (p.details_adapter != nullptr) {
        struct Figure {
            const char* label;
            const char* icon;
            const char* value;
            const char* unit;
        };
        const Figure figures[] = {
            {"当前延时", "ping_green.png", "0", "ms"},
            {"加速时长", "speedtime_logo.png", "00:00", "0h"},
            {"流量", "flowsize_logo.png", "0", "kb"},
            {"丢包率", "packageloss_logo.png", "0", "%"},
            {"综合提升", "synthesize_logo.png", "100", "%"},
        };
        // There is one group, so every figure is in group 0; items are added in the order of
        // DetailItem, which is why SetDetail(kDuration, ...) reaches item 1.
        const int group = XAdListView_Group_AddItemText(p.details_adapter, "group1");
        for (const Figure& figure : figures) {
            // name1 holds the value and name2 the unit, the two columns SetDetail rewrites; name3
            // and name4 hold the icon and label, which stay fixed.
            const int item =
                XAdListView_Item_AddItemTextEx(p.details_adapter, group, "name1", figure.value);
            XAdListView_Item_SetTextEx(p.details_adapter, group, item, "name2", figure.unit);
            XAdListView_Item_SetImageEx(p.details_adapter, group, item, "name3",
                                        Picture(figure.icon));
            XAdListView_Item_SetTextEx(p.details_adapter, group, item, "name4", figure.label);
        }
        XListView_RefreshData(p.details);
        // The time reads like a clock when the seven-segment face is there.
        if (HFONTX digital = GetFont(kDigitalFontIndex)) {
            // Object 101 of item kDuration in group 0 is the value text that the clock font goes
            // on.
            HXCGUI value = XListView_GetTemplateObject(p.details, 0, kDuration, 101);
            if (value != nullptr) XShapeText_SetFont(value, digital);
        }
    }

    // The two combo boxes; the window never reads their choice.
    struct Combo {
        const char16_t* id;
        const char* header;
        std::vector<const char*> items;
        HELE* element;
    };
    const Combo combos[] = {
        {u"@ID_ComboBox_ServerArea",
         "区服",
         {"亚服", "欧服", "美服", "韩服"},
         &p.server_area_combo},
        {u"@ID_ComboBox_SpeedMode", "自动", {"模式一", "模式二", "模式四"}, &p.speed_mode_combo},
    };
    for (const Combo& combo : combos) {
        // Both combos share one template and font 3.
        controls.CreateComboBox(window_, combo.id, skin, templates, u"combobox_mode_module.xml",
                                GetFont(3));
        const CComboBox_Ctrl::Handles handles = controls.BindComboBox();
        *combo.element = handles.element;
        // A combo that cannot be bound is skipped, and its field is left nullptr.
        if (handles.element == nullptr) continue;
        for (const char* text : combo.items) XAdTable_AddItemTextEx(handles.adapter, "name", text);
        XComboBox_SetHeaderText(handles.element, combo.header);
    }

    // The node list.
    controls.CreateList(window_, templates, u"list_module.xml", 40, 40, 40, 8, u"", slider, 0, 0);
    // node_rows is the row adapter that FillNodeTable, UpdateNodeDelay and DecorateNodeRow read
    // and write.
    const CList_Ctrl::Handles list = controls.BindList(u"@ID_List_Nodeline", GetFont(5));
    p.node_list = list.element;
    p.node_rows = list.row_adapter;
    if (p.node_list != nullptr) {
        const struct {
            const char* name;
            const char* title;
            int width;
        } columns[] = {{"name0", "节点名称", 240},
                       {"name1", "延迟", 170},
                       {"name2", "丢包", 170},
                       {"name3", "状态", 170}};
        // Each column gets a width on the list and a title in the header adapter under the same
        // name key.
        for (const auto& column : columns) {
            XList_AddColumn(p.node_list, column.width, column.name);
            XAdMap_AddItemText(list.header_adapter, column.name, column.title);
        }
        // Row objects are wired and decorated after the list creates them, and a selection change
        // records the chosen node.
        XC_BIND(p.node_list, XE_LIST_TEMP_CREATE_END, 1, &CUi_Main::Ziruzod_OnListTempCreateEnd);
        XC_BIND(p.node_list, XE_LIST_SELECT, 1, &CUi_Main::Ziruzod_OnListSelectChange);
        // The first refresh draws the empty list with its headers.
        XList_RefreshData(p.node_list);
    }

    // The pictures load and painting is wired only now, once draw_area has been looked up.
    AnimationStart();
}

// ---------------------------------------------------------------------------
// Pages

void CUi_Main::ShowPage(int n) {
    // Page 1 is the starting view, page 2 the progress and result, and page 3 the node list; any
    // other number changes nothing.
    if (n < 1 || n > 3) return;
    XEle_Show(my_speedup_first_, n == 1);
    XEle_Show(my_speedup_second_, n == 2);
    XEle_Show(my_speedup_third_, n == 3);
    XEle_Redraw(panel_my_speedup_);
    // The bind page's web view lies over the first page only.
    UpdateWebViewsShown();
}

// These are sub-pages of page 2: 1 while connecting and 2 once acceleration succeeds.
void CUi_Main::ShowSubPage(int n) {
    if (n != 1 && n != 2) return;
    XEle_Show(speedup_second_first_, n == 1);
    XEle_Show(speedup_second_second_, n == 2);
    XEle_Redraw(my_speedup_second_);
}

// ---------------------------------------------------------------------------
// Modes and starting

void CUi_Main::ApplyMode(int m) {
    // Each entry gives the engine mode, the name shown in the step text, and how many 500 ms wait
    // ticks the mode gets before timing out.
    struct ModeChoice {
        int mode;
        const char16_t* name;
        int wait_limit;  // 500 ms ticks
    };
    // Index m-1 is used, so m 6 (automatic) uses mode 1's engine mode and name, and m 5 waits 20
    // ticks, about 10 seconds.
    static constexpr ModeChoice kChoices[] = {
        {1, u"模式一", 30}, {2, u"模式二", 30},   {3, u"模式三", 30},
        {4, u"模式四", 50}, {5, u"驱动模式", 20}, {1, u"模式一", 30},
    };
    // Out-of-range modes change nothing, not even the wait limit.
    if (m < 1 || m > 6) return;
    const ModeChoice& choice = kChoices[m - 1];
    AppState& state = GetAppState();
    // The wait limit is set before the engine is asked, so it changes even when the engine refuses
    // the mode.
    state.wait_limit = choice.wait_limit;
    // "自动" is mode 1 from here on.
    const int saved = m == kAutoMode ? 1 : m;
    // A return of 3 from SetMode leaves the shown mode name and the saved setting as they were.
    if (Engine().SetMode(choice.mode) == 3) return;
    state.mode_name = choice.name;
    Settings::Instance().set_accel_mode(saved);
}

// The mode is applied first so the engine starts with it; Start returns 0 when started, 1 when no
// one is logged in and 3 when a start is already running.
void CUi_Main::StartAcceleration(int m) {
    ApplyMode(m);
    AppState& state = GetAppState();
    switch (Engine().Start()) {
        case 0:
            // A new start counts from nothing, whatever the last one left.
            state.accel_state = -1;
            state.progress_value = 0;
            state.wait_ticks = 0;
            AnimationReset();
            // The progress timer drives the bar from 0; the wait timer starts only when the bar
            // reaches 91.
            state.accel_starting = 1;
            StartTimer(kTimerProgress, kProgressPeriodMs);
            ShowPage(2);
            ShowSubPage(1);
            break;
        case 1:
            Log("To accelerate failure, you need to log in first.");
            OpenLogin();
            break;
        case 3:
            Log("Acceleration is currently being initiated or accelerating.");
            ShowMessage(u"当前正在加速或正在启动加速 ！", 0, 1);
            break;
        default:
            break;
    }
}

// The text argument is ignored; the bar, the animation and the drawing area are all updated
// together so they stay in step.
void CUi_Main::SetProgress(int value, const std::string&) {
    if (!speedup_) return;
    XProgBar_SetPos(speedup_->progress, value);
    AnimationProgress(value);
    XEle_Redraw(speedup_->draw_area);
}

// Only positions 10, 30, 50, 70 and 90 change the step text; 91 starts the wait and every other
// position is ignored.
int CUi_Main::Ziruzod_OnProgressChange(HELE element, int position, bool*) {
    if (!speedup_ || element != speedup_->progress) return 0;
    AppState& state = GetAppState();
    const char* step = nullptr;
    switch (position) {
        case 10:
            step = "用户信息验证";
            break;
        case 30:
            step = "加载用户配置";
            break;
        case 50:
            step = "服务器初始化";
            break;
        case 70:
            step = "尝试握手";
            break;
        case 90:
            step = "连接中";
            break;
        case kWaitPosition:
            // The tick count is cleared here so the timeout counts from when the bar stops at 91,
            // not from the click.
            state.wait_ticks = 0;
            StartTimer(kTimerWait, kWaitPeriodMs);
            return 0;
        default:
            return 0;
    }
    // The step text joins the step, the mode name in brackets and "...".
    SetObjectText(speedup_->step_text,
                  std::string(step) + "(" + platform::Utf16ToUtf8(state.mode_name) + ")" + "...");
    return 0;
}

// A display name "Game(Asia)" puts "Game" in the name text and "Asia" in the area button; without
// a bracket the whole name is the game and the area text is left as it was.
void CUi_Main::StartFromMyGames(int game_id, int area_id, const std::string& display_name) {
    if (!speedup_) return;
    SpeedupParts& p = *speedup_;
    // "Game(Area)": the game before the bracket, the area inside it.
    const std::size_t open = display_name.find('(');
    std::string game = display_name.substr(0, open);
    SetObjectText(p.game_name, game);
    if (open != std::string::npos) {
        // If there is no closing bracket, the area runs to the end of the name.
        const std::size_t close = display_name.find(')', open + 1);
        SetObjectText(reinterpret_cast<HXCGUI>(p.game_area),
                      display_name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                               : close - open - 1));
    }
    SetObjectText(p.select_game_name, display_name);
    // The layout is adjusted after the text changes so the name row fits the new width.
    XLayout_AdjustLayout(p.game_name_layout);

    SetObjectText(p.node_later_info, "自动");
    SetObjectText(reinterpret_cast<HXCGUI>(p.node_change), "自动>");
    SetObjectText(p.node_name_text, "节点选择:");

    AppState& state = GetAppState();
    state.current_game_id = game_id;
    state.current_area_id = area_id;
    // The catalogue's current game is what the start and open-file buttons launch later.
    GameCatalog::Instance().SetCurrent(game_id, area_id);
    HIMAGE logo = GameLogo(game_id, area_id, kPictureLogo, "allgame_logo_default.png");
    XShapePic_SetImage(p.logo_small, logo);
    XShapePic_SetImage(p.logo_big, logo);

    // The bar is cleared before a start so a previous run's position does not show.
    SetProgress(0, "");
    // Standby mode needs a node list for the game: if one is ready it starts in automatic mode,
    // otherwise the list is requested and page 3 shown; the driver mode starts at once.
    if (XBtn_IsCheck(standby_radio_)) {
        if (Engine().HasNodeList(game_id, area_id)) {
            StartAcceleration(kAutoMode);
        } else {
            EmptyNodeList();
            Engine().RequestNodeList();
            ShowPage(3);
        }
    } else {
        StartAcceleration(kDriverMode);
    }
}

// ---------------------------------------------------------------------------
// Results and failures

void CUi_Main::ShowAccelerationResult(int result) {
    // accel_state is stored even without a panel because the wait timer polls it.
    AppState& state = GetAppState();
    state.accel_state = result;
    if (!speedup_) return;
    // Result 1 starts the duration clock from 0 and records which game and area are accelerated;
    // other results besides 0 only update accel_state.
    if (result == 1) {
        state.elapsed_seconds = 0;
        StartTimer(kTimerDuration, kDurationPeriodMs);
        SetProgress(100, "加速成功");
        state.accelerated_game_id = state.current_game_id;
        state.accelerated_area_id = state.current_area_id;
        ShowPage(2);
        // The driver mode picks its own node.
        XEle_Enable(speedup_->node_change, Settings::Instance().accel_mode() != kDriverMode);
    } else if (result == 0) {
        // During a fallback retry the bar and its timer are left running so the next mode
        // continues from the same view.
        if (!state.retrying) {
            state.progress_value = 0;
            StopTimer(kTimerProgress);
        }
        state.accel_starting = 0;
        ShowPage(1);
    }
}

// On failure both start timers stop and the fallback modes are worked through; only a saved driver
// mode or 0 refills the list, with {6, 1, 2, 4}, applying 6 at once.
void CUi_Main::OnFailure() {
    AppState& state = GetAppState();
    state.wait_ticks = 0;
    StopTimer(kTimerWait);
    StopTimer(kTimerProgress);
    const int saved = Settings::Instance().accel_mode();
    if (saved == kDriverMode || saved == 0) {
        state.mode_fallback_list = {6, 1, 2, 4};
        ApplyNextFallbackMode();
        state.fallback_active = 1;
    } else if (state.fallback_active) {
        ApplyNextFallbackMode();
    } else {
        state.fallback_active = 1;
    }
    state.accel_starting = 0;
}

// Modes are taken from the front: with {1, 2, 4}, mode 1 is applied and {2, 4} remain, with
// retrying set; taking the last mode or an earlier success clears retrying.
void CUi_Main::ApplyNextFallbackMode() {
    AppState& state = GetAppState();
    if (state.mode_fallback_list.empty()) {
        state.retrying = 0;
        return;
    }
    state.retrying = 1;
    const int mode = state.mode_fallback_list.front();
    state.mode_fallback_list.erase(state.mode_fallback_list.begin());
    ApplyMode(mode);
    if (state.mode_fallback_list.empty() || state.accel_state == 1) state.retrying = 0;
}

// All four panel timers stop before the engine is asked to stop, so no tick can act on a
// half-reset state; the figures go back to their zero texts.
void CUi_Main::StopAccelerationDisplay() {
    AppState& state = GetAppState();
    for (unsigned id : {kTimerProgress, kTimerWait, kTimerDuration, kTimerNodeSwitch}) {
        StopTimer(id);
    }
    Engine().Stop(false);
    state.accel_state = 0;
    state.accel_starting = 0;
    state.elapsed_seconds = 0;
    SetDetail(kDelay, "0", "ms");
    SetDetail(kDuration, "00:00", "0h");
    SetDetail(kTraffic, "0", "kb");
    SetDetail(kLoss, "0", "%");
    SetDetail(kGain, "0", "%");
}

// ---------------------------------------------------------------------------
// Timers

bool CUi_Main::OnPanelTimer(unsigned timer_id) {
    AppState& state = GetAppState();
    switch (timer_id) {
        case kTimerProgress:
            // The bar goes up to 91 and then stays there; the timer keeps firing until it is
            // stopped.
            if (state.progress_value <= 90) {
                ++state.progress_value;
                SetProgress(state.progress_value, std::to_string(state.progress_value));
            }
            return true;
        case kTimerWait:
            ++state.wait_ticks;
            // The limit comes first: with limit 30, the 30th tick (about 15 s) force-stops the
            // engine and counts as a failure whatever accel_state is.
            if (state.wait_ticks >= state.wait_limit) {
                platform::ConsoleWrite("加速连接超时...\n");
                StopTimer(kTimerProgress);
                StopTimer(kTimerWait);
                Engine().Stop(/*force=*/true);
                OnFailure();
                return true;
            }
            if (state.accel_state == 0) {
                StopTimer(kTimerProgress);
                StopTimer(kTimerWait);
                OnFailure();
            } else if (state.accel_state == 1) {
                state.wait_ticks = 0;
                state.retrying = 0;
                StopTimer(kTimerProgress);
                StopTimer(kTimerWait);
                ShowSubPage(2);
                if (Settings::Instance().autostart_game()) {
                    Click(speedup_->start_game);
                } else if (ShowMessage(u"加速成功！是否启动游戏？", 1, 2) == 0) {
                    Click(speedup_->start_game);
                }
                state.accel_starting = 0;
            }
            return true;
        case kTimerDuration: {
            std::string hours;
            // The clock is formatted before the count goes up, so the first tick shows 0 seconds.
            const std::string clock = FormatClock(state.elapsed_seconds, &hours);
            SetDetail(kDuration, clock, hours + "h");
            ++state.elapsed_seconds;
            return true;
        }
        case kTimerNodeSwitch: {
            char line[64];
            std::snprintf(line, sizeof line, "加速标志:%d\n", state.accel_state);
            platform::ConsoleWrite(line);
            // After the stop, accel_state 0 means the old run is finished; the switch timer stops
            // and acceleration restarts in automatic mode on the chosen node.
            if (state.accel_state == 0) {
                StopTimer(kTimerNodeSwitch);
                ApplyNodeChoice();
                SetProgress(0, "");
                state.accel_state = -1;
                StartAcceleration(kAutoMode);
            }
            return true;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Live figures

void CUi_Main::SetDetail(int item, const std::string& value, const std::string& unit) {
    // Row indexes are DetailItem values in group 0; name1 gets the value and name2 the unit, then
    // only that item is redrawn.
    if (!speedup_ || speedup_->details_adapter == nullptr) return;
    XAdListView_Item_SetTextEx(speedup_->details_adapter, 0, item, "name1", value);
    XAdListView_Item_SetTextEx(speedup_->details_adapter, 0, item, "name2", unit);
    XListView_RefreshItem(speedup_->details, 0, item);
}

// Only the value changes; the unit "ms" set at setup stays.
void CUi_Main::ShowCurrentDelay(int delay) {
    if (!speedup_ || speedup_->details_adapter == nullptr) return;
    XAdListView_Item_SetTextEx(speedup_->details_adapter, 0, kDelay, "name1",
                               std::to_string(delay));
    XListView_RefreshItem(speedup_->details, 0, kDelay);
}

// Sent and received counts are added, for example "1024" and "2048" give 3072, and FormatRate
// picks the number and unit shown.
void CUi_Main::ShowTraffic(std::string sent, std::string received) {
    const long long sum = ReadCount(sent) + ReadCount(received);
    std::string number, unit;
    FormatRate(static_cast<double>(sum), &number, &unit);
    SetDetail(kTraffic, number, unit);
}

// ---------------------------------------------------------------------------
// Clicks

bool CUi_Main::OnPanelClick(HELE element) {
    // Returns true when the element is one of the panel's and was handled, so the caller can pass
    // other clicks on.
    if (!speedup_ || element == nullptr) return false;
    SpeedupParts& p = *speedup_;
    AppState& state = GetAppState();
    if (element == net_monitor_button_) {
        Log("网络监控");
        StartMonitorProgram();
    } else if (element == driver_radio_ || element == standby_radio_) {
        // The driver mode is chosen only by clicking its radio while it is enabled; any other
        // radio click falls back to checking standby.
        const bool driver = element == driver_radio_ && XEle_IsEnabled(driver_radio_);
        if (!driver && standby_radio_ != nullptr) XBtn_SetCheck(standby_radio_, true);
        Log(driver ? "驱动模式" : "备用模式");
        ChooseModeRadio(driver);
    } else if (element == p.start_game) {
        Log("启动游戏");
        // The current game comes from the catalogue, set by StartFromMyGames.
        Engine().LaunchGame(GameCatalog::Instance().GetCurrentGameId(),
                            GameCatalog::Instance().GetCurrentAreaId(), native_window_);
    } else if (element == p.open_file) {
        Log("选择路径");
        Engine().ChooseGameProgram(GameCatalog::Instance().GetCurrentGameId(),
                                   GameCatalog::Instance().GetCurrentAreaId(), native_window_);
    } else if (element == p.stop_game) {
        Log("停止加速");
        // The wait timer stops first so a stop in progress is not timed out as a failure.
        StopTimer(kTimerWait);
        // Answer 1 and answer 2 are logged; any other answer is not.
        const int answer = Engine().Stop(/*force=*/false);
        if (answer == 1) Log("Not accelerated or disconnected.");
        if (answer == 2) Log("Not accelerating.");
    } else if (element == p.node_change) {
        Log("更换节点");
        // The list is emptied before the request so old rows do not show while new ones load.
        ShowPage(3);
        EmptyNodeList();
        Engine().RequestNodeList();
    } else if (element == p.refresh_list) {
        Log("刷新");
        EmptyNodeList();
        Engine().RequestNodeList();
    } else if (element == p.back) {
        Log("返回");
        // While accelerated, going back returns to the result page without applying the choice;
        // otherwise the choice is committed before the start page shows.
        if (state.accel_state == 1) {
            ShowPage(2);
        } else {
            ApplyNodeChoice();
            ShowPage(1);
        }
    } else if (element == p.be_sure) {
        Log("确定");
        // Switching nodes during acceleration asks first; on 0 it stops through the stop button
        // and lets the switch timer restart once accel_state reaches 0.
        if (state.accel_state == 1) {
            if (ShowMessage(u"当前正在加速，切换节点可能会导致游戏退出，是否确认切换？", 1, 1) ==
                0) {
                Click(p.stop_game);
                StartTimer(kTimerNodeSwitch, kNodeSwitchPeriodMs);
            }
        } else {
            // When not accelerated, the choice is applied and acceleration starts in automatic
            // mode at once.
            ApplyNodeChoice();
            StartAcceleration(kAutoMode);
        }
    } else if (element == p.game_area) {
        Log("区服");
    } else if (element == p.speed_mode_button) {
        Log("加速模式");
    } else if (element == p.select_node) {
        Log("选择节点");
    } else {
        return false;
    }
    return true;
}

// Needs speedup_; the chosen radio turns orange, and an unchosen driver radio is white if enabled
// and grey if not, and all node labels go back to automatic.
void CUi_Main::ChooseModeRadio(bool driver) {
    SpeedupParts& p = *speedup_;
    const COLORREF idle_driver = XEle_IsEnabled(driver_radio_) ? kWhite : kUnavailableGrey;
    SetObjectTextColor(reinterpret_cast<HXCGUI>(driver_radio_), driver ? kOrange : idle_driver);
    SetObjectTextColor(reinterpret_cast<HXCGUI>(standby_radio_), driver ? kWhite : kOrange);
    const char* mode = driver ? "驱动模式" : "备用模式";
    SetObjectText(p.later_mode_info, mode);
    SetObjectText(reinterpret_cast<HXCGUI>(p.speed_mode_button), mode);
    SetObjectText(reinterpret_cast<HXCGUI>(p.node_change), "自动>");
    SetObjectText(p.node_name_text, "节点选择:");
    SetObjectText(p.node_later_info, "自动");
    SetObjectText(p.node_info, "自动");
}

// The selected address goes to the engine before the labels change; an empty choice shows the
// automatic label, and the mode is applied again from its shown name.
void CUi_Main::ApplyNodeChoice() {
    if (!speedup_) return;
    SpeedupParts& p = *speedup_;
    const AppState& state = GetAppState();
    Engine().SetSelectedIp(platform::Utf16ToUtf8(state.chosen_node_address));
    // Nothing chosen yet: the system picks.
    const std::u16string name =
        state.chosen_node_name.empty() ? std::u16string(u"自动") : state.chosen_node_name;
    SetObjectText(p.node_info, name);
    SetObjectText(p.node_later_info, name);
    SetObjectText(p.node_name_text, name);
    SetObjectText(reinterpret_cast<HXCGUI>(p.node_change), "更换>");
    XLayout_AdjustLayout(p.node_info_layout);
    const std::u16string& mode = state.mode_name;
    // A mode name other than these four leaves the engine mode unchanged.
    if (mode == u"自动") {
        ApplyMode(kAutoMode);
    } else if (mode == u"模式一") {
        ApplyMode(1);
    } else if (mode == u"模式二") {
        ApplyMode(2);
    } else if (mode == u"模式四") {
        ApplyMode(4);
    }
}

void CUi_Main::StartMonitorProgram() {
    // The monitor program is found in program_folder_, next to the client.
    const std::string program = platform::JoinPath(program_folder_, kMonitorProgram);
    platform::StartOptions options;
    // It opens its own console; its output is not ours.
    options.quiet = true;
    // A window for the person: a root client must not hand it a bare
    // environment without the display.
    options.desktop_program = true;
    // errno is cleared first so a failure that sets no errno is reported as ENOENT, not as an old
    // error.
    errno = 0;
    if (platform::StartProgram({program}, options)) return;
    const int error = errno != 0 ? errno : ENOENT;
    // snprintf cuts off a very long path instead of overflowing the buffer.
    char line[1200];
    std::snprintf(line, sizeof line, "%s error \n code: %d\n", program.c_str(), error);
    platform::ConsoleWrite(line);
}

// ---------------------------------------------------------------------------
// The node list

void CUi_Main::EmptyNodeList() {
    // previous_node_item is reset so the next selection does not try to clear a row that no longer
    // exists.
    if (!speedup_ || speedup_->node_rows == nullptr) return;
    XAdTable_DeleteItemAll(speedup_->node_rows);
    XList_RefreshData(speedup_->node_list);
    GetAppState().previous_node_item = -1;
}

// Expects a JSON array of objects with a string "name", an integer "id" and a string "ip";
// anything else is skipped, and text that is not an array leaves the list empty.
void CUi_Main::FillNodeTable(const std::string& nodes) {
    if (!speedup_ || speedup_->node_rows == nullptr) return;
    SpeedupParts& p = *speedup_;
    EmptyNodeList();
    const Json::Value list = json::Parse(nodes).value_or(Json::Value());
    if (!list.isArray()) {
        XList_RefreshData(p.node_list);
        return;
    }
    // The engine's stored address picks the row to select again; the first row with the same
    // address wins, otherwise row 0.
    const std::string chosen = Engine().GetSelectedIp();
    int chosen_row = -1;
    for (const Json::Value& node : list) {
        if (!node.isObject()) continue;
        const Json::Value& name = node["name"];
        const Json::Value& id = node["id"];
        const Json::Value& ip = node["ip"];
        if (!name.isString() || !id.isInt() || !ip.isString()) continue;
        const int row = XAdTable_AddItemTextEx(p.node_rows, "name0", name.asString());
        if (row < 0) continue;
        // New rows start as not selected, not advanced and idle, with delay "20" and loss "0%",
        // until the probe reports real figures.
        XAdTable_SetItemTextEx(p.node_rows, row, "name1", "");
        XAdTable_SetItemTextEx(p.node_rows, row, "name2", "");
        XAdTable_SetItemImageEx(p.node_rows, row, "name3", Picture("ping_green.png"));
        XAdTable_SetItemTextEx(p.node_rows, row, "name4", "20");
        XAdTable_SetItemTextEx(p.node_rows, row, "name5", "0%");
        XAdTable_SetItemTextEx(p.node_rows, row, "name6", "");
        XAdTable_SetItemTextEx(p.node_rows, row, "name100", "0");
        XAdTable_SetItemTextEx(p.node_rows, row, "name101", "0");
        XAdTable_SetItemTextEx(p.node_rows, row, "name102", "1");
        XAdTable_SetItemTextEx(p.node_rows, row, "name103", std::to_string(id.asInt()));
        XAdTable_SetItemTextEx(p.node_rows, row, "name104", ip.asString());
        if (chosen_row < 0 && !chosen.empty() && ip.asString() == chosen) chosen_row = row;
    }
    XList_RefreshData(p.node_list);
    if (XAdTable_GetCount(p.node_rows) > 0) {
        const int row = chosen_row >= 0 ? chosen_row : 0;
        const int before = XList_GetSelectItem(p.node_list);
        XList_SetSelectItem(p.node_list, row);
        // The handler is called directly so the row marks and the chosen name and address in
        // AppState are set here.
        Ziruzod_OnListSelectChange(p.node_list, before, row, nullptr);
    }
    XList_RefreshData(p.node_list);
    // The probe comes last, once the rows and their ids are in place for UpdateNodeDelay to find.
    Engine().ProbeNodeList();
}

// Rows outside the table are ignored; the previous row's flag is cleared only when it differs, and
// the new row's name and address become the choice ApplyNodeChoice sends.
int CUi_Main::Ziruzod_OnListSelectChange(HELE element, int, int current_row, bool*) {
    if (!speedup_ || element != speedup_->node_list || current_row < 0) return 0;
    SpeedupParts& p = *speedup_;
    AppState& state = GetAppState();
    const int count = XAdTable_GetCount(p.node_rows);
    if (current_row >= count) return 0;
    const int previous = state.previous_node_item;
    if (previous >= 0 && previous < count && previous != current_row) {
        XAdTable_SetItemTextEx(p.node_rows, previous, "name100", "0");
        XList_RefreshItem(p.node_list, previous);
        DecorateNodeRow(previous);
    }
    XAdTable_SetItemTextEx(p.node_rows, current_row, "name100", "1");
    XList_RefreshItem(p.node_list, current_row);
    DecorateNodeRow(current_row);
    state.previous_node_item = current_row;
    state.chosen_node_name =
        platform::Utf8ToUtf16(XAdTable_GetItemTextEx(p.node_rows, current_row, "name0"));
    state.chosen_node_address =
        platform::Utf8ToUtf16(XAdTable_GetItemTextEx(p.node_rows, current_row, "name104"));
    return 0;
}

// Flag 0 marks a row whose objects were just made, so the check is wired only once; decorating
// runs every time the objects are filled.
int CUi_Main::Ziruzod_OnListTempCreateEnd(HELE element, list_item_i* item, int flag, bool*) {
    if (!speedup_ || element != speedup_->node_list || item == nullptr) return 0;
    if (flag == 0) {
        // A new row's objects: its check mark selects the row (the mark is
        // also what a screen reader presses).
        HXCGUI check = XList_GetTemplateObject(speedup_->node_list, item->index, -1, kRowCheck);
        if (check != nullptr) {
            XC_BIND(reinterpret_cast<HELE>(check), XE_BNCLICK, 1, &CUi_Main::OnBtnClick_NodeCheck);
        }
    }
    DecorateNodeRow(item->index);
    return 0;
}

// The clicked check mark is mapped back to its row, and the selection handler runs only if the
// list accepted the new selection.
int CUi_Main::OnBtnClick_NodeCheck(HELE element, WPARAM, LPARAM, bool*) {
    if (!speedup_) return 0;
    HELE list = speedup_->node_list;
    const int row = XList_GetItemIndexFromHXCGUI(list, reinterpret_cast<HXCGUI>(element));
    if (row < 0) return 0;
    const int before = XList_GetSelectItem(list);
    if (XList_SetSelectItem(list, row)) Ziruzod_OnListSelectChange(list, before, row, nullptr);
    return 0;
}

// Needs speedup_; the hidden columns drive the look: selected ticks the check, advanced picks the
// background and label, idle picks the state colour, and name4's delay picks the ping picture, for
// example "20" gives green.
void CUi_Main::DecorateNodeRow(int row) {
    SpeedupParts& p = *speedup_;
    if (row < 0 || row >= XAdTable_GetCount(p.node_rows)) return;
    auto value = [&](const char* column) {
        return XAdTable_GetItemTextEx(p.node_rows, row, column);
    };
    auto object = [&](int item_id) {
        return XList_GetTemplateObject(p.node_list, row, -1, item_id);
    };

    const bool selected = value("name100") == "1";
    const bool advanced = value("name101") == "1";
    const bool idle = value("name102") == "1";
    const int delay = std::atoi(value("name4").c_str());

    if (HXCGUI check = object(kRowCheck); XC_IsHELE(check)) {
        XBtn_SetCheck(reinterpret_cast<HELE>(check), selected);
        // The list's selection is kept on the row flagged as selected.
        if (selected && XList_GetSelectItem(p.node_list) != row) {
            XList_SetSelectItem(p.node_list, row);
        }
    }
    SetObjectTextColor(object(kRowName), kWhite);
    if (HXCGUI back = object(kRowBack); XC_IsHELE(back)) {
        HELE background = reinterpret_cast<HELE>(back);
        XBkM_Clear(XEle_GetBkManager(background));
        XEle_AddBkImage(background, XC_STATE_NORMAL,
                        Picture(advanced ? "list_btn_hotbk.png" : "list_btn_norbk.png"));
    }
    HXCGUI line = object(kRowLine);
    SetObjectText(line, advanced ? "高级" : "普通");
    SetObjectTextColor(line, kBlack);
    XShapePic_SetImage(object(kRowPing), Picture(PingPicture(delay)));
    SetObjectTextColor(object(kRowDelay), kWhite);
    SetObjectTextColor(object(kRowLoss), kWhite);
    HXCGUI state_text = object(kRowIdle);
    SetObjectText(state_text, idle ? "空闲" : "繁忙");
    SetObjectTextColor(state_text, idle ? kIdleGreen : kBusyRed);
}

// The delay goes into the first row with a matching id, then the table is sorted on the delay
// column.
void CUi_Main::UpdateNodeDelay(int delay, int node_id) {
    if (!speedup_ || speedup_->node_rows == nullptr) return;
    SpeedupParts& p = *speedup_;
    const std::string id = std::to_string(node_id);
    const int count = XAdTable_GetCount(p.node_rows);
    for (int row = 0; row < count; ++row) {
        if (XAdTable_GetItemTextEx(p.node_rows, row, "name103") != id) continue;
        XAdTable_SetItemTextEx(p.node_rows, row, "name4", std::to_string(delay));
        break;
    }
    XAdTable_Sort(p.node_rows, "name4", true);
    // The chosen row moved with its values.
    int selected = -1;
    // After the sort, the row flagged in name100 is found again so previous_node_item and the list
    // selection follow it.
    for (int row = 0; row < count; ++row) {
        if (XAdTable_GetItemTextEx(p.node_rows, row, "name100") == "1") selected = row;
    }
    GetAppState().previous_node_item = selected;
    XList_RefreshData(p.node_list);
    if (selected >= 0) XList_SetSelectItem(p.node_list, selected);
    XEle_Redraw(p.node_list);
}

// ---------------------------------------------------------------------------
// The progress animation

int CUi_Main::OnDraw(HELE element, HDRAW draw, bool* handled) {
    // Only the progress drawing area is painted here; the paint counts as handled only if the
    // animation drew.
    if (!speedup_ || element != speedup_->draw_area) return 0;
    if (AnimationDraw(draw) && handled != nullptr) *handled = true;
    return 0;
}

// Needs speedup_ and the skin folder's pictures; painting is bound only when the drawing area
// exists.
void CUi_Main::AnimationStart() {
    speedup_->animation.LoadPictures(platform::JoinPath(program_folder_, kSkinFolder));
    if (speedup_->draw_area != nullptr) {
        XC_BIND(speedup_->draw_area, XE_PAINT, 1, &CUi_Main::OnDraw);
    }
}

void CUi_Main::AnimationReset() { speedup_->animation.Reset(); }

void CUi_Main::AnimationProgress(int value) { speedup_->animation.SetProgress(value); }

// The animation is sized to the drawing rectangle; if the rectangle cannot be read, nothing is
// drawn and false tells OnDraw to leave the paint unhandled.
bool CUi_Main::AnimationDraw(HDRAW draw) {
    RECT rect{0, 0, 0, 0};
    if (!XDraw_GetRect(draw, &rect)) return false;
    speedup_->animation.Draw(draw, rect.right - rect.left, rect.bottom - rect.top);
    return true;
}

}  // namespace orvane
