// The sign-in window: account and password, remembered on request, handed
// to the login controller. The controller closes the window once signed in.
#pragma once

#include <cstddef>
#include <string>

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kLoginLayout = "orvane\\ui_login.xml";
// What the sign-in windows read of a field, in characters.
inline constexpr std::size_t kFieldMaxChars = 260;
// DoModal's answer when the user took the forgot-password link.
inline constexpr int kLoginForgotPassword = 1;

// The look every field of the sign-in windows shares.
inline constexpr int kFieldFont = 5;  // regular, 10 points
inline constexpr COLORREF kFieldPlaceholderColor = RGB(119, 119, 121);
inline constexpr COLORREF kFieldTextColor = RGB(255, 255, 255);
inline constexpr COLORREF kFieldCaretColor = RGB(0xFF, 0x9C, 0x0E);
inline constexpr int kFieldRowHeight = 22;

// A field's text as 8-bit text, at most kFieldMaxChars characters.
std::string ReadField(HELE edit);
// Makes one of the sign-in windows' fields from its layout element.
HELE CreateSignInField(HWINDOW window, std::u16string_view id, std::u16string_view placeholder,
                       bool password);

class CUi_Login : public CModal_Dialog {
  public:
    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;

  private:
    HELE close_button_ = nullptr;
    HELE forget_button_ = nullptr;
    HELE login_button_ = nullptr;
    HELE remember_check_ = nullptr;
    HELE user_edit_ = nullptr;
    HELE password_edit_ = nullptr;
};

}  // namespace orvane
