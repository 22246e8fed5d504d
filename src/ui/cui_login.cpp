/*
 * Builds the sign-in dialog and moves what the user enters into Settings. InitWindow looks up the
 * four buttons by layout ID, binds clicks on those it finds and sets their captions. It then
 * creates the two edit fields and fills them and the check box from Settings. The click handler
 * either ends the modal loop with -1 or kLoginForgotPassword, stores the remember flag, or copies
 * both fields into Settings before starting sign-in. ReadField and CreateSignInField are shared
 * helpers that take no window state.
 */
#include "ui/cui_login.h"

#include "app/client_core.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "framework/controls.h"
#include "framework/fonts.h"
#include "platform/console.h"
#include "platform/text.h"

namespace orvane {

std::string ReadField(HELE edit) {
    std::u16string text = XRichEdit_GetTextW(edit);
    // The limit counts UTF-16 units, so a 300-unit entry keeps its first 260 units.
    if (text.size() > kFieldMaxChars) text.resize(kFieldMaxChars);
    // A surrogate pair cut in half would not convert.
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    return platform::Utf16ToUtf8(text);
}

HELE CreateSignInField(HWINDOW window, std::u16string_view id, std::u16string_view placeholder,
                       bool password) {
    // Every sign-in field gets the same font, colours and 22-pixel row height, so only the ID,
    // placeholder and password flag differ.
    return ControlManager::Instance().CreateEdit(
        window, id, FontTable::GetFont(kFieldFont), kFieldPlaceholderColor, kFieldTextColor,
        kFieldCaretColor, kFieldRowHeight, placeholder, password, false);
}

namespace {

HELE FindElement(HWINDOW window, const char* id) {
    return reinterpret_cast<HELE>(XC_GetObjectByIDName(window, id));
}

}  // namespace

void CUi_Login::InitWindow() {
    close_button_ = FindElement(window_, "@ID_Btn_LoginClose");
    forget_button_ = FindElement(window_, "@ID_Btn_ForgetPass");
    login_button_ = FindElement(window_, "@ID_Btn_Login");
    remember_check_ = FindElement(window_, "@ID_Cek_RememberPass");
    // Buttons missing from the layout come back null and get no click binding.
    for (HELE button : {close_button_, forget_button_, login_button_, remember_check_}) {
        if (button != nullptr) XC_BIND(button, XE_BNCLICK, 1, &CUi_Login::Ziruzod_OnBtnClick);
    }
    SetDefaultButton(login_button_);
    SetCloseButton(close_button_);
    XBtn_SetText(forget_button_, "忘记密码？");
    XBtn_SetText(login_button_, "登录");
    XBtn_SetText(remember_check_, "记住密码");

    Settings& settings = Settings::Instance();
    // The check box starts from the stored save_password flag.
    XBtn_SetCheck(remember_check_, settings.save_password());

    user_edit_ = CreateSignInField(window_, u"@ID_Edit_LoginUserName", u"请输入账号", false);
    password_edit_ = CreateSignInField(window_, u"@ID_Edit_LoginPassWord", u"请输入密码", true);
    // Both fields start with the username and password held in Settings.
    XRichEdit_SetText(user_edit_, settings.username());
    XRichEdit_SetText(password_edit_, settings.password());
}

int CUi_Login::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == close_button_) {
        platform::ConsoleWrite("关闭登录窗口\n");
        EndModal(-1);
    } else if (element == forget_button_) {
        platform::ConsoleWrite("忘记密码\n");
        EndModal(kLoginForgotPassword);
    } else if (element == login_button_) {
        platform::ConsoleWrite("登录\n");
        Settings& settings = Settings::Instance();
        // Both values are written to Settings before StartSignIn is called.
        settings.set_username(ReadField(user_edit_));
        settings.set_password(ReadField(password_edit_));
        // Runs on a worker; the answer comes back as an event that closes
        // this window or shows the refusal over it.
        ClientCore::Instance().login().StartSignIn();
    } else if (element == remember_check_) {
        platform::ConsoleWrite("记住密码\n");
        // The flag stored is whatever the check box reports at the moment of the click.
        Settings::Instance().set_save_password(XBtn_IsCheck(remember_check_));
    }
    return 0;
}

}  // namespace orvane
