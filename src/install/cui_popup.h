// The installer's confirmation: a message and the buttons "确定" (1) and
// "取消" (0); closing it otherwise gives -1.
#pragma once

#include <string>

#include "framework/modal_dialog.h"

namespace orvane::install {

inline constexpr const char* kPopupLayout = "orvane_install\\ui_popup.xml";

class CUi_Popup : public CModal_Dialog {
  public:
    // Runs the dialog over the parent window with the message.
    int RunPopup(HWINDOW parent, const std::string& message);

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;

  private:
    std::string message_;
    HELE sure_ = nullptr;
    HELE cancel_ = nullptr;
};

}  // namespace orvane::install
