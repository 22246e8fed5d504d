/*
 * Sets up the start-up window and animates its row of progress points. InitWindow fills the
 * version and status texts and loads the logo and the two point pictures from the skin folder. It
 * then builds point_count_ points through CreateProgressPoints and starts the point timer. Each
 * tick lights one more point through ShowProgressPoints, and SetStartInfo can replace the status
 * line at any time.
 */
#include "ui/cui_start.h"

#include "platform/files.h"
#include "ui/app_state.h"

namespace orvane {

namespace {
constexpr int kStatusFont = 10;  // 12-point regular
}

void CUi_Start::InitWindow() {
    point_content_ =
        reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Ele_StartPointContent"));
    point_layout_ = XC_GetObjectByIDName(window_, "@ID_Layout_StartPoint");
    version_text_ = XC_GetObjectByIDName(window_, "@ID_Text_StartVersion");
    info_text_ = XC_GetObjectByIDName(window_, "@ID_Text_StartInfo");
    logo_ = XC_GetObjectByIDName(window_, "@ID_Pic_StartLogo");

    XShapeText_SetText(version_text_, "orvane游戏加速器 V" + GetAppState().client_version);
    XShapeText_SetFont(version_text_, GetFont(kStatusFont));
    XShapeText_SetText(info_text_, "正在启动...");
    XShapeText_SetFont(info_text_, GetFont(kStatusFont));

    const std::string pictures = platform::JoinPath(program_folder_, "orvane\\skin_pic");
    logo_image_ = XImage_LoadFile(platform::JoinPath(pictures, "start_logo.png"));
    XShapePic_SetImage(logo_, logo_image_);
    dark_ = XImage_LoadFile(platform::JoinPath(pictures, "point_dark.png"));
    bright_ = XImage_LoadFile(platform::JoinPath(pictures, "point_bright.png"));

    // The point list and step are reset before the points are built, so the first tick lights
    // exactly one point.
    points_.clear();
    step_ = 1;
    CreateProgressPoints(point_count_, point_layout_);
    XWnd_SetTimer(window_, kPointTimer, kPointPeriodMs);
}

// Each call takes one more reference on both pictures and appends count new 24 by 24 points, all
// dark, to the layout and to points_.
void CUi_Start::CreateProgressPoints(int count, HXCGUI layout) {
    // The points swap between the two pictures; the window's references keep
    // both alive while no point shows one of them.
    XImage_AddRef(dark_);
    XImage_AddRef(bright_);
    for (int i = 0; i < count; ++i) {
        working_shape_ = XShapePic_Create(0, 0, 24, 24, layout);
        XShapePic_SetImage(working_shape_, dark_);
        XLayout_AddShape(layout, working_shape_);
        points_.push_back(working_shape_);
    }
    XEle_Redraw(point_content_);
}

void CUi_Start::ShowProgressPoints(int n) {
    for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
        XShapePic_SetImage(points_[i], i < n ? bright_ : dark_);
    }
    XLayout_AdjustLayout(point_layout_);
    XEle_Redraw(point_content_);
}

int CUi_Start::Ziruzod_OnTimer(unsigned timer_id, bool*) {
    if (timer_id != kPointTimer) return 0;
    // With ten points the ticks light 1 to 10 points. The eleventh tick only sets step_ to 0, and
    // the twelfth shows every point dark before the count climbs again, so the row keeps cycling.
    if (step_ <= point_count_) {
        ShowProgressPoints(step_);
        ++step_;
    } else {
        step_ = 0;
    }
    return 0;
}

void CUi_Start::SetStartInfo(const std::string& text) {
    XShapeText_SetText(info_text_, "更新:" + text);
    XShapeText_SetFont(info_text_, GetFont(kStatusFont));
}

}  // namespace orvane
