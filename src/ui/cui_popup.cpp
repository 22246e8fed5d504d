/*
 * Shows a modal message box: RunPopup stores the message, a buttons kind and an icon kind, then
 * runs the dialog from kPopupLayout. On each build InitWindow finds the layout elements, writes
 * the version and the message, and binds all three buttons to one click handler. It then applies
 * the buttons kind and the icon kind, and a click ends the dialog with the clicked button's index.
 */
#include "ui/cui_popup.h"

#include "framework/bind_event.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/app_state.h"

namespace orvane {

namespace {

// Loaded once and kept: the window is built anew for every message.
HIMAGE LoadSkin(const std::string& folder, const char* name) {
    // The extra reference lets this object keep the image across builds. A failed load returns
    // null, so InitWindow tries again next time because the member is still null.
    HIMAGE image =
        XImage_LoadFile(platform::JoinPath(folder, std::string("orvane\\skin_pic\\") + name));
    if (image) XImage_AddRef(image);
    return image;
}

// A hidden button also gets empty text.
void SetButton(HELE button, const char* text, bool shown) {
    XBtn_SetText(button, shown ? std::string_view(text) : std::string_view());
    XEle_Show(button, shown);
}

}  // namespace

int CUi_Popup::RunPopup(HWINDOW parent, std::u16string text, int buttons, int icon) {
    text_ = std::move(text);
    buttons_ = buttons;
    icon_ = icon;
    return DoModal(kPopupLayout, parent, 0);
}

void CUi_Popup::InitWindow() {
    if (!exclamation_) exclamation_ = LoadSkin(program_folder_, "exclamation.png");
    if (!question_) question_ = LoadSkin(program_folder_, "question.png");
    if (!right_) right_ = LoadSkin(program_folder_, "msg_logo_right.png");

    content_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Ele_Popup_MainContent"));
    version_ = XC_GetObjectByIDName(window_, "@ID_Text_PopupVersion");
    text_up_ = XC_GetObjectByIDName(window_, "@ID_Text_PopupTextUp");
    text_down_ = XC_GetObjectByIDName(window_, "@ID_Text_PopupTextDown");
    logo_ = XC_GetObjectByIDName(window_, "@ID_Pic_PopupShowLogo");
    left_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_PopupLeft"));
    center_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_PopupCenter"));
    right_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_PopupRight"));

    XShapeText_SetText(version_, "V" + GetAppState().client_version);
    // These default texts survive only when the buttons kind is out of range, because
    // ApplyButtonsKind then returns before touching anything.
    for (auto [button, text] : {std::pair{left_button_, "确定"}, std::pair{center_button_, "更新"},
                                std::pair{right_button_, "取消"}}) {
        XBtn_SetText(button, text);
        XC_BIND(button, XE_BNCLICK, 1, &CUi_Popup::Ziruzod_OnBtnClick);
    }
    XShapeText_SetText(text_up_, std::u16string_view(text_));
    XShapeText_SetText(text_down_, "");
    ApplyButtonsKind();
    ApplyIconKind();
}

void CUi_Popup::ApplyButtonsKind() {
    struct Kind {
        const char* left;  // null: hidden
        const char* center;
        const char* right;
        bool default_left;
    };
    static const Kind kKinds[] = {
        {nullptr, "确定", nullptr, false}, {"确定", nullptr, "取消", true},
        {"续费", nullptr, "取消", true},   {nullptr, "去开通", nullptr, false},
        {"更新", nullptr, "取消", true},
    };
    if (buttons_ < 0 || buttons_ >= static_cast<int>(std::size(kKinds))) return;
    const Kind& kind = kKinds[buttons_];
    SetButton(left_button_, kind.left ? kind.left : "", kind.left != nullptr);
    SetButton(center_button_, kind.center ? kind.center : "", kind.center != nullptr);
    SetButton(right_button_, kind.right ? kind.right : "", kind.right != nullptr);
    // The left button is the default when shown, otherwise the centre one. For example, kind 0
    // shows only the centre button as default, and kind 1 shows left and right with left as
    // default.
    SetDefaultButton(kind.default_left ? left_button_ : center_button_);
}

void CUi_Popup::ApplyIconKind() {
    HIMAGE icons[] = {question_, exclamation_, right_};
    // Icon 0 is the question image, 1 the exclamation image and 2 the right logo. Any other value,
    // or an image that failed to load, leaves the logo empty.
    XShapePic_SetImage(logo_, icon_ >= 0 && icon_ < 3 ? icons[icon_] : nullptr);
}

// Clicks on any other element are ignored.
int CUi_Popup::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == left_button_) {
        platform::ConsoleWrite("左\n");
        EndModal(0);
    } else if (element == center_button_) {
        platform::ConsoleWrite("中\n");
        EndModal(1);
    } else if (element == right_button_) {
        platform::ConsoleWrite("右\n");
        EndModal(2);
    }
    return 0;
}

}  // namespace orvane
