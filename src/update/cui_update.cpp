/*
 * Builds and drives the updater's small window. RunUpdater decodes its parameter, starts a
 * CUi_Update, passes the decoded description to StartPackageWork and runs the toolkit's message
 * loop until the window closes. Startup checks for a single instance, sets up the toolkit and the
 * default font, then BuildWindow lays out the parts in code: a vertical stack with a bar row
 * (track, progress bar, percentage) above a status row. A progress message carries a heap record
 * in wparam and an outcome in lparam. Ziruzod_OnProgressIng shows the record and either closes at
 * once or arms the close timer, whose ticks Ziruzod_OnTimer counts in timer_count.
 */
#include "update/cui_update.h"

#include <memory>

#include "core/function_library.h"
#include "core/progress_record.h"
#include "core/resources.h"
#include "core/update_description.h"
#include "framework/controls.h"
#include "framework/fonts.h"
#include "framework/progress_lines.h"
#include "framework/single_instance.h"
#include "platform/console.h"
#include "platform/text.h"

namespace orvane {

namespace {

// The window's fixed size in pixels; the background element is created at the same size to cover
// it.
constexpr int kWidth = 300;
constexpr int kHeight = 60;
constexpr int kWindowStyle = 5;
constexpr int kPanelPicture = 135;
constexpr int kFillPicture = 136;
constexpr int kTrackPicture = 137;
constexpr int kTextFont = 3;
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);

// width 0: as wide as its layout leaves, the text centred.
HXCGUI WhiteText(const char* text, int width, HFONTX font, HXCGUI parent) {
    // A height of 30 is only the starting size, because the layout height is set to fill further
    // down.
    HXCGUI shape = XShapeText_Create(0, 0, width, 30, text, parent);
    XShapeText_SetTextColor(shape, kWhite, 255);
    if (font != nullptr) XShapeText_SetFont(shape, font);
    // A width of 0 centres the text, and any fixed width (the percentage uses 30) aligns it left;
    // both are centred vertically.
    XShapeText_SetTextAlign(shape, (width == 0 ? XC_TEXT_ALIGN_CENTER : XC_TEXT_ALIGN_LEFT) |
                                       XC_TEXT_ALIGN_VCENTER);
    if (width == 0) {
        XLayoutItem_SetWidth(shape, XC_SIZE_FILL, 0);
    } else {
        XLayoutItem_SetWidth(shape, XC_SIZE_FIXED, width);
    }
    XLayoutItem_SetHeight(shape, XC_SIZE_FILL, 0);
    return shape;
}

}  // namespace

// The layout file, parent, load flag and main-window flag are not used. Startup returns 0 even
// when another instance runs and nothing is built, so RunUpdater checks GetWindow instead.
int CUi_Update::Startup(const std::string&, const std::string& title, HWINDOW, int, int,
                        const std::string& instance_name, int console) {
    // A second instance returns before the toolkit is initialised or any window exists.
    if (!CheckSingleInstance(instance_name)) return 0;
    XInitXCGUI(nullptr);
    XC_EnableDebugFile(false);
    Fonts().InitFonts(1, std::string());
    // 10 at 96 dpi.
    HFONTX font = XFont_Create2(kUiFontFace, 960 / GetDpi(), XC_FONT_STYLE_REGULAR);
    if (font != nullptr) XC_SetDefaultFont(font);
    if (console != 0) OpenDebugConsole();
    BuildWindow(title);
    return 0;
}

HIMAGE CUi_Update::Skin(int number, int left, int top, int right, int bottom) const {
    // A missing resource gives nullptr, and every caller then leaves that picture out.
    const std::optional<std::string> data = LoadResource(program_folder_, "skin", number);
    if (!data) return nullptr;
    return XImage_LoadMemoryAdaptive(data->data(), data->size(), left, top, right, bottom);
}

void CUi_Update::BuildWindow(const std::string& title) {
    // If creation fails, window_ stays null and nothing is built, so RunUpdater skips the work and
    // the loop.
    HWINDOW window = XWnd_Create(0, 0, kWidth, kHeight, title, nullptr, kWindowStyle);
    if (window == nullptr) return;
    XWnd_SetBorderSize(window, 0, 0, 0, 0);
    // Behind the panel's round corners.
    XBkM_AddFill(XWnd_GetBkManager(window), XC_STATE_NORMAL, RGB(18, 23, 40));
    AttachWindow(window);
    // window_ is used only after the attach, and this check stops the build if it is still null.
    if (window_ == nullptr) return;
    XWnd_SetTitle(window_, title);
    window_title_ = title;

    // Covers the whole client area, since the border sizes were set to zero above.
    HELE background = XEle_Create(0, 0, kWidth, kHeight, window_);
    ApplyElementPreset(background);
    XC_SetIDName(background, "@ID_Ele_Update");
    XC_SetAccessibleName(background, "更新进度");
    HBKM background_manager = XEle_GetBkManager(background);
    if (HIMAGE panel = Skin(kPanelPicture, 15, 15, 15, 15)) {
        XBkM_AddImage(background_manager, XC_STATE_NORMAL, panel);
    }
    // The bar with its percentage above the status text: side by side, in
    // 300 pixels, the status would have no room left.
    HXCGUI layout = XLayout_Create();
    XLayout_SetHorizon(layout, false);
    XLayout_SetAlignH(layout, XC_ALIGN_CENTER);
    XLayout_SetAlignV(layout, XC_ALIGN_CENTER);
    XLayout_SetPadding(layout, 0, 0, 0, 0);
    XLayout_SetSpace(layout, 0);
    XEle_BindLayoutObject(background, layout);

    HFONTX text_font = GetFont(kTextFont);
    // The bar with its percentage, then the status text.
    HELE bar_part = XEle_Create(0, 0, 100, 30, layout);
    HELE status_part = XEle_Create(0, 0, 100, 30, layout);
    for (HELE part : {bar_part, status_part}) {
        ApplyElementPreset(part);
        XLayoutItem_SetWidth(part, XC_SIZE_FILL, 0);
    }
    HXCGUI bar_layout = XLayout_Create();
    XLayout_SetHorizon(bar_layout, true);
    XLayout_SetAlignH(bar_layout, XC_ALIGN_CENTER);
    XLayout_SetAlignV(bar_layout, XC_ALIGN_CENTER);
    XLayout_SetSpace(bar_layout, 4);
    XEle_BindLayoutObject(bar_part, bar_layout);
    HXCGUI status_layout = XLayout_Create();
    XLayout_SetHorizon(status_layout, true);
    XLayout_SetAlignH(status_layout, XC_ALIGN_CENTER);
    XLayout_SetAlignV(status_layout, XC_ALIGN_CENTER);
    // 40 pixels on each side leave the status text 300 - 40 - 40 = 220 pixels.
    XLayout_SetPadding(status_layout, 40, 0, 40, 0);
    XEle_BindLayoutObject(status_part, status_layout);

    HELE track = XEle_Create(0, 0, 200, 7, bar_layout);
    ApplyElementPreset(track);
    if (HIMAGE line = Skin(kTrackPicture, 15, 0, 15, 0)) XEle_AddBkImage(track, XC_STATE_NORMAL, line);
    HXCGUI track_layout = XLayout_Create();
    XLayout_SetHorizon(track_layout, true);
    XLayout_SetAlignV(track_layout, XC_ALIGN_CENTER);
    XLayout_SetPadding(track_layout, -5, 0, 0, 0);
    XEle_BindLayoutObject(track, track_layout);

    // The range of 100 matches the percent value that the progress handler passes straight to
    // SetPos.
    progress_bar_ = XProgBar_Create(0, 0, 220, 14, track_layout);
    XProgBar_SetRange(progress_bar_, 100);
    XProgBar_SetPos(progress_bar_, 0);
    XProgBar_SetSpaceTwo(progress_bar_, -15, -15);
    if (HIMAGE fill = Skin(kFillPicture, 20, 0, 0, 20)) XProgBar_SetImageLoad(progress_bar_, fill);
    XEle_EnableBkTransparent(progress_bar_, true);
    XEle_EnableDrawBorder(progress_bar_, false);
    XC_SetIDName(progress_bar_, "@ID_Ele_UpdateProgress");
    XC_SetAccessibleName(progress_bar_, "更新进度条");

    percent_text_ = WhiteText("0%", 30, text_font, bar_layout);
    XC_SetIDName(percent_text_, "@ID_Text_UpdatePercent");
    status_text_ = WhiteText("初始化...", 0, text_font, status_layout);
    XC_SetIDName(status_text_, "@ID_Text_UpdateStatus");

    // The layout is worked out before the first show, so every part has its size when it is first
    // painted.
    XWnd_AdjustLayout(window_);
    XWnd_AdjustLayoutObject(window_);
    XWnd_RedrawWnd(window_, false);
    XWnd_ShowWindow(window_, SW_SHOW);
}

// Ownership of the wparam pointer is taken at once, so the record is freed on every return, even
// when the window is gone.
int CUi_Update::Ziruzod_OnProgressIng(WPARAM wparam, LPARAM lparam, bool* handled) {
    *handled = false;
    // The record is ours to free, as the frame's handler would.
    std::unique_ptr<ProgressRecord> record(reinterpret_cast<ProgressRecord*>(wparam));
    // A null wparam shows nothing, prints no outcome and closes nothing.
    if (record == nullptr) return 0;
    platform::ConsolePrintf("%d\n", record->value);
    if (window_ != nullptr) {
        XProgBar_SetPos(progress_bar_, record->value);
        XShapeText_SetText(percent_text_, std::to_string(record->value));
        XShapeText_SetText(status_text_, record->text);
        XWnd_AdjustLayout(window_);
        XWnd_RedrawWnd(window_, false);
    }
    // AfterSuccess runs for every successful stage, before the outcome is printed and before any
    // close.
    if (lparam == kOutcomeSuccess) Library().AfterSuccess();
    PrintProgressOutcome(record->stage, static_cast<int>(lparam), record->value);
    // Only the installer download and the archive extraction close on success; other successful
    // stages keep the window open for further messages.
    if (lparam == kOutcomeSuccess &&
        (record->stage == kStageInstallerDownload || record->stage == kStageArchiveExtract)) {
        Close(0);
    } else if (lparam == kOutcomeFailure && record->stage == kStageArchiveExtract) {
        // Closes on the second tick, about two seconds from now.
        timer_count = 0;
        if (window_ != nullptr) XWnd_SetTimer(window_, kUpdateCloseTimer, 1000);
    }
    return 0;
}

int CUi_Update::Ziruzod_OnTimer(unsigned timer_id, bool* handled) {
    *handled = false;
    // Ticks of any other timer pass through untouched.
    if (timer_id != kUpdateCloseTimer) return 0;
    // The first tick only moves the count from 0 to 1. The second tick finds 1, kills the timer
    // and closes.
    if (timer_count <= 0) {
        platform::ConsolePrintf("timer_count:%d\n", timer_count);
        ++timer_count;
    } else {
        if (window_ != nullptr) XWnd_KillTimer(window_, kUpdateCloseTimer);
        Close(0);
    }
    return 0;
}

void CUi_Update::StartPackageWork(const std::string& description) {
    const std::optional<UpdateDescription> parsed = ParseUpdateDescription(description);
    // A description that does not parse shows a box and starts no work, but the window stays open.
    if (!parsed) {
        XC_MessageBox("更新包信息解析错误", "Error");
        return;
    }
    Library().UnpackPackage(native_window_, parsed->program, std::u16string(), parsed->archive,
                            parsed->destination);
}

int RunUpdater(const std::string& parameter) {
    XC_SetProgramName("update");
    // An empty parameter shows a box and shuts the toolkit down again, exiting with 0 like every
    // other path.
    if (parameter.empty()) {
        // The box needs the toolkit; no window is made.
        XInitXCGUI(nullptr);
        XC_MessageBox("参数错误", "Error");
        XExitXCGUI();
        return 0;
    }
    const FunctionLibrary& library = FunctionLibrary::Instance();
    // The parameter is converted from the system encoding to UTF-16 before it is decoded. Decode
    // then works on the text in place, and an empty result counts as a failure.
    std::string text = library.DecodeParameter(platform::SystemToUtf16(parameter));
    platform::ConsolePrintf("%s\n", text.c_str());
    library.Decode(text);
    if (text.empty()) {
        XInitXCGUI(nullptr);
        XC_MessageBox("参数解密错误", "Error");
        XExitXCGUI();
        return 0;
    }
    auto window = std::make_unique<CUi_Update>();
    // Startup ignores the layout path and the two 1 flags; a console value of 0 keeps the debug
    // console closed.
    window->Startup(kUpdateLayout, "update", nullptr, 1, 1, kUpdateInstanceName, 0);
    // If there is no window (a second instance or a failed create), the work and the loop are
    // skipped, but FrameExit still runs.
    if (window->GetWindow() != nullptr) {
        window->StartPackageWork(text);
        XRunXCGUI();
    }
    window->FrameExit();
    window.reset();
    return 0;
}

}  // namespace orvane
