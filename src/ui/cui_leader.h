// The guide over the main window: a wobbling logo points at where games are
// added; it closes itself after ten ticks or on a click on the shade.
#pragma once

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kLeaderLayout = "orvane\\ui_leader.xml";

class CUi_Leader : public CModal_Dialog {
  public:
    static constexpr unsigned kWobbleTimer = 1;
    static constexpr unsigned kWobblePeriodMs = 200;
    static constexpr int kTicks = 10;
    // The logo's two places (window body coordinates).
    static constexpr RECT kLeftRect{24, 370, 133, 461};
    static constexpr RECT kRightRect{30, 370, 139, 461};

    void InitWindow() override;
    int Ziruzod_OnEleMouseUp(HELE element, unsigned flags, POINT* point, LPARAM lparam,
                             bool* handled) override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;

    HELE shade() const { return shade_; }
    HELE logo() const { return logo_; }
    HXCGUI add_text() const { return add_text_; }
    int ticks_left() const { return ticks_left_; }

  private:
    HELE shade_ = nullptr;
    HELE logo_ = nullptr;
    HXCGUI add_text_ = nullptr;
    bool side_flag_ = false;
    int ticks_left_ = kTicks;
};

}  // namespace orvane
