/*
 * Runs the network-monitor window: InitWindow loads pictures, finds elements, fills a three-hop
 * list, registers the view and starts the link. The link thread reports through ShowProxyInfo,
 * ShowLatency and ShowScale, each wrapping its work in a closure that OnWindowThread runs at once
 * on the window thread or posts to posting_window_ for OnViewRequest. The Apply methods change
 * only what differs: ApplyLatency reloads taken_ from the context and redraws changed bar columns
 * and hop rows, and OnDraw lays out bars from taken_, bars_ and geometry_, updating scale_ and the
 * axis labels. WM_DESTROY clears posting_window_, after which requests are dropped.
 */
#include "monitor/cui_netmonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "framework/bind_event.h"
#include "framework/controls.h"
#include "framework/xcgui/xcgui_draw.h"
#include "monitor/monitor_context.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr const char* kSkinFolder = "orvane\\skin_pic";
constexpr const char* kTemplateFolder = "orvane";
constexpr char16_t kItemTemplate[] = u"lv_monitor.xml";
// Size of each hop item, passed to CreateListView with the template file.
constexpr int kItemWidth = 184;
constexpr int kItemHeight = 130;

// Fonts of the table the texts use.
constexpr int kAxisFont = 0;    // 8 pt
constexpr int kSmallFont = 3;   // 9 pt
constexpr int kTitleFont = 10;  // 12 pt
constexpr int kNumberFont = 23;  // 24 pt, the digital face

// Template objects of a hop item.
constexpr int kItemCaption = 202;
// Like kItemCaption above, a template object ID looked up in each created item; this one, when it
// is a plain element, gets the mouse-stay and mouse-leave handlers that show and close the hop
// tooltip.
constexpr int kItemHoverArea = 207;

// Text colour of the checked view button; the other two buttons get kOtherViewColor.
constexpr COLORREF kChosenViewColor = 0x0066CC;
constexpr COLORREF kOtherViewColor = 0x666666;

// The bars' two ramps, top to bottom.
constexpr COLORREF kNormalTop = RGB(255, 233, 72);
constexpr COLORREF kNormalBottom = RGB(209, 132, 19);
// Ramp for a bar part whose alert flag LayOutBars set; the normal ramp is used otherwise.
constexpr COLORREF kAlertTop = RGB(232, 46, 46);
constexpr COLORREF kAlertBottom = RGB(254, 71, 71);

// Loaded into pictures_ by InitWindow; a file that fails to load is left out, so Picture returns
// nullptr for it.
constexpr const char* kPictureNames[] = {
    "computer_monitor_logo.png", "route_monitor_logo.png", "node_monitor_logo.png",
    "server_monitor_logo.png",   "ping_green.png",         "ping_yellow.png",
    "ping_rad.png",              "packageloss_logo.png"};

struct HopRow {
    const char* picture;
    const char* name;
    const char* path;
    const char* tooltip;
};
// Indexed by list row 0 to 2: the list is filled from it in order, and the mouse-stay handler uses
// the row number to pick the tooltip.
constexpr HopRow kHops[3] = {
    {"computer_monitor_logo.png", "电脑", "本地至路由", "本地至路由器"},
    {"route_monitor_logo.png", "路由器", "运营商网络", "路由器至加速节点的网络连接"},
    {"node_monitor_logo.png", "节点服务器", "加速专线", "加速节点至游戏服务器的网络连接"},
};

// Shown in probe_state_ only when the context gives a non-empty reason.
constexpr const char* kProbeUnavailableLine =
    "无法测量延时：系统拒绝了本程序的 ICMP 套接字（ping 套接字需本用户组在 "
    "net.ipv4.ping_group_range 内，原始套接字需 CAP_NET_RAW）";

// The parameter is long long so %lld matches even when callers pass an int; text longer than 63
// characters is cut by snprintf.
std::string Format(const char* format, long long value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// strnlen stops at the first NUL or at size bytes, so a fixed-size record field that fills its
// whole array is not read past its end; the GBK text goes through UTF-8 to UTF-16.
std::u16string GbkField(const char* field, std::size_t size) {
    const std::size_t length = strnlen(field, size);
    return platform::Utf8ToUtf16(platform::GbkToUtf8(std::string_view(field, length)));
}

}  // namespace

// context_ may be null; context() then falls back to the shared instance on first use.
CUi_NetMonitor::CUi_NetMonitor(monitor::MonitorContext* context) : context_(context) {}

CUi_NetMonitor::~CUi_NetMonitor() {
    // Clears the registration only while it still names this window, so a view registered later is
    // not unset.
    if (monitor::GetMonitorView() == this) monitor::SetMonitorView(nullptr);
    // Each release matches the XImage_AddRef taken when the picture was stored.
    for (auto& [name, picture] : pictures_) XImage_Release(picture);
    if (game_logo_picture_ != nullptr) XImage_Release(game_logo_picture_);
}

monitor::MonitorContext& CUi_NetMonitor::context() {
    if (context_ == nullptr) context_ = &monitor::MonitorContext::Instance();
    return *context_;
}

HIMAGE CUi_NetMonitor::Picture(const std::string& name) const {
    const auto found = pictures_.find(name);
    return found == pictures_.end() ? nullptr : found->second;
}

HXCGUI CUi_NetMonitor::Find(const char* id) const { return XC_GetObjectByIDName(window_, id); }

void CUi_NetMonitor::InitWindow() {
    // 1. The pictures, kept for the window's life.
    for (const char* name : kPictureNames) {
        // A name already stored is skipped, so a repeat call adds no second reference.
        if (pictures_.count(name) != 0) continue;
        HIMAGE picture = XImage_LoadFile(
            platform::JoinPath(program_folder_, std::string(kSkinFolder) + "\\" + name));
        if (picture == nullptr) continue;
        XImage_AddRef(picture);
        pictures_[name] = picture;
    }

    // 2. Elements, texts and fonts.
    layout_server_ = Find("@ID_Layout_Monitor_Server");
    bar_graph_ = reinterpret_cast<HELE>(Find("@ID_Ele_BarGraph"));
    rad_content_ = reinterpret_cast<HELE>(Find("@ID_Ele_Monitor_RadContent"));
    close_ = reinterpret_cast<HELE>(Find("@ID_Btn_Monitor_Close"));
    one_minute_ = reinterpret_cast<HELE>(Find("@ID_Rad_Monitor_OneMinute"));
    five_minutes_ = reinterpret_cast<HELE>(Find("@ID_Rad_Monitor_FiveMinute"));
    ten_minutes_ = reinterpret_cast<HELE>(Find("@ID_Rad_Monitor_TenMinute"));
    game_name_ = Find("@ID_Text_Monitor_GameName");
    game_area_ = Find("@ID_Text_Monitor_GameArea");
    speed_mode_ = Find("@ID_Text_Monitor_SpeedMode");
    local_net_ = Find("@ID_Text_Monitor_LocalNet");
    now_delay_ = Find("@ID_Text_Monitor_NowDelayData");
    loss_ = Find("@ID_Text_Monitor_LossData");
    axis_first_ = Find("@ID_Text_MonitorFirst");
    axis_second_ = Find("@ID_Text_MonitorSecond");
    axis_third_ = Find("@ID_Text_MonitorThird");
    server_text_ = Find("@ID_Text_Monitor_Server");
    game_logo_ = Find("@ID_Pic_Monitor_GameLogo");
    ping_logo_ = Find("@ID_Pic_Monitor_PingLogo");
    loss_logo_ = Find("@ID_Pic_Monitor_LossLogo");
    server_picture_ = Find("@ID_Pic_Monitor_Server");
    probe_state_ = Find("@ID_Text_Monitor_ProbeState");

    if (bar_graph_ != nullptr) XC_BIND(bar_graph_, XE_PAINT, 1, &CUi_NetMonitor::OnDraw);
    SetCloseButton(close_);
    SetObjectText(one_minute_, u"1分钟", GetFont(kSmallFont));
    SetObjectText(five_minutes_, u"5分钟", GetFont(kSmallFont));
    SetObjectText(ten_minutes_, u"10分钟", GetFont(kSmallFont));
    SetObjectText(Find("@ID_Text_NetMonitor"), u"网络监控", GetFont(kTitleFont));
    SetObjectText(axis_first_, u"40ms", GetFont(kAxisFont));
    SetObjectText(axis_second_, u"20ms", GetFont(kAxisFont));
    SetObjectText(axis_third_, u"0ms", GetFont(kAxisFont));
    // Placeholder texts: ApplyProxyInfo replaces these four on a ProxyBegin record.
    SetObjectText(game_name_, u"游戏名称：绝地大逃杀");
    SetObjectText(game_area_, u"游戏区服：美服");
    SetObjectText(speed_mode_, u"加速模式：驱动模式");
    SetObjectText(local_net_, u"本地环境：有线连接");
    SetObjectText(Find("@ID_Text_Monitor_NowDelayText"), u"当前延时");
    // Placeholder figures until the first ApplyLatency sets the delay and loss.
    SetObjectText(now_delay_, u"20", GetFont(kNumberFont));
    SetObjectText(Find("@ID_Text_Monitor_NowDelayUnit"), u"ms");
    SetObjectText(Find("@ID_Text_Monitor_LossText"), u"丢包率");
    SetObjectText(loss_, u"0", GetFont(kNumberFont));
    SetObjectText(Find("@ID_Text_Monitor_LossUnit"), u"%");
    SetObjectText(server_text_, u"游戏服务器", GetFont(kSmallFont));
    for (HELE button : {one_minute_, five_minutes_, ten_minutes_}) {
        if (button != nullptr) XC_BIND(button, XE_BNCLICK, 1, &CUi_NetMonitor::Ziruzod_OnBtnClick);
    }

    // 3. The hop list.
    ControlManager& controls = ControlManager::Instance();
    const std::u16string templates =
        platform::Utf8ToUtf16(platform::JoinPath(program_folder_, kTemplateFolder));
    const std::u16string back = platform::Utf8ToUtf16(
        platform::JoinPath(program_folder_, std::string(kSkinFolder) + "\\comb_scoll_back.png"));
    const std::u16string slider = platform::Utf8ToUtf16(
        platform::JoinPath(program_folder_, std::string(kSkinFolder) + "\\comb_scoll_slider.png"));
    controls.CreateListView(window_, templates, kItemTemplate, 0, kItemWidth, kItemHeight, 0, back,
                            slider, 0, 0);
    // Either handle may be null when the list is not found; steps 4 and 5 each skip their work
    // when the handle they need is null.
    const CListView_Ctrl::Handles handles = controls.BindListView(u"@ID_LV_Monitor");
    list_view_ = handles.element;
    list_adapter_ = handles.adapter;

    // 4. Three hops in one group.
    if (list_adapter_ != nullptr) {
        // Column name1 holds the hop picture, name2 the name, name3 the path, name4 the delay and
        // name5 the loss; SetHop later rewrites name4 and name5 by row.
        XAdListView_Group_AddColumn(list_adapter_, "name1");
        for (const char* column : {"name1", "name2", "name3", "name4", "name5", "name6"}) {
            XAdListView_Item_AddColumn(list_adapter_, column);
        }
        const int group = XAdListView_Group_AddItemText(list_adapter_, "group1");
        for (const HopRow& hop : kHops) {
            const int item = XAdListView_Item_AddItemImageEx(list_adapter_, group, "name1",
                                                             Picture(hop.picture));
            XAdListView_Item_SetTextEx(list_adapter_, group, item, "name2", hop.name);
            XAdListView_Item_SetTextEx(list_adapter_, group, item, "name3", hop.path);
            XAdListView_Item_SetTextEx(list_adapter_, group, item, "name4", "延时：20ms");
            XAdListView_Item_SetTextEx(list_adapter_, group, item, "name5", "丢包：0%");
            XAdListView_Item_SetTextEx(list_adapter_, group, item, "name6", "");
        }
    }
    SetObjectText(server_text_, u"游戏服务器", GetFont(kSmallFont));
    if (layout_server_ != nullptr) XLayout_AdjustLayout(layout_server_);

    // 5. Item templates as they are made.
    if (list_view_ != nullptr) {
        // Bound before RefreshData, so the items that refresh creates already pass through the
        // handler and get their font and mouse handlers.
        XC_BIND(list_view_, XE_LISTVIEW_TEMP_CREATE_END, 1,
                &CUi_NetMonitor::Ziruzod_OnLVTempCreateEnd);
        XListView_RefreshData(list_view_);
    }

    // 6. The 1-minute view, and the fixed pictures.
    if (one_minute_ != nullptr) XEle_SendEvent(one_minute_, XE_BNCLICK, 0, 0);
    XShapePic_SetImage(loss_logo_, Picture("packageloss_logo.png"));
    XShapePic_SetImage(server_picture_, Picture("server_monitor_logo.png"));

    // The window thread's share of the link thread's requests.
    posting_window_ = window_;
    XC_BIND(window_, kMsgNetMonitorView, 0, &CUi_NetMonitor::OnViewRequest);
    XC_BIND(window_, WM_DESTROY, 0, &CUi_NetMonitor::OnWindowDestroy);

    // 7. The view, the trace console, the link.
    monitor::SetMonitorView(this);
    OpenDebugConsole();
    context().StartLink();

    // 8. The graph's area and bar geometry.
    if (bar_graph_ != nullptr) {
        RECT rect{};
        XEle_GetRect(bar_graph_, &rect);
        // Zero origin: the bars are drawn in the element's own coordinates, so only its width and
        // height matter.
        graph_rect_ = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    }
    ComputeGeometry();
    ShowProbeState();
}

void CUi_NetMonitor::ShowProbeState() {
    // An empty reason hides the line; otherwise the reason goes to the console and the fixed
    // explanation is shown.
    const std::string why = context().ProbeUnavailableReason();
    if (probe_state_ == nullptr) return;
    if (why.empty()) {
        XShape_Show(probe_state_, false);
        return;
    }
    platform::ConsoleWrite("probe unavailable: " + why + "\n");
    SetObjectText(probe_state_, std::string_view(kProbeUnavailableLine));
    XShape_Show(probe_state_, true);
}

void CUi_NetMonitor::ComputeGeometry() {
    // The bar geometry follows from the graph width and the view's bar count bars_, so this is
    // redone when either changes.
    geometry_ = monitor::BarGeometryFor(graph_rect_.right - graph_rect_.left, bars_);
}

std::vector<monitor::BarRects> CUi_NetMonitor::LayOut(int* scale) const {
    // Shows only the newest bars_ samples: with 50 samples and bars_ of 30, shown starts at index
    // 20; with 10 samples all 10 are shown. The scale pointer always receives ScaleFor's result,
    // whatever it held before.
    const std::size_t count = std::min(taken_.size(), static_cast<std::size_t>(bars_));
    const std::span<const monitor::LatencySample> shown(taken_.data() + (taken_.size() - count),
                                                        count);
    *scale = monitor::ScaleFor(shown);
    return monitor::LayOutBars(shown, geometry_, graph_rect_.right - graph_rect_.left,
                               graph_rect_.bottom - graph_rect_.top, *scale);
}

void CUi_NetMonitor::RedrawChangedBars() {
    if (bar_graph_ == nullptr) return;
    // The scale is recomputed into a copy; scale_ itself changes only in OnDraw, which the full
    // redraw below brings about.
    int scale = scale_;
    std::vector<monitor::BarRects> bars = LayOut(&scale);
    if (scale != scale_) {
        // Every bar changes, and drawing them relabels the axis.
        XEle_Redraw(bar_graph_);
    } else {
        // Most samples read as the one before: the bars then stand where
        // they stood, and the graph needs no drawing at all.
        const int height = graph_rect_.bottom - graph_rect_.top;
        // ChangedColumns compares the last layout with the new one; each span it returns is
        // redrawn at full graph height.
        for (const monitor::ColumnSpan& column :
             monitor::ChangedColumns(laid_out_, bars, geometry_.width)) {
            const RECT part{column.left, 0, column.right, height};
            XEle_RedrawRect(bar_graph_, &part);
        }
    }
    // Kept as the baseline for the next comparison.
    laid_out_ = std::move(bars);
}

// ---------------------------------------------------------------------------
// Handlers (window thread)

int CUi_NetMonitor::Ziruzod_OnLVTempCreateEnd(HELE element, listView_item_i* item, int flag,
                                              bool*) {
    // Ignores other lists, null items and negative item indices.
    if (element != list_view_ || item == nullptr || item->iItem < 0) return 0;
    HXCGUI caption = XListView_GetTemplateObject(element, item->iGroup, item->iItem, kItemCaption);
    // The font is set only when the object really is a text shape.
    if (XC_IsHXCGUI(caption, XC_SHAPE_TEXT)) XShapeText_SetFont(caption, GetFont(kSmallFont));
    HXCGUI hover = XListView_GetTemplateObject(element, item->iGroup, item->iItem, kItemHoverArea);
    // Only a plain element takes the mouse; a reused item keeps its bindings.
    if (flag == 0 && hover != nullptr && XC_GetObjectType(hover) == XC_ELE) {
        auto area = reinterpret_cast<HELE>(hover);
        XC_BIND(area, XE_MOUSESTAY, 1, &CUi_NetMonitor::Ziruzod_OnEleMouseStay);
        XC_BIND(area, XE_MOUSELEAVE, 1, &CUi_NetMonitor::Ziruzod_OnEleMouseLeave);
    }
    return 0;
}

int CUi_NetMonitor::Ziruzod_OnEleMouseStay(HELE element, unsigned, POINT*, bool*) {
    platform::ConsoleWrite("鼠标进入\n");
    int group = -1;
    int item = -1;
    // Rows outside 0 to 2 would index past kHops, so they and failed lookups do nothing.
    if (list_view_ == nullptr ||
        !XListView_GetItemIDFromHXCGUI(list_view_, reinterpret_cast<HXCGUI>(element), &group,
                                       &item) ||
        item < 0 || item >= 3) {
        return 0;
    }
    // Given before ShowTooltip each time; the tooltip is closed again by the mouse-leave handler
    // and on WM_DESTROY.
    tooltip_.SetProgramFolder(program_folder_);
    tooltip_.ShowTooltip(window_, std::string_view(kHops[item].tooltip));
    return 0;
}

int CUi_NetMonitor::Ziruzod_OnEleMouseLeave(HELE, unsigned, POINT*, bool*) {
    platform::ConsoleWrite("鼠标离开\n");
    tooltip_.Close(0);
    return 0;
}

int CUi_NetMonitor::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    int bars = 0;
    if (element == one_minute_) bars = monitor::kOneMinuteBars;
    if (element == five_minutes_) bars = monitor::kFiveMinuteBars;
    if (element == ten_minutes_) bars = monitor::kTenMinuteBars;
    // A click on any other element only redraws the radio area.
    if (bars == 0 || element == nullptr) {
        if (rad_content_ != nullptr) XEle_Redraw(rad_content_);
        return 0;
    }
    XBtn_SetCheck(element, true);
    for (HELE button : {one_minute_, five_minutes_, ten_minutes_}) {
        if (button == nullptr) continue;
        SetObjectTextColor(reinterpret_cast<HXCGUI>(button),
                           button == element ? kChosenViewColor : kOtherViewColor);
    }
    // bars_ feeds both the geometry and LayOut; laid_out_ is reset to this view's layout so
    // RedrawChangedBars later compares against it, and the scale found here is discarded because
    // the redraw below lets OnDraw update scale_.
    bars_ = bars;
    ComputeGeometry();
    int scale = scale_;
    laid_out_ = LayOut(&scale);
    if (bar_graph_ != nullptr) XEle_Redraw(bar_graph_, true);
    if (rad_content_ != nullptr) XEle_Redraw(rad_content_);
    return 0;
}

int CUi_NetMonitor::OnDraw(HELE element, HDRAW draw, bool* handled) {
    if (element != bar_graph_) return 0;
    if (handled != nullptr) *handled = true;
    // A see-through background: the grid of the panel below shows.
    HBKM background = XEle_GetBkManager(element);
    XBkM_Clear(background);
    XBkM_AddFill(background, XC_STATE_NORMAL, 0x328000, 0);
    RECT client{};
    XDraw_GetRect(draw, &client);
    XBkM_Draw(background, XC_STATE_NORMAL, draw, &client);

    // With no samples only the background is drawn.
    if (taken_.empty()) return 0;
    const int height = graph_rect_.bottom - graph_rect_.top;
    // The element's own drawing clips the bars to the graph as an off-screen
    // picture of its size would, without making and copying one per paint.
    HDRAW picture = draw;

    int scale = scale_;
    const std::vector<monitor::BarRects> bars = LayOut(&scale);
    // A new scale labels the axis with its half and full values: a scale of 40 gives labels for 20
    // and 40 ms, applied at once because OnDraw runs on the window thread.
    if (scale != scale_) {
        scale_ = scale;
        ShowScale(scale / 2, scale);
    }
    // The ramp's end points are the graph's top and bottom rather than each bar's own.
    const POINT top{0, 0};
    const POINT bottom{0, height};
    for (const monitor::BarRects& bar : bars) {
        // The local and remote parts are separate rectangles; a part with zero height is not
        // drawn, and each picks the alert ramp by its own flag.
        if (bar.local_height > 0) {
            const RECT local{bar.left, bar.top_local, bar.left + geometry_.width,
                             bar.top_local + bar.local_height};
            XDraw_FillRectGradient(picture, &local, top,
                                   bar.local_alert ? kAlertTop : kNormalTop, bottom,
                                   bar.local_alert ? kAlertBottom : kNormalBottom);
        }
        if (bar.remote_height > 0) {
            const RECT remote{bar.left, bar.top_remote, bar.left + geometry_.width,
                              bar.top_remote + bar.remote_height};
            XDraw_FillRectGradient(picture, &remote, top,
                                   bar.remote_alert ? kAlertTop : kNormalTop, bottom,
                                   bar.remote_alert ? kAlertBottom : kNormalBottom);
        }
    }
    return 0;
}

int CUi_NetMonitor::OnViewRequest(WPARAM wparam, LPARAM, bool* handled) {
    // Takes ownership of the closure OnWindowThread allocated, so it is freed after running; an
    // empty function is skipped.
    std::unique_ptr<std::function<void()>> request(reinterpret_cast<std::function<void()>*>(wparam));
    if (handled != nullptr) *handled = true;
    if (request != nullptr && *request) (*request)();
    return 0;
}

int CUi_NetMonitor::OnWindowDestroy(bool*) {
    // From here on OnWindowThread drops requests from the link thread instead of posting to this
    // window.
    posting_window_ = nullptr;
    tooltip_.Close(0);
    return 0;
}

// ---------------------------------------------------------------------------
// The view interface (link thread)

void CUi_NetMonitor::OnWindowThread(std::function<void()> fn) {
    // Called from the window thread, the work runs at once without a message.
    if (XC_IsUiThread()) {
        fn();
        return;
    }
    HWINDOW window = posting_window_.load();
    if (window == nullptr) return;
    // Heap-allocated so it outlives this call; a delivered message frees it in OnViewRequest, and
    // a failed post deletes it here.
    auto* request = new std::function<void()>(std::move(fn));
    if (!XWnd_PostMessage(window, kMsgNetMonitorView, reinterpret_cast<WPARAM>(request), 0,
                          [request] { delete request; })) {
        delete request;
    }
}

void CUi_NetMonitor::ShowProxyInfo(const MonitorLinkRecord& record) {
    // The local-environment text belongs to the link thread: it goes along.
    OnWindowThread([this, record, local = context().local_net_text] {
        ApplyProxyInfo(record, local);
    });
}

void CUi_NetMonitor::ShowLatency(int32_t local_ms, int32_t remote_ms) {
    // The sample joins the list on the caller's thread, under its lock.
    const monitor::LatencySample sample{local_ms, remote_ms};
    context().AppendSample(sample);
    // ApplyLatency uses the sample only for the shown figures; the graph comes from the context's
    // list it was appended to.
    OnWindowThread([this, sample] { ApplyLatency(sample); });
}

void CUi_NetMonitor::ShowScale(int half_ms, int full_ms) {
    OnWindowThread([this, half_ms, full_ms] { ApplyScale(half_ms, full_ms); });
}

// ---------------------------------------------------------------------------
// Their effect (window thread)

void CUi_NetMonitor::ApplyProxyInfo(const MonitorLinkRecord& record,
                                    const std::u16string& local_net_text) {
    if (window_ == nullptr) return;
    // Only a ProxyBegin record updates the texts and logo; any record redraws the bar graph.
    if (record.type == static_cast<int32_t>(LinkMessageType::ProxyBegin)) {
        SetObjectText(local_net_, local_net_text);
        XShape_Redraw(local_net_);
        SetObjectText(game_name_,
                      u"游戏名称：" + GbkField(record.game_name, sizeof(record.game_name)));
        XShape_Redraw(game_name_);
        SetObjectText(game_area_,
                      u"游戏区服：" + GbkField(record.area_name, sizeof(record.area_name)));
        XShape_Redraw(game_area_);
        SetObjectText(speed_mode_,
                      u"加速模式：" + GbkField(record.mode_name, sizeof(record.mode_name)));
        XShape_Redraw(speed_mode_);
        // A logo that cannot be loaded leaves the picture empty.
        const std::string logo = platform::GbkToUtf8(
            std::string_view(record.logo_path, strnlen(record.logo_path, sizeof(record.logo_path))));
        // The new picture is referenced and set before the old one is released, and an empty path
        // clears the logo.
        HIMAGE picture = logo.empty() ? nullptr : XImage_LoadFile(logo);
        if (picture != nullptr) XImage_AddRef(picture);
        XShapePic_SetImage(game_logo_, picture);
        if (game_logo_picture_ != nullptr) XImage_Release(game_logo_picture_);
        game_logo_picture_ = picture;
        XWnd_RedrawWnd(window_);
    }
    if (bar_graph_ != nullptr) XEle_Redraw(bar_graph_);
}

void CUi_NetMonitor::ApplyLatency(const monitor::LatencySample& sample) {
    if (window_ == nullptr) return;
    // The graph and the figures are drawn again only where they changed:
    // the monitor runs for hours beside a game, a sample every few seconds,
    // and most of them read as the one before.
    taken_ = context().NewestSamples(static_cast<std::size_t>(monitor::kTenMinuteBars));
    RedrawChangedBars();
    const monitor::ShownValues shown = monitor::ShowValuesOf(sample);
    // The same picture or text again draws nothing, and a new one draws
    // itself; a list row refreshed is drawn again whether or not it changed,
    // so only the hops that changed are.
    const char* grade = shown.grade == monitor::LatencyGrade::kGood   ? "ping_green.png"
                        : shown.grade == monitor::LatencyGrade::kFair ? "ping_yellow.png"
                                                                      : "ping_rad.png";
    XShapePic_SetImage(ping_logo_, Picture(grade));
    SetObjectText(now_delay_, std::to_string(shown.current_ms));
    for (int row = 0; row < 3; ++row) {
        // Before the first sample shown_any_ is false, so all three rows are written.
        if (shown_any_ && shown.hop_latency_ms[row] == shown_.hop_latency_ms[row] &&
            shown.hop_loss[row] == shown_.hop_loss[row]) {
            continue;
        }
        SetHop(row, shown.hop_latency_ms[row], shown.hop_loss[row]);
    }
    SetObjectText(loss_, std::to_string(shown.loss_rate));
    shown_any_ = true;
    // Kept for the next call's row comparison.
    shown_ = shown;
}

void CUi_NetMonitor::ApplyScale(int half_ms, int full_ms) {
    if (window_ == nullptr) return;
    // Half and full scale each get a label: 20 and 40 give "20 ms" and "40 ms".
    SetObjectText(axis_second_, Format("%lld ms", half_ms));
    SetObjectText(axis_first_, Format("%lld ms", full_ms));
    XWnd_RedrawWnd(window_);
}

void CUi_NetMonitor::SetHop(int row, int64_t latency_ms, int loss) {
    if (list_adapter_ == nullptr) return;
    // Rows are addressed in group 0; a loss of 3 reads "丢包：3%" since %% prints one percent sign.
    XAdListView_Item_SetTextEx(list_adapter_, 0, row, "name4", Format("延时：%lldms", latency_ms));
    XAdListView_Item_SetTextEx(list_adapter_, 0, row, "name5", Format("丢包：%lld%%", loss));
    XListView_RefreshItem(list_view_, 0, row);
}

}  // namespace orvane
