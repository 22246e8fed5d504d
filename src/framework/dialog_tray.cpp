#include "framework/dialog_tray.h"

namespace orvane {

HMENUX CDialog_Tray::CreateTrayMenu() {
    // Menus arrive with the notification-area icon; until then there is none.
    return nullptr;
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
            if (close_button_ != nullptr) XEle_SendEvent(close_button_, XE_BNCLICK, 0, 1);
            break;
        default:
            break;
    }
}

int CDialog_Tray::OnWndMenuDrawBackground(HWINDOW, HDRAW, menu_drawBackground_i*, bool*) {
    return 0;
}

void CDialog_Tray::BindTrayEvents() {
    // The notification-area icon and its messages are added by the tray
    // layer; a window without it simply has no icon.
}

int CDialog_Tray::OnWndMenuSelect(unsigned item_id, bool*) {
    OnTrayMenuCommand(static_cast<int>(item_id));
    return 0;
}

}  // namespace orvane
