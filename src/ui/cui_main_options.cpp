// The main window's side of the settings and coupon windows.
#include "ui/cui_main.h"
#include "ui/cui_set.h"
#include "ui/cui_ticket.h"

namespace orvane {

std::unique_ptr<CModal_Dialog> CUi_Main::MakeSettingsWindow() {
    return std::make_unique<CUi_Set>();
}

std::unique_ptr<CModal_Dialog> CUi_Main::MakeCouponWindow() {
    return std::make_unique<CUi_Ticket>();
}

void CUi_Main::OpenSettings() {
    if (window_ == nullptr) return;
    settings_window_->SetProgramFolder(program_folder_);
    settings_window_->DoModal(kSetLayout, window_, 0);
}

void CUi_Main::OpenCoupon() {
    if (window_ == nullptr) return;
    coupon_window_->SetProgramFolder(program_folder_);
    coupon_window_->DoModal(kTicketLayout, window_, 0);
}

void CUi_Main::CloseCouponWindow() {
    // Close does nothing once the window is gone.
    coupon_window_->Close(0);
}

}  // namespace orvane
