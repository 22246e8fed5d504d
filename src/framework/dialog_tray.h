// A window with an icon in the notification area and a pop-up menu on it.
#pragma once

#include "framework/dialog_ziruzod.h"

namespace orvane {

inline constexpr int kTrayItemShow = 201;
inline constexpr int kTrayItemHide = 202;
inline constexpr int kTrayItemExit = 203;

class CDialog_Tray : public CDialog_ZiruZod {
public:
    // Appended after the frame's slots, in this order.
    virtual HMENUX CreateTrayMenu();
    // 201 shows the window, 202 hides it, 203 clicks the close button with
    // lParam 1 (the forced form of the close request).
    virtual void OnTrayMenuCommand(int item_id);
    virtual int OnWndMenuDrawBackground(HWINDOW window, HDRAW draw, menu_drawBackground_i* info,
                                        bool* handled);

    // Binds the tray messages and adds the icon (main windows).
    void BindTrayEvents();
    // Message 28685: a menu item was chosen.
    int OnWndMenuSelect(unsigned item_id, bool* handled);

protected:
    HBKM menu_bkm_ = nullptr;
    HIMAGE menu_bk_picture_ = nullptr;
};

}  // namespace orvane
