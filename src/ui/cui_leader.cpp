/*
 * Shows a guide over the main window that ends on its own. InitWindow finds the shade, logo and
 * text elements by layout ID, binds the shade's mouse-up and starts a 200 ms timer with ten ticks.
 * Each tick moves the logo between two rectangles and redraws the window. Once the ticks run out,
 * the timer sends a mouse-up to the shade, so a real click and the timeout both close the dialog
 * through the same handler.
 */
#include "ui/cui_leader.h"

#include "framework/bind_event.h"
#include "framework/controls.h"
#include "platform/console.h"

namespace orvane {

namespace {
constexpr int kAddTextFont = 5;  // 10-point regular
}

void CUi_Leader::InitWindow() {
    platform::ConsoleWrite("引导界面...\n");
    shade_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Ele_LeaderShade"));
    logo_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Ele_Leader_AddLogoContent"));
    add_text_ = XC_GetObjectByIDName(window_, "@ID_Text_Leader_AddText");
    XC_BIND(shade_, XE_LBUTTONUP, 1, &CUi_Leader::Ziruzod_OnEleMouseUp);
    SetObjectText(add_text_, u"添加游戏", GetFont(kAddTextFont));
    XWnd_SetTimer(window_, kWobbleTimer, kWobblePeriodMs);
    // Resetting here gives every InitWindow a full run of kTicks ticks, whatever an earlier run
    // left in the counter.
    ticks_left_ = kTicks;
}

int CUi_Leader::Ziruzod_OnEleMouseUp(HELE element, unsigned, POINT*, LPARAM, bool*) {
    if (element == shade_) Close(0);
    return 0;
}

int CUi_Leader::Ziruzod_OnTimer(unsigned timer_id, bool*) {
    if (timer_id != kWobbleTimer) return 0;
    if (ticks_left_ > 0) {
        RECT rect;
        // side_flag_ starts false, so the first tick puts the logo at kRightRect and later ticks
        // alternate; over ten ticks the logo ends at kLeftRect.
        if (side_flag_) {
            rect = kLeftRect;
            platform::ConsoleWrite("left...\n");
        } else {
            rect = kRightRect;
            platform::ConsoleWrite("right...\n");
        }
        side_flag_ = !side_flag_;
        XEle_SetRect(logo_, &rect, false);
        XWnd_RedrawWnd(window_);
        --ticks_left_;
    } else {
        // The event reaches Ziruzod_OnEleMouseUp with element equal to shade_, which closes the
        // dialog.
        XEle_SendEvent(shade_, XE_LBUTTONUP, 0, 0);
    }
    return 0;
}

}  // namespace orvane
