/*
 * Gives a dialog a notification-area icon and its pop-up menu. BindTrayEvents binds the tray
 * callback, destroy, menu-select, show-window and menu-background messages to the handlers here,
 * then adds the icon. A right click on the icon builds the menu and pops it up at the cursor. The
 * chosen item comes back through OnWndMenuSelect to OnTrayMenuCommand. The icon is added again on
 * every show-window message and removed when the window is destroyed. The menu window's background
 * is reskinned on each draw.
 */
#include "framework/dialog_tray.h"

#include "framework/bind_event.h"
#include "platform/console.h"
#include "platform/files.h"

namespace orvane {

namespace {

constexpr int kTrayLeftDoubleClick = 0x203;
constexpr int kTrayRightButtonUp = 0x205;
constexpr int kMenuBackgroundEdge = 15;

}  // namespace

HMENUX CDialog_Tray::CreateTrayMenu() {
    HMENUX menu = XMenu_Create();
    XMenu_AddItem(menu, kTrayItemShow, "显示");
    XMenu_AddItem(menu, kTrayItemHide, "隐藏");
    XMenu_AddItem(menu, kTrayItemExit, "退出");
    return menu;
}

void CDialog_Tray::OnTrayMenuCommand(int item_id) {
    switch (item_id) {
        case kTrayItemShow:
            XWnd_ShowWindow(window_, SW_SHOWNORMAL);
            break;
        case kTrayItemHide:
            Close(1);
            break;
        case kTrayItemExit:
            // Exit does nothing when no close button is known.
            if (close_button_ != nullptr) XEle_SendEvent(close_button_, XE_BNCLICK, 0, 1);
            break;
        default:
            break;
    }
}

int CDialog_Tray::OnWndMenuDrawBackground(HWINDOW, HDRAW, menu_drawBackground_i* info, bool*) {
    if (info == nullptr) return 0;
    // The background manager belongs to the menu's own window, so it is fetched from the info on
    // every draw.
    menu_bkm_ = XWnd_GetBkManager(info->hWindow);
    if (menu_bkm_ == nullptr) return 0;
    // Clears earlier images first, so repeated draws do not stack pictures.
    XBkM_Clear(menu_bkm_);
    const std::string picture =
        platform::JoinPath(program_folder_, "orvane/skin_pic/tray_menu_bk.png");
    menu_bk_picture_ = XImage_LoadFileAdaptive(picture, kMenuBackgroundEdge, kMenuBackgroundEdge,
                                               kMenuBackgroundEdge, kMenuBackgroundEdge);
    // Without the picture, the menu keeps its default background and text colour.
    if (menu_bk_picture_ != nullptr) {
        XBkM_AddImage(menu_bkm_, XC_STATE_NORMAL, menu_bk_picture_);
        // The skin's menu is dark: light texts on it.
        XMenu_SetTextColor(info->hMenu, RGB(0xE6, 0xE6, 0xEA));
    }
    // Writes a console line on every background draw.
    platform::ConsoleWrite("进入自绘...\n");
    return 0;
}

bool CDialog_Tray::AddTrayIcon() {
    if (window_ == nullptr) return false;
    // Only the low 16 bits of icon_resource_ are passed as the icon's resource ID.
    HIMAGE icon = XC_LoadIcon(instance_, icon_resource_ & 0xFFFF);
    return XTray_Add(window_, kTrayIconId, icon, tray_tip_, kMsgTrayCallback);
}

bool CDialog_Tray::RemoveTrayIcon() {
    return window_ != nullptr && XTray_Remove(window_, kTrayIconId);
}

bool CDialog_Tray::HasTray() const {
    // All three must hold: a window, icon 100 on it, and a tray host that is available.
    return window_ != nullptr && XTray_Exists(window_, kTrayIconId) && XTray_IsAvailable();
}

void CDialog_Tray::BindTrayEvents() {
    if (window_ == nullptr) return;
    XC_BIND(window_, kMsgTrayCallback, 0, &CDialog_Tray::OnWndTray);
    XC_BIND(window_, WM_DESTROY, 0, &CDialog_Tray::OnWndDestroy);
    XC_BIND(window_, XWM_MENU_SELECT, 0, &CDialog_Tray::OnWndMenuSelect);
    XC_BIND(window_, WM_SHOWWINDOW, 0, &CDialog_Tray::OnShowWindow);
    XC_BIND(window_, XWM_MENU_DRAW_BACKGROUND, 1, &CDialog_Tray::OnWndMenuDrawBackground);
    AddTrayIcon();
}

int CDialog_Tray::OnWndTray(WPARAM icon_id, LPARAM action, bool*) {
    // Messages for other icon IDs are not handled here and return 1.
    if (icon_id != static_cast<WPARAM>(kTrayIconId)) return 1;
    if (action == kTrayLeftDoubleClick) {
        XWnd_ShowWindow(window_, SW_SHOWNORMAL);
    } else if (action == kTrayRightButtonUp) {
        // A hidden window stays hidden: only a shown one comes forward.
        if (XWnd_IsShow(window_)) XWnd_SetForeground(window_);
        HMENUX menu = CreateTrayMenu();
        POINT at{0, 0};
        XC_GetCursorPos(&at);
        // A menu is destroyed here only when it fails to pop up.
        if (!XMenu_Popup(menu, native_window_, at.x, at.y, nullptr, 0)) XMenu_DestroyMenu(menu);
    }
    return 0;
}

int CDialog_Tray::OnWndDestroy(bool*) {
    RemoveTrayIcon();
    return 0;
}

int CDialog_Tray::OnWndMenuSelect(unsigned item_id, bool*) {
    OnTrayMenuCommand(static_cast<int>(item_id));
    return 0;
}

int CDialog_Tray::OnShowWindow(WPARAM, LPARAM, bool*) {
    // The icon may already be present; the result of adding it is ignored.
    AddTrayIcon();
    return 0;
}

}  // namespace orvane
