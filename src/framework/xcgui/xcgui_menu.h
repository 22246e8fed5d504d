// Pop-up menus and the notification-area (tray) icon. Included by xcgui.h;
// user-interface thread only.
//
// A menu pops up as a toolkit window of its own (XC_GetObjectType 1), drawn
// by the toolkit: a column of rows with an optional icon and text. Its
// owner window gets XWM_MENU_DRAW_BACKGROUND before the menu is shown (the
// handler may fill the menu window's background manager) and
// XWM_MENU_SELECT (wParam = the chosen item's id) after a choice. A menu is
// freed when it closes, chosen or not.
#pragma once

#include <string>
#include <string_view>

// Object type of a menu (XC_GetObjectType).
inline constexpr int XC_MENU = 84;
inline constexpr int XC_ID_ROOT = 0;
// Item flags.
inline constexpr int XC_MENU_ITEM_FLAGS_DISABLE = 1;
inline constexpr int XC_MENU_ITEM_FLAGS_CHECK = 2;
inline constexpr int XC_MENU_ITEM_FLAGS_SEPARATOR = 8;

// Handed with XWM_MENU_DRAW_BACKGROUND: the window message's wParam is the
// drawing context (HDRAW, null before the first paint) and lParam points
// to this.
struct menu_drawBackground_i {
    HMENUX hMenu;
    HWINDOW hWindow;  // the menu's own window
    int nParentID;    // XC_ID_ROOT for the top level
};

HMENUX XMenu_Create();
void XMenu_AddItem(HMENUX menu, int id, std::string_view text, int parent_id = XC_ID_ROOT,
                   int flags = 0);
void XMenu_AddItemIcon(HMENUX menu, int id, std::string_view text, int parent_id, HIMAGE icon,
                       int flags = 0);
int XMenu_GetItemCount(HMENUX menu);
std::string XMenu_GetItemText(HMENUX menu, int id);
HIMAGE XMenu_GetItemIcon(HMENUX menu, int id);
void XMenu_SetItemHeight(HMENUX menu, int height);
// The colour of the rows' texts (dark by default, for a light background).
void XMenu_SetTextColor(HMENUX menu, COLORREF color);
// Shows the menu at x, y (screen coordinates) for the owner window; returns
// at once. False for a dead menu or owner, or a menu already open. Only the
// top-level items are shown. Each row is a menu item on the accessibility
// bus, named by its text, with the item id (decimal) as description.
bool XMenu_Popup(HMENUX menu, HWND owner, int x, int y, HELE element = nullptr, int position = 0);
// The open menu's window (null before Popup or after it closed).
HWINDOW XMenu_GetMenuWindow(HMENUX menu);
// Chooses item id of an open menu as a click would (tests, accessibility):
// the menu closes and XWM_MENU_SELECT is posted to the owner. False for a
// closed menu, an unknown, disabled or separator item.
bool XMenu_ChooseItem(HMENUX menu, int id);
void XMenu_CloseMenu(HMENUX menu);
void XMenu_DestroyMenu(HMENUX menu);

// ---------------------------------------------------------------------------
// Notification area. The icon's events are posted to the window as message
// callback_msg (>= WM_USER) with wParam = icon_id and lParam = the mouse
// action:
inline constexpr int XC_TRAY_LBUTTONUP = 0x202;
inline constexpr int XC_TRAY_LBUTTONDBLCLK = 0x203;
inline constexpr int XC_TRAY_RBUTTONUP = 0x205;

// True when the desktop has a notification area (a tray host) now.
bool XTray_IsAvailable();
// Adds (or replaces) the window's icon icon_id. False without a tray host
// or for a dead window; the caller may add again later (the host may start
// after the program).
bool XTray_Add(HWINDOW window, int icon_id, HIMAGE icon, std::string_view tip, int callback_msg);
// The window's icons also go when it closes.
bool XTray_Remove(HWINDOW window, int icon_id);
bool XTray_Exists(HWINDOW window, int icon_id);
std::string XTray_GetTip(HWINDOW window, int icon_id);
