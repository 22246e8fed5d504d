// The coupon window: the user types a coupon's code and hands it to the
// account logic, which closes the window once the exchange has succeeded.
#pragma once

#include "framework/controls.h"
#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kTicketLayout = "orvane\\ui_ticket.xml";
// The code field reads at most this many UTF-16 units, terminator included.
inline constexpr std::size_t kTicketCodeLimit = 260;

class CUi_Ticket : public CModal_Dialog {
  public:
    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;

  private:
    HXCGUI header_ = nullptr;
    HELE get_time_button_ = nullptr;
    HELE close_button_ = nullptr;
    HELE code_edit_ = nullptr;
    CButton_Ctrl get_time_look_;
};

}  // namespace orvane
