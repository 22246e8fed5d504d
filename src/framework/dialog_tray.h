// A window with an icon in the notification area and a pop-up menu on it.
#pragma once

#include "framework/dialog_ziruzod.h"

namespace orvane {

inline constexpr int kTrayItemShow = 201;
inline constexpr int kTrayItemHide = 202;
inline constexpr int kTrayItemExit = 203;

inline constexpr int kTrayIconId = 100;
inline constexpr int kMsgTrayCallback = 7325;

class CDialog_Tray : public CDialog_ZiruZod {
  public:
    // Appended after the frame's slots, in this order.
    // The menu the icon's right click pops up: 201 "显示", 202 "隐藏", 203 "退出".
    virtual HMENUX CreateTrayMenu();
    // 201 shows the window, 202 hides it, 203 clicks the close button with
    // lParam 1 (the forced form of the close request).
    virtual void OnTrayMenuCommand(int item_id);
    // Message 28687: skins the menu window with "tray_menu_bk.png".
    virtual int OnWndMenuDrawBackground(HWINDOW window, HDRAW draw, menu_drawBackground_i* info,
                                        bool* handled);

    // Adds (again) and removes the icon 100 of the window: callback message
    // 7325, the tray tip, the frame's icon resource. False without a tray
    // host or a window.
    bool AddTrayIcon();
    bool RemoveTrayIcon();
    // Binds the tray messages and adds the icon (main windows).
    void BindTrayEvents();
    // True while the window has its icon: only then may closing hide the
    // window to the tray.
    bool HasTray() const;

    // Message 7325: wparam the icon id, lparam the mouse action.
    int OnWndTray(WPARAM icon_id, LPARAM action, bool* handled);
    // Message 2: the icon goes with the window.
    int OnWndDestroy(bool* handled);
    // Message 28685: a menu item was chosen.
    int OnWndMenuSelect(unsigned item_id, bool* handled);
    // Message 24: the icon is registered again whenever the window is shown
    // or hidden.
    int OnShowWindow(WPARAM shown, LPARAM lparam, bool* handled);

  protected:
    HBKM menu_bkm_ = nullptr;
    HIMAGE menu_bk_picture_ = nullptr;
};

}  // namespace orvane
