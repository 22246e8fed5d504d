/*
 * Builds a tooltip window in code and places it by the mouse. ShowTooltip closes any earlier
 * showing, then calls CreateWindowFromLayout, which ignores its layout file and title. That call
 * stacks a window, an outer layout, a body element with the stretched background, a padded inner
 * layout and a shape text. ShowTooltip then moves the window by the cursor and puts the text in.
 * The body_ and text_ members carry the built elements from creation to ShowTooltip.
 */
#include "framework/cui_tooltip.h"

#include "framework/controls.h"
#include "platform/files.h"
#include "platform/text.h"

namespace orvane {

namespace {
constexpr int kTextFont = 0;  // 8-point regular
constexpr COLORREF kTextColor = 0x999999;
constexpr int kTooltipStyle = XC_WINDOW_STYLE_TOOL | XC_WINDOW_STYLE_CENTER;
}  // namespace

int CUi_ToolTip::CreateWindowFromLayout(const std::string&, const std::string&, HWINDOW parent, int,
                                        int, const std::string&, int) {
    // The 15 px edges on each side keep the picture's corners unstretched when the body fills the
    // window.
    background_ = XImage_LoadFileAdaptive(
        platform::JoinPath(program_folder_, "orvane\\skin_pic\\tooltip_bk.png"), 15, 15, 15, 15);
    HWND owner = parent != nullptr ? XWnd_GetHWND(parent) : nullptr;
    HWINDOW window = XWnd_Create(0, 0, kWidth, kHeight, "tootip", owner, kTooltipStyle);
    // Both failure and success return 0, so callers learn of a failed creation only through
    // window_.
    if (window == nullptr) return 0;
    ApplyWindowPreset(window);
    AttachWindow(window);

    outer_layout_ = XLayout_Create();
    XWnd_BindLayoutObject(window, XC_WINDOW_POSITION_BODY, outer_layout_);
    ApplyLayoutPreset(outer_layout_);

    body_ = XEle_Create(0, 0, kWidth, kHeight, window);
    ApplyElementPreset(body_);
    SetElementBackgroundPicture(body_, background_);
    XLayoutItem_SetWidth(body_, XC_SIZE_FILL, 0);
    XLayoutItem_SetHeight(body_, XC_SIZE_FILL, 0);
    XLayout_AddEle(outer_layout_, body_);

    inner_layout_ = XLayout_Create();
    ApplyLayoutPreset(inner_layout_);
    // Insets the text from the body's edges so it does not run over the background's border.
    XLayout_SetPadding(inner_layout_, 7, 10, 7, 10);
    XEle_BindLayoutObject(body_, inner_layout_);

    text_ = XShapeText_Create(0, 0, kWidth, kHeight, "", inner_layout_);
    XLayoutItem_SetWidth(text_, XC_SIZE_FILL, 0);
    XLayoutItem_SetHeight(text_, XC_SIZE_FILL, 0);
    // The font is set only here; the later SetObjectText call passes no font, so this one stays.
    SetObjectText(text_, u"tooltip", GetFont(kTextFont));
    SetObjectTextColor(text_, kTextColor);
    SetObjectTextAlign(text_, XC_TEXT_ALIGN_LEFT | XC_TEXT_ALIGN_VCENTER);

    // Lays the body out before showing, so the text shape gets its final size.
    XEle_AdjustLayoutObject(body_);
    XWnd_ShowWindow(window, SW_SHOW);
    return 0;
}

void CUi_ToolTip::ShowTooltip(HWINDOW parent, std::u16string_view text) {
    // One hint at a time: a showing that was never closed gives way.
    Close(0);
    CreateWindowFromLayout("orvane\\ui_tooltip.xml", "tooltip", parent, 0, 0, "", 0);
    if (window_ == nullptr) return;
    POINT mouse{};
    XC_GetCursorPos(&mouse);
    RECT rect{};
    XWnd_GetRect(window_, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Example: mouse at (500, 300) and a 174×67 window gives left 350, top 310, right 524, bottom
    // 377.
    RECT placed{mouse.x - kLeftOfMouse, mouse.y + kBelowMouse, 0, 0};
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    XWnd_SetRect(window_, &placed);
    SetObjectText(text_, text);
    XEle_Redraw(body_);
}

void CUi_ToolTip::ShowTooltip(HWINDOW parent, std::string_view text) {
    // Converts the UTF-8 text and shows it through the UTF-16 overload.
    ShowTooltip(parent, platform::Utf8ToUtf16(text));
}

}  // namespace orvane
