// The product's layouts and item templates: each loads, every picture it
// names exists, and every element the code looks up or binds is in it, of
// the kind the code treats it as.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "framework/xcgui/xcgui.h"
#include "platform/files.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

// Layouts, templates and pictures are read from the build's binary folder.
const std::string kResources = std::string(ORVANE_BIN_DIR);

// Joins a relative name such as "orvane/ui_main.xml" onto that folder.
std::string Resource(const std::string& name) { return platform::JoinPath(kResources, name); }

// Element IDs the screens look up, per layout.
const std::map<std::string, std::vector<std::string>> kLookedUp = {
    {"orvane/ui_popup.xml",
     {"@ID_Ele_Popup_MainContent", "@ID_Text_PopupVersion", "@ID_Text_PopupTextUp",
      "@ID_Text_PopupTextDown", "@ID_Pic_PopupShowLogo", "@ID_Btn_PopupLeft", "@ID_Btn_PopupCenter",
      "@ID_Btn_PopupRight"}},
    {"orvane/ui_start.xml",
     {"@ID_Ele_StartPointContent", "@ID_Layout_StartPoint", "@ID_Text_StartVersion",
      "@ID_Text_StartInfo", "@ID_Pic_StartLogo"}},
    {"orvane/ui_main.xml",
     {// Frame, header, notice line, navigation and panels.
      "@ID_Ele_LeftContent", "@ID_Rad_MainMySpeed", "@ID_Rad_MainGameList", "@ID_Rad_MainBuyMeal",
      "@ID_Rad_MainFreeLimit", "@ID_Ele_RightContent", "@ID_Ele_MySpeedup", "@ID_Ele_GameList",
      "@ID_Ele_BuyMeal", "@ID_Ele_FreeLimit", "@ID_Ele_Html_Bind",
      "@ID_Ele_LoginAndRegisterContent", "@ID_Btn_MainLogin", "@ID_Btn_MainRegister",
      "@ID_Ele_AccountAndTimeContent", "@ID_Text_AccountName", "@ID_Text_TimeExpireText",
      "@ID_Text_YearMonthDay", "@ID_Text_HourMinuteSecond", "@ID_Text_ExpireTime",
      "@ID_Layout_ExpireContent", "@ID_Ele_TryOrVipLogo", "@ID_Pic_TryOrVipLogo",
      "@ID_Pic_TimeExpireLogo", "@ID_Pic_Header", "@ID_Btn_Main_LoginOff", "@ID_Btn_MainSet",
      "@ID_Btn_MainDiscountCoupon", "@ID_Btn_MainMin", "@ID_Btn_MainClose", "@ID_Text_MainVersion",
      "@ID_Ele_MainNewVersionLogo", "@ID_Ele_NoticeContent", "@ID_Text_NoticeInfo",
      "@ID_Ele_Slideshow_Content", "@ID_Pic_Slideshow", "@ID_Layout_SlideshowBtn",
      "@ID_Ele_ArrowsContent", "@ID_BtnArrows_Left", "@ID_BtnArrows_Right",
      // Game lists.
      "@ID_Layout_RadGameContent", "@ID_Rad_HotGame", "@ID_Rad_OutGame", "@ID_Rad_SteamGame",
      "@ID_Rad_AllGame", "@ID_Rad_LimitGame", "@ID_LV_HotGame", "@ID_LV_AllGame",
      "@ID_Edit_SearchGame", "@ID_Btn_SearchGame", "@ID_Ele_MySpeedupFirst", "@ID_LV_SelectGame",
      "@ID_Layout_SelGameBottom",
      // Acceleration pages.
      "@ID_Ele_MySpeedupSecond", "@ID_Ele_SpeedupSecond_First", "@ID_Ele_SpeedupSecond_Second",
      "@ID_Ele_MySpeedupThird", "@ID_Text_LaterGameName", "@ID_Btn_LaterGameArea",
      "@ID_Layout_GameNameContent", "@ID_Pic_SpeedupLogoPic_Big", "@ID_Pic_SpeedupLogoPic_Small",
      "@ID_Text_NodeText", "@ID_Text_NodeLaterInfo", "@ID_Text_LaterSpeddModeText",
      "@ID_Text_LaterSpeedModeInfo", "@ID_Text_SpeedModeText", "@ID_Btn_SpeedMode",
      "@ID_Rad_Driver_Sel", "@ID_Rad_Standby_Sel", "@ID_Ele_ModeToolTip", "@ID_Text_ModeText",
      "@ID_Text_NodeSelectText", "@ID_Text_NodeInfo", "@ID_Text_NodeNameText", "@ID_Btn_NodeChange",
      "@ID_Layout_NodeInfoContent", "@ID_Text_SelectNodeText", "@ID_Text_SelectGameName",
      "@ID_Ele_ProgressContent", "@ID_Progress_SpeedUp", "@ID_Ele_ProgressDrawBk",
      "@ID_Ele_SpeedUp_TextContent", "@ID_Text_SpeedupStep", "@ID_LV_SpeedUp_Detail",
      "@ID_Text_NetMonitorText", "@ID_Btn_NetMonitorDetail", "@ID_Btn_StartGame",
      "@ID_Btn_OpenFile", "@ID_Btn_StopGame", "@ID_List_Nodeline", "@ID_Btn_RefreshList",
      "@ID_Btn_BeSureList", "@ID_Btn_BackToSpeedUp", "@ID_Btn_SelNode", "@ID_ComboBox_ServerArea",
      "@ID_ComboBox_SpeedMode"}},
    {"orvane/ui_leader.xml",
     {"@ID_Ele_LeaderShade", "@ID_Ele_Leader_AddLogoContent", "@ID_Text_Leader_AddText"}},
    {"orvane/ui_login.xml",
     {"@ID_Btn_LoginClose", "@ID_Btn_ForgetPass", "@ID_Btn_Login", "@ID_Cek_RememberPass",
      "@ID_Edit_LoginUserName", "@ID_Edit_LoginPassWord"}},
    {"orvane/ui_register.xml",
     {"@ID_Text_Register_TopText", "@ID_Btn_RegisterClose", "@ID_Btn_Register",
      "@ID_Text_RegisterAgree", "@ID_Btn_RegisterProtocol", "@ID_Edit_RegisterUserName",
      "@ID_Edit_RegisterPassWord", "@ID_Edit_RegisterVerify", "@ID_Edit_RegisterShortMsg",
      "@ID_Ele_VerifyContent", "@ID_Pic_Verify", "@ID_Btn_ChangePic", "@ID_Btn_GetShortMsg"}},
    {"orvane/ui_forget.xml",
     {"@ID_Text_Register_TopText", "@ID_Btn_RegisterClose", "@ID_Btn_Register",
      "@ID_Text_RegisterAgree", "@ID_Btn_RegisterProtocol", "@ID_Edit_RegisterUserName",
      "@ID_Edit_RegisterPassWord", "@ID_Edit_RegisterVerify", "@ID_Edit_RegisterShortMsg",
      "@ID_Ele_VerifyContent", "@ID_Pic_Verify", "@ID_Btn_ChangePic", "@ID_Btn_GetShortMsg"}},
    {"orvane/ui_set.xml",
     {"@ID_Text_ModalHeader", "@ID_Text_Set_AutoStart", "@ID_Rad_Set_Start", "@ID_Rad_Set_UnStart",
      "@ID_Text_Set_WhenCloseWnd", "@ID_Rad_Set_HideTray", "@ID_Rad_Set_CloseMain",
      "@ID_Text_Set_StartGame", "@ID_Rad_Set_AutoStartGame", "@ID_Rad_Set_ManualStartGame",
      "@ID_Btn_SetClose"}},
    {"orvane/ui_ticket.xml",
     {"@ID_Text_ModalHeader", "@ID_Btn_Ticket_GetTime", "@ID_Btn_TicketClose",
      "@ID_Edit_Ticket_TickNumber"}},
    // The network monitor's window.
    {"orvane/ui_netmonitor.xml",
     {"@ID_Layout_Monitor_Server", "@ID_Ele_BarGraph", "@ID_Ele_Monitor_RadContent",
      "@ID_Btn_Monitor_Close", "@ID_Rad_Monitor_OneMinute", "@ID_Rad_Monitor_FiveMinute",
      "@ID_Rad_Monitor_TenMinute", "@ID_Text_NetMonitor", "@ID_Text_MonitorFirst",
      "@ID_Text_MonitorSecond", "@ID_Text_MonitorThird", "@ID_Text_Monitor_GameName",
      "@ID_Text_Monitor_GameArea", "@ID_Text_Monitor_SpeedMode", "@ID_Text_Monitor_LocalNet",
      "@ID_Text_Monitor_NowDelayText", "@ID_Text_Monitor_NowDelayData",
      "@ID_Text_Monitor_NowDelayUnit", "@ID_Text_Monitor_LossText", "@ID_Text_Monitor_LossData",
      "@ID_Text_Monitor_LossUnit", "@ID_Text_Monitor_Server", "@ID_Pic_Monitor_GameLogo",
      "@ID_Pic_Monitor_PingLogo", "@ID_Pic_Monitor_LossLogo", "@ID_Pic_Monitor_Server",
      "@ID_LV_Monitor", "@ID_Text_Monitor_ProbeState"}},
    // The installer's window and confirmation.
    {"orvane_install/ui_install.xml",
     {"@ID_Ele_Main", "@ID_Ele_MainFirst", "@ID_Ele_MainFirst_Self", "@ID_Ele_MainFirst_Default",
      "@ID_Ele_MainSecond", "@ID_Ele_MainThird", "@ID_Ele_Annulus", "@ID_BtnClose", "@ID_BtnMin",
      "@ID_Btn_Install", "@ID_Cek_Agree", "@ID_Btn_Protocol", "@ID_Btn_InstallPathSelf",
      "@ID_Btn_DefaultPath", "@ID_Btn_OpenCata", "@ID_Edit_InstallPath", "@ID_Text_Percent",
      "@ID_Text_FileName"}},
    {"orvane_install/ui_popup.xml",
     {"@ID_Text_InfoShow", "@ID_Btn_Popup_Sure", "@ID_Btn_Popup_Cancel"}},
};

// Pictures the screens load by name from "orvane/skin_pic".
const std::vector<std::string> kPicturesLoaded = {
    // Message box and start-up window.
    "exclamation.png", "question.png", "msg_logo_right.png", "point_dark.png", "point_bright.png",
    "start_logo.png",
    // Main window.
    "list_btn_norbk.png", "list_btn_hotbk.png", "list_line_uncheck.png", "list_line_check.png",
    "ping_green.png", "ping_yellow.png", "ping_rad.png", "speedtime_logo.png", "flowsize_logo.png",
    "packageloss_logo.png", "synthesize_logo.png", "circle.png", "ellipse.png",
    "slidershow_default.png", "header_default.png", "default.png", "allgame_logo_default.png",
    "game_default_logo.png", "selgame_logo_default.png", "try_logo.png", "vip_logo.png",
    // Progress animation.
    "fan.png", "leaf.png", "100percent.png",
    // Tray menu.
    "tray_menu_bk.png", "tray_main_logo.png", "tray_set_logo.png", "tray_help_logo.png",
    "tray_logout_logo.png", "tray_escape_logo.png",
    // Tooltip, scroll bars and drop-down rows.
    "tooltip_bk.png", "comb_scoll_slider.png", "comb_scoll_back.png", "comb_listbox_normal.png",
    "comb_listbox_hover.png", "comb_listbox_press.png",
    // Network monitor.
    "computer_monitor_logo.png", "route_monitor_logo.png", "node_monitor_logo.png",
    "server_monitor_logo.png"};

// The object kind an ID's prefix promises to the code that looks it up.
int KindOfId(const std::string& id) {
    // Prefixes are tried in order and the first match wins. "@ID_Btn" has no trailing underscore,
    // so it also covers "@ID_BtnArrows_Left" and "@ID_BtnClose". Radio and check IDs count as
    // buttons, so "@ID_Rad_HotGame" gives XC_BUTTON.
    static const std::vector<std::pair<std::string, int>> kinds = {
        {"@ID_Btn", XC_BUTTON},
        {"@ID_Rad_", XC_BUTTON},
        {"@ID_Cek_", XC_BUTTON},
        {"@ID_Text_", XC_SHAPE_TEXT},
        {"@ID_Pic_", XC_SHAPE_PICTURE},
        {"@ID_Edit_", XC_RICHEDIT},
        {"@ID_Layout_", XC_LAYOUT},
        {"@ID_LV_", XC_LISTVIEW},
        {"@ID_List_", XC_LIST},
        {"@ID_ComboBox_", XC_COMBOBOX},
        {"@ID_Progress_", XC_PROGRESSBAR},
        {"@ID_Ele_", XC_ELE},
    };
    for (const auto& [prefix, kind] : kinds) {
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        if (id.rfind(prefix, 0) == 0) return kind;
    }
    // An ID matching no prefix gets XC_ERROR, which the layout test reports as an unknown kind.
    return XC_ERROR;
}

// Each layout is checked twice. The first pass reads the file's declared references without
// building a window: every looked-up ID must be declared, and every picture it names must exist.
// The second pass builds the window, and every ID must resolve to an object of the kind its prefix
// implies.
TEST(LayoutLint, EveryLayoutLoadsAndHasWhatTheCodeLooksUp) {
    test::UiTest ui;
    for (const auto& [layout, ids] : kLookedUp) {
        SCOPED_TRACE(layout);
        const std::string path = Resource(layout);
        XcLayoutReferences refs = XC_ListLayoutReferences(path);
        // ASSERT ends the whole test at the first layout that cannot be read, so the layouts after
        // it go unchecked.
        ASSERT_TRUE(refs.ok) << refs.error;
        for (const auto& id : ids) {
            EXPECT_NE(std::find(refs.ids.begin(), refs.ids.end(), id), refs.ids.end()) << id;
        }
        for (const auto& picture : refs.pictures) {
            // Picture paths are checked exactly as the reference listing gives them.
            EXPECT_TRUE(platform::FileExists(picture)) << picture;
        }
        HWINDOW window = XC_LoadLayout(path);
        ASSERT_NE(window, nullptr) << XC_GetLastError();
        for (const auto& id : ids) {
            HXCGUI object = XC_GetObjectByIDName(window, id);
            // A missing object ends the test here, before the kind check would report something
            // less clear.
            ASSERT_NE(object, nullptr) << id;
            const int kind = KindOfId(id);
            ASSERT_NE(kind, XC_ERROR) << id << ": unknown ID kind";
            // On failure the message shows the object's actual type number next to the wanted one.
            EXPECT_TRUE(XC_IsHXCGUI(object, kind))
                << id << " is of type " << XC_GetObjectType(object) << ", wanted " << kind;
        }
        // Each window is closed before the next layout is loaded.
        XWnd_CloseWindow(window);
    }
}

// Each picture must both exist and decode to an image wider than 0. Each image is released after
// the check.
TEST(LayoutLint, PicturesTheScreensLoadExistAndAreReadable) {
    test::UiTest ui;
    for (const auto& name : kPicturesLoaded) {
        const std::string path = Resource("orvane/skin_pic/" + name);
        ASSERT_TRUE(platform::FileExists(path)) << name;
        HIMAGE image = XImage_LoadFile(path);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_GT(XImage_GetWidth(image), 0) << name;
        XImage_Release(image);
    }
}

// Sizes and places the code relies on when it moves or hides things.
TEST(LayoutLint, GeometryTheCodeChanges) {
    // Each case loads its layout on its own and compares one element's rectangle after the layout
    // pass.
    test::UiTest ui;
    struct Case {
        std::string layout;
        std::string id;
        RECT rect;  // in the parent's coordinates; only the width when left is -1
    };
    // Tab cases use left -1 because only their width, 84, is fixed; their position depends on
    // which tabs are shown.
    const std::vector<Case> cases = {
        // The guide's logo moves between x 24 and 30 with this size.
        {"orvane/ui_leader.xml", "@ID_Ele_Leader_AddLogoContent", {30, 370, 139, 461}},
        // The shade covers the guide window, which is the main window's size.
        {"orvane/ui_leader.xml", "@ID_Ele_LeaderShade", {0, 0, 960, 600}},
        // The monitor's bars are laid out for a graph this size.
        {"orvane/ui_netmonitor.xml", "@ID_Ele_BarGraph", {60, 56, 660, 206}},
        // Tabs are shown and hidden by giving them width 84 or 0.
        {"orvane/ui_main.xml", "@ID_Rad_HotGame", {-1, 0, 84, 0}},
        {"orvane/ui_main.xml", "@ID_Rad_OutGame", {-1, 0, 84, 0}},
        {"orvane/ui_main.xml", "@ID_Rad_SteamGame", {-1, 0, 84, 0}},
        {"orvane/ui_main.xml", "@ID_Rad_AllGame", {-1, 0, 84, 0}},
        {"orvane/ui_main.xml", "@ID_Rad_LimitGame", {-1, 0, 84, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout + " " + c.id);
        HWINDOW window = XC_LoadLayout(Resource(c.layout));
        ASSERT_NE(window, nullptr) << XC_GetLastError();
        // The layout pass runs first, so the rectangles read below are the positions the layout
        // places the elements at.
        XWnd_AdjustLayout(window);
        auto element = reinterpret_cast<HELE>(XC_GetObjectByIDName(window, c.id));
        RECT rect{};
        ASSERT_TRUE(XEle_GetRect(element, &rect));
        // For full cases all four edges must match. For the width-only cases, right - left must
        // equal the width stored in rect.right.
        if (c.rect.left >= 0) {
            EXPECT_EQ(rect.left, c.rect.left);
            EXPECT_EQ(rect.top, c.rect.top);
            EXPECT_EQ(rect.right, c.rect.right);
            EXPECT_EQ(rect.bottom, c.rect.bottom);
        } else {
            EXPECT_EQ(rect.right - rect.left, c.rect.right);
        }
        XWnd_CloseWindow(window);
    }
}

// The resource file is loaded with its folder as the base. The icon with resource id 101 must load
// from it and be at least 32 pixels wide.
TEST(LayoutLint, WindowIconComesFromTheResourceFile) {
    test::UiTest ui;
    ASSERT_TRUE(XC_LoadResource(Resource("orvane/resource.res"), Resource("orvane")))
        << XC_GetLastError();
    HIMAGE icon = XC_LoadIcon(XC_GetModuleInstance(), 101);
    ASSERT_NE(icon, nullptr);
    EXPECT_GE(XImage_GetWidth(icon), 32);
}

// Item templates: each loads into its kind of view, every picture it names
// exists, and an item built from it has the objects the code finds by
// template id, of the kind the code uses them as.
enum class View { kListView, kList, kComboBox };

// One item template to check and how to host it.
struct TemplateCase {
    std::string file;
    View view;
    // For list views this is the item size. For the list only item_height is used, as the default
    // row height. The combo box uses neither.
    int item_width, item_height;
    // Each pair is a template id and the object kind the code expects for it.
    std::vector<std::pair<int, int>> objects;  // template id, object kind
    // One entry per column. The count also decides how many columns the list gets.
    std::vector<int> header_ids;               // list header, one per column
};

// File names are relative to the "orvane/" resource folder.
const std::vector<TemplateCase> kTemplates = {
    {"ui_lv_selgame.xml",
     View::kListView,
     170,
     245,
     {{202, XC_SHAPE_TEXT}, {203, XC_BUTTON}, {204, XC_ELE}, {205, XC_ELE}, {206, XC_BUTTON}},
     {}},
    {"lv_hotgame_module.xml",
     View::kListView,
     175,
     118,
     {{100, XC_ELE}, {102, XC_ELE}, {103, XC_SHAPE_TEXT}, {104, XC_SHAPE_TEXT}},
     {}},
    {"lv_allgame_module.xml", View::kListView, 231, 106, {{104, XC_BUTTON}}, {}},
    {"lv_speedup_detail.xml", View::kListView, 126, 177, {}, {}},
    {"list_module.xml",
     View::kList,
     0,
     40,
     {{200, XC_BUTTON},
      {201, XC_SHAPE_TEXT},
      {202, XC_ELE},
      {203, XC_SHAPE_TEXT},
      {204, XC_SHAPE_PICTURE},
      {205, XC_SHAPE_TEXT},
      {206, XC_SHAPE_TEXT},
      {207, XC_SHAPE_TEXT}},
     {100, 101, 102, 103}},
    {"combobox_mode_module.xml", View::kComboBox, 0, 31, {}, {}},
    {"lv_monitor.xml",
     View::kListView,
     184,
     130,
     {{201, XC_SHAPE_PICTURE}, {202, XC_SHAPE_TEXT}, {203, XC_SHAPE_TEXT}, {204, XC_SHAPE_TEXT},
      {205, XC_SHAPE_TEXT}, {207, XC_ELE}},
     {}},
};

// For each template, the pictures it names are checked first. It is then hosted in a throwaway
// 800x500 window in its kind of view, one item is added and the data refreshed, and each template
// object is looked up in that item.
TEST(LayoutLint, ItemTemplatesLoadAndHaveWhatTheCodeFinds) {
    test::UiTest ui;
    for (const auto& c : kTemplates) {
        SCOPED_TRACE(c.file);
        const std::string path = Resource("orvane/" + c.file);
        XcLayoutReferences refs = XC_ListLayoutReferences(path);
        ASSERT_TRUE(refs.ok) << refs.error;
        for (const auto& picture : refs.pictures) {
            EXPECT_TRUE(platform::FileExists(picture)) << picture;
        }
        HWINDOW window = XWnd_Create(0, 0, 800, 500, "templates");
        ASSERT_NE(window, nullptr);
        switch (c.view) {
            case View::kListView: {
                // List views get one group and one item, and objects are looked up in item 0 of
                // that group.
                HELE view = XListView_Create(0, 0, 800, 500, window);
                ASSERT_TRUE(XListView_SetItemTemplateXML(view, path)) << XC_GetLastError();
                HXCGUI adapter = XListView_CreateAdapter(view);
                XListView_SetItemSize(view, c.item_width, c.item_height);
                // A negative return means the group was not added, and the test stops.
                const int group = XAdListView_Group_AddItemTextEx(adapter, "name", "group1");
                ASSERT_GE(group, 0);
                ASSERT_GE(XAdListView_Item_AddItemTextEx(adapter, group, "name2", "Game"), 0);
                // The template objects are looked up only after RefreshData has run for the item
                // just added.
                XListView_RefreshData(view);
                for (const auto& [id, kind] : c.objects) {
                    HXCGUI object = XListView_GetTemplateObject(view, group, 0, id);
                    ASSERT_NE(object, nullptr) << "template id " << id;
                    EXPECT_TRUE(XC_IsHXCGUI(object, kind)) << "template id " << id;
                }
                break;
            }
            case View::kList: {
                // The list gets a header adapter and a row adapter, then one 180-wide column per
                // header id, named "name0", "name1" and so on.
                HELE list = XList_Create(0, 0, 800, 500, window);
                ASSERT_TRUE(XList_SetItemTemplateXML(list, path)) << XC_GetLastError();
                HXCGUI header = XList_CreateAdapterHeader(list);
                HXCGUI rows = XList_CreateAdapter(list);
                for (std::size_t i = 0; i < c.header_ids.size(); ++i) {
                    const std::string name = "name" + std::to_string(i);
                    XList_AddColumn(list, 180, name);
                    XAdMap_AddItemText(header, name, "Column");
                }
                XList_SetItemHeightDefault(list, c.item_height, c.item_height);
                // One row is added, holding "Node" in column "name0".
                ASSERT_GE(XAdTable_AddItemTextEx(rows, "name0", "Node"), 0);
                XList_RefreshData(list);
                for (const auto& [id, kind] : c.objects) {
                    // Row 0 is used, with column -1 passed for the lookup.
                    HXCGUI object = XList_GetTemplateObject(list, 0, -1, id);
                    ASSERT_NE(object, nullptr) << "template id " << id;
                    EXPECT_TRUE(XC_IsHXCGUI(object, kind)) << "template id " << id;
                }
                for (std::size_t i = 0; i < c.header_ids.size(); ++i) {
                    HXCGUI object =
                        XList_GetHeaderTemplateObject(list, static_cast<int>(i), c.header_ids[i]);
                    ASSERT_NE(object, nullptr) << "header id " << c.header_ids[i];
                    EXPECT_TRUE(XC_IsHXCGUI(object, XC_SHAPE_TEXT)) << c.header_ids[i];
                }
                break;
            }
            case View::kComboBox: {
                HELE combo = XComboBox_Create(0, 0, 120, 30, window);
                // Combo boxes are only checked for loading the template. EXPECT rather than ASSERT
                // lets the window below still be closed.
                EXPECT_TRUE(XComboBox_SetItemTemplateXML(combo, path)) << XC_GetLastError();
                break;
            }
        }
        // Each template's window is closed before the next template is checked.
        XWnd_CloseWindow(window);
    }
}

}  // namespace
}  // namespace orvane
