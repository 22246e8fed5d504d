// The client's message box: an icon, a message, the client version and up
// to three buttons whose texts follow a buttons kind.
#pragma once

#include <string>

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kPopupLayout = "orvane\\ui_popup.xml";

class CUi_Popup : public CModal_Dialog {
public:
    // Answers: 0 left, 1 centre, 2 right button; -1 closed otherwise.
    int RunPopup(HWINDOW parent, std::u16string text, int buttons, int icon);

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;

private:
    void ApplyButtonsKind();
    void ApplyIconKind();

    std::u16string text_;
    int buttons_ = 0;
    int icon_ = 0;
    HIMAGE exclamation_ = nullptr;
    HIMAGE question_ = nullptr;
    HIMAGE right_ = nullptr;
    HELE content_ = nullptr;
    HXCGUI version_ = nullptr;
    HXCGUI text_up_ = nullptr;
    HXCGUI text_down_ = nullptr;
    HXCGUI logo_ = nullptr;
    HELE left_button_ = nullptr;
    HELE center_button_ = nullptr;
    HELE right_button_ = nullptr;
};

}  // namespace orvane
