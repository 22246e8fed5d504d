/*
 * Runs a modal confirmation: RunPopup stores the message, InitWindow puts it in the text and binds
 * both buttons to one click handler, and that handler ends the dialog with 1 or 0.
 */
#include "install/cui_popup.h"

#include "framework/bind_event.h"

namespace orvane::install {

int CUi_Popup::RunPopup(HWINDOW parent, const std::string& message) {
    // InitWindow reads this to fill the text, so it is stored before the dialog runs.
    message_ = message;
    return DoModal(kPopupLayout, parent, 0);
}

void CUi_Popup::InitWindow() {
    XShapeText_SetText(XC_GetObjectByIDName(window_, "@ID_Text_InfoShow"), message_);
    sure_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_Popup_Sure"));
    cancel_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_Popup_Cancel"));
    XBtn_SetText(sure_, "确定");
    XBtn_SetText(cancel_, "取消");
    XC_BIND(sure_, XE_BNCLICK, 1, &CUi_Popup::Ziruzod_OnBtnClick);
    XC_BIND(cancel_, XE_BNCLICK, 1, &CUi_Popup::Ziruzod_OnBtnClick);
    // Enter answers as the confirming button does; Escape closes with -1.
    SetDefaultButton(sure_);
}

int CUi_Popup::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == sure_) {
        EndModal(1);
    } else if (element == cancel_) {
        EndModal(0);
    }
    return 0;
}

}  // namespace orvane::install
