// The start-up window: product name and version, a status line and ten
// progress points that light up one after another until the logic closes
// the window.
#pragma once

#include <string>
#include <vector>

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kStartLayout = "orvane\\ui_start.xml";

class CUi_Start : public CModal_Dialog {
public:
    static constexpr unsigned kPointTimer = 1;
    static constexpr unsigned kPointPeriodMs = 100;

    void InitWindow() override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;

    void CreateProgressPoints(int count, HXCGUI layout);
    // Points 0..n-1 lit, the rest dark.
    void ShowProgressPoints(int n);
    // The status line becomes "更新:" + text.
    void SetStartInfo(const std::string& text);

    int current_step() const { return step_; }
    const std::vector<HXCGUI>& points() const { return points_; }
    HIMAGE bright_point() const { return bright_; }
    HIMAGE dark_point() const { return dark_; }

private:
    int point_count_ = 10;
    int step_ = 1;
    std::vector<HXCGUI> points_;
    HELE point_content_ = nullptr;
    HXCGUI point_layout_ = nullptr;
    HXCGUI version_text_ = nullptr;
    HXCGUI info_text_ = nullptr;
    HXCGUI logo_ = nullptr;
    HXCGUI working_shape_ = nullptr;
    HIMAGE dark_ = nullptr;
    HIMAGE bright_ = nullptr;
    HIMAGE logo_image_ = nullptr;
};

}  // namespace orvane
