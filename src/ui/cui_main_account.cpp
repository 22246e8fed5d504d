// The main window's side of the sign-in, registration and password reset
// windows.
#include "account/login_proc.h"
#include "platform/console.h"
#include "ui/cui_login.h"
#include "ui/cui_main.h"
#include "ui/cui_register.h"

namespace orvane {

namespace {

// The cast is unchecked, so it is only applied to register_window_ and reset_window_, whose
// objects come from MakeRegisterWindow and MakeResetWindow.
CUi_CodeDialog& CodeWindow(CModal_Dialog& window) { return static_cast<CUi_CodeDialog&>(window); }

}  // namespace

std::unique_ptr<CModal_Dialog> CUi_Main::MakeLoginWindow() { return std::make_unique<CUi_Login>(); }

std::unique_ptr<CModal_Dialog> CUi_Main::MakeRegisterWindow() {
    return std::make_unique<CUi_Register>();
}

std::unique_ptr<CModal_Dialog> CUi_Main::MakeResetWindow() {
    return std::make_unique<CUi_Forget>();
}

void CUi_Main::OpenLogin() {
    platform::ConsoleWrite("登录\n");
    // Asked again while it is up (the logic's ShowSignIn): the one shown
    // stays.
    if (window_ == nullptr || login_window_->GetWindow() != nullptr) return;
    login_window_->SetProgramFolder(program_folder_);
    // DoModal returns once the login window has closed; when its result is kLoginForgotPassword,
    // the reset window opens next, so the two windows are never modal at the same time.
    if (login_window_->DoModal(kLoginLayout, window_, 0) == kLoginForgotPassword) OpenReset();
}

void CUi_Main::OpenRegister() {
    // Returns without effect before the main window exists, or while a registration window is
    // already up, so at most one is shown.
    if (window_ == nullptr || register_window_->GetWindow() != nullptr) return;
    register_window_->SetProgramFolder(program_folder_);
    register_window_->DoModal(kRegisterLayout, window_, 0);
}

void CUi_Main::OpenReset() {
    if (window_ == nullptr || reset_window_->GetWindow() != nullptr) return;
    reset_window_->SetProgramFolder(program_folder_);
    reset_window_->DoModal(kForgetLayout, window_, 0);
}

// Close(0) is also what the logic calls after a successful sign-in; the login window's DoModal in
// OpenLogin then returns 0.
void CUi_Main::CloseSignInWindow() { login_window_->Close(0); }

void CUi_Main::CloseRegisterWindow() { register_window_->Close(0); }

void CUi_Main::CloseResetWindow() { reset_window_->Close(0); }

void CUi_Main::ShowVerificationPicture(const unsigned char* bytes, std::size_t size, int target) {
    // Targets other than kRegisterWindow and kResetWindow are ignored, so the picture bytes go
    // nowhere.
    if (target == kRegisterWindow) {
        CodeWindow(*register_window_).ShowVerificationPicture(bytes, size);
    } else if (target == kResetWindow) {
        CodeWindow(*reset_window_).ShowVerificationPicture(bytes, size);
    }
}

void CUi_Main::StartRegisterSmsCountdown() { CodeWindow(*register_window_).StartSmsCountdown(); }

void CUi_Main::StopResetSmsCountdown(int flag) {
    // Only flag 1 stops the reset window's countdown; any other flag leaves it running.
    if (flag == 1) CodeWindow(*reset_window_).StopSmsCountdown();
}

}  // namespace orvane
