/*
 * Runs a phone sign-up style dialog whose subclasses differ only in WindowCode, Submit and
 * RequestSms: CUi_Register registers an account and CUi_Forget resets a password. InitWindow
 * clears earlier state, binds the buttons and the picture area, and creates the four input fields.
 * The submit button checks that phone, password and SMS code are filled before calling Submit, and
 * the SMS button passes its check result to RequestSms. A window timer counts the SMS button down,
 * and clicking the verification picture asks for a new one for this window's code.
 */
#include "ui/cui_register.h"

#include "account/login_proc.h"
#include "account/membership.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/view_interface.h"
#include "framework/bind_event.h"
#include "platform/console.h"
#include "platform/process.h"
#include "ui/cui_login.h"

namespace orvane {

namespace {

// The SMS button shows this text again whenever the countdown ends or is stopped.
constexpr const char* kSmsButtonText = "获取短信验证码";
constexpr const char16_t* kMissingInput = u"手机号、密码或者短信验证码不可以为空";
constexpr const char16_t* kMissingSmsInput = u"手机号密码或图片验证码不可以为空";

HELE FindElement(HWINDOW window, const char* id) {
    return reinterpret_cast<HELE>(XC_GetObjectByIDName(window, id));
}

// If View() gives null, the message is dropped silently.
void Tell(const char16_t* text) {
    if (ViewInterface* view = View()) view->ShowMessage(text, 0, 0);
}

}  // namespace

// Drops the held verification picture reference, if any.
CUi_CodeDialog::~CUi_CodeDialog() { ReleasePicture(); }

void CUi_CodeDialog::InitWindow() {
    // Built anew from the layout: nothing of an earlier run is shown.
    ReleasePicture();
    countdown_ = 0;

    close_button_ = FindElement(window_, "@ID_Btn_RegisterClose");
    submit_button_ = FindElement(window_, "@ID_Btn_Register");
    agreement_button_ = FindElement(window_, "@ID_Btn_RegisterProtocol");
    sms_button_ = FindElement(window_, "@ID_Btn_GetShortMsg");
    // Elements missing from the layout are skipped, so no handler is bound to a null handle.
    for (HELE button : {close_button_, submit_button_, agreement_button_, sms_button_}) {
        if (button != nullptr) {
            XC_BIND(button, XE_BNCLICK, 1, &CUi_CodeDialog::Ziruzod_OnBtnClick);
        }
    }
    SetCloseButton(close_button_);

    // A null title leaves the layout's own title text in place.
    if (const char* title = TitleText()) {
        XShapeText_SetText(XC_GetObjectByIDName(window_, "@ID_Text_Register_TopText"), title);
    }
    XShapeText_SetText(XC_GetObjectByIDName(window_, "@ID_Text_RegisterAgree"), "注册即同意");
    XBtn_SetText(submit_button_, SubmitText());
    XBtn_SetText(agreement_button_, AgreementText());
    XBtn_SetText(sms_button_, kSmsButtonText);

    picture_area_ = FindElement(window_, "@ID_Ele_VerifyContent");
    picture_shape_ = XC_GetObjectByIDName(window_, "@ID_Pic_Verify");
    change_hint_ = FindElement(window_, "@ID_Btn_ChangePic");
    XBtn_SetText(change_hint_, "换一换");
    // The hint stays hidden until the mouse rests over the picture area.
    XEle_Show(change_hint_, false);
    if (picture_area_ != nullptr) {
        XC_BIND(picture_area_, XE_MOUSESTAY, 1, &CUi_CodeDialog::Ziruzod_OnEleMouseStay);
        XC_BIND(picture_area_, XE_MOUSELEAVE, 1, &CUi_CodeDialog::Ziruzod_OnEleMouseLeave);
        XC_BIND(picture_area_, XE_LBUTTONUP, 1, &CUi_CodeDialog::Ziruzod_OnEleMouseUp);
    }

    phone_edit_ = CreateSignInField(window_, u"@ID_Edit_RegisterUserName", u"请输入手机号", false);
    // Only the password field is created with the true flag.
    password_edit_ = CreateSignInField(window_, u"@ID_Edit_RegisterPassWord", u"请输入密码", true);
    picture_edit_ = CreateSignInField(window_, u"@ID_Edit_RegisterVerify", u"图片验证码", false);
    sms_edit_ = CreateSignInField(window_, u"@ID_Edit_RegisterShortMsg", u"短信验证码", false);
}

int CUi_CodeDialog::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == close_button_) {
        platform::ConsoleWrite("关闭\n");
        EndModal(-1);
    } else if (element == submit_button_) {
        platform::ConsoleWrite(std::string(SubmitText()) + "\n");
        const std::string phone = ReadField(phone_edit_);
        const std::string password = ReadField(password_edit_);
        const std::string sms_code = ReadField(sms_edit_);
        // Any empty field stops the submit here, so nothing reaches Submit. The picture code is
        // not checked at this step.
        if (phone.empty() || password.empty() || sms_code.empty()) {
            Tell(kMissingInput);
            return 0;
        }
        Submit(phone, password, sms_code);
    } else if (element == agreement_button_) {
        platform::ConsoleWrite("用户协议\n");
        OpenAgreement();
    } else if (element == sms_button_) {
        platform::ConsoleWrite("获取短信验证码\n");
        const std::string phone = ReadField(phone_edit_);
        const std::string picture_code = ReadField(picture_edit_);
        const std::string password = ReadField(password_edit_);
        const bool filled = !phone.empty() && !picture_code.empty() && !password.empty();
        // RequestSms is still called with filled set to false. Each subclass sends a request only
        // when filled is true.
        if (!filled) Tell(kMissingSmsInput);
        // The message box may have outlived the window.
        if (window_ == nullptr) return 0;
        RequestSms(filled, phone, picture_code);
    }
    return 0;
}

void CUi_CodeDialog::OpenAgreement() {
    const std::string address = Settings::Instance().client_configuration().register_agreement;
    // Only a web page: the address comes from the service.
    if (!IsWebAddress(address)) {
        LogToFile("User agreement address refused: not http(s)");
        return;
    }
    platform::ShellOpen(address);
}

// Ticks of other timers are left unhandled. Say countdown_ is 3: the ticks show "2s", "1s" and
// "0s", and the next tick puts back the default text and enables the button. The timer keeps
// running after that until StopSmsCountdown kills it.
int CUi_CodeDialog::Ziruzod_OnTimer(unsigned timer_id, bool* handled) {
    if (timer_id != kSmsCountdownTimer || window_ == nullptr) return 0;
    if (handled) *handled = true;
    if (countdown_ > 0) {
        --countdown_;
        XBtn_SetText(sms_button_, std::to_string(countdown_) + "s");
    } else {
        XBtn_SetText(sms_button_, kSmsButtonText);
        XEle_Enable(sms_button_, true);
    }
    XEle_Redraw(sms_button_);
    return 0;
}

void CUi_CodeDialog::StartSmsCountdown() {
    if (window_ == nullptr) return;
    XWnd_SetTimer(window_, kSmsCountdownTimer, kSmsCountdownPeriodMs);
    XEle_Enable(sms_button_, false);
    // The button is disabled before counting starts, so it cannot send a second request during the
    // countdown.
    countdown_ = kSmsCountdownSeconds;
}

// Kills the timer and resets the button at once, instead of waiting for the next tick.
void CUi_CodeDialog::StopSmsCountdown() {
    if (window_ == nullptr) return;
    XWnd_KillTimer(window_, kSmsCountdownTimer);
    countdown_ = 0;
    XBtn_SetText(sms_button_, kSmsButtonText);
    XEle_Enable(sms_button_, true);
    XEle_Redraw(sms_button_);
}

void CUi_CodeDialog::ShowVerificationPicture(const unsigned char* bytes, std::size_t size) {
    if (window_ == nullptr) return;
    // The old picture is released first, so null bytes, zero size or a failed load all leave the
    // shape with no image.
    ReleasePicture();
    if (bytes != nullptr && size > 0) {
        picture_ = XImage_LoadMemory(bytes, size);
        if (picture_ != nullptr) XImage_AddRef(picture_);
    }
    XShapePic_SetImage(picture_shape_, picture_);
    XEle_Redraw(picture_area_);
}

// Safe to call repeatedly; the second call finds picture_ null and does nothing.
void CUi_CodeDialog::ReleasePicture() {
    if (picture_ == nullptr) return;
    XImage_Release(picture_);
    picture_ = nullptr;
}

int CUi_CodeDialog::Ziruzod_OnEleMouseStay(HELE element, unsigned, POINT*, bool*) {
    if (element == picture_area_) {
        XEle_Show(change_hint_, true);
        XEle_Redraw(picture_area_);
    }
    return 0;
}

int CUi_CodeDialog::Ziruzod_OnEleMouseLeave(HELE element, unsigned, POINT*, bool*) {
    if (element == picture_area_) {
        XEle_Show(change_hint_, false);
        XEle_Redraw(picture_area_);
    }
    return 0;
}

// Releasing the mouse over the picture asks LoginProc for a new picture, tagged with this dialog's
// window code.
int CUi_CodeDialog::Ziruzod_OnEleMouseUp(HELE element, unsigned, POINT*, LPARAM, bool*) {
    if (element == picture_area_) {
        platform::ConsoleWrite("换一换\n");
        LoginProc::RequestVerifyPicture(WindowCode());
    }
    return 0;
}

// ---------------------------------------------------------------------------

int CUi_Register::WindowCode() const { return kRegisterWindow; }

void CUi_Register::Submit(const std::string& phone, const std::string& password,
                          const std::string& sms_code) {
    LoginProc::Register(phone, password, sms_code);
}

// Nothing is sent when a field was empty.
void CUi_Register::RequestSms(bool filled, const std::string& phone,
                              const std::string& picture_code) {
    // The countdown starts once the controller says the code went out.
    if (filled) LoginProc::RequestRegisterSms(phone, picture_code);
}

int CUi_Forget::WindowCode() const { return kResetWindow; }

void CUi_Forget::Submit(const std::string& phone, const std::string& password,
                        const std::string& sms_code) {
    // The picture code was used up by the SMS request.
    LoginProc::ResetPassword(phone, password, sms_code, "game");
}

void CUi_Forget::RequestSms(bool filled, const std::string& phone,
                            const std::string& picture_code) {
    // The final argument 1 is passed as it stands.
    if (filled) LoginProc::RequestResetSms(phone, picture_code, 1);
    // Counts down at once; the controller stops it when the request fails.
    StartSmsCountdown();
}

}  // namespace orvane
