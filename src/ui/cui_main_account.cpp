// The main window's side of the sign-in, registration and password reset
// windows.
#include "platform/console.h"
#include "ui/cui_main.h"

namespace orvane {

void CUi_Main::OpenLogin() { platform::ConsoleWrite("登录\n"); }

void CUi_Main::OpenRegister() {}

void CUi_Main::CloseSignInWindow() {}

void CUi_Main::CloseRegisterWindow() {}

void CUi_Main::CloseResetWindow() {}

void CUi_Main::ShowVerificationPicture(const unsigned char*, std::size_t, int) {}

void CUi_Main::StartRegisterSmsCountdown() {}

void CUi_Main::StopResetSmsCountdown(int) {}

}  // namespace orvane
