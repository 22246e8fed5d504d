// The registration and password reset windows: mobile number, password,
// picture code and SMS code, with the picture and the SMS countdown the
// login controller drives. Both share one layout's element IDs.
#pragma once

#include <cstddef>
#include <string>

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kRegisterLayout = "orvane\\ui_register.xml";
inline constexpr const char* kForgetLayout = "orvane\\ui_forget.xml";

// Window timer of the SMS countdown, and where it starts.
inline constexpr unsigned kSmsCountdownTimer = 1;
inline constexpr unsigned kSmsCountdownPeriodMs = 1000;
inline constexpr int kSmsCountdownSeconds = 60;

// What the two code windows share.
class CUi_CodeDialog : public CModal_Dialog {
  public:
    ~CUi_CodeDialog() override;

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;
    int Ziruzod_OnEleMouseStay(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnEleMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnEleMouseUp(HELE element, unsigned flags, POINT* point, LPARAM lparam,
                             bool* handled) override;

    // Disables the SMS button and counts down from 60 once a second.
    void StartSmsCountdown();
    // Ends the countdown and gives the SMS button back.
    void StopSmsCountdown();
    // Shows the picture the bytes hold; bytes that are no picture leave the
    // area empty. Nothing while the window is closed.
    void ShowVerificationPicture(const unsigned char* bytes, std::size_t size);

    int countdown() const { return countdown_; }
    bool has_picture() const { return picture_ != nullptr; }

  protected:
    // 1111 registration, 2222 password reset.
    virtual int WindowCode() const = 0;
    virtual const char* SubmitText() const = 0;
    virtual const char* AgreementText() const = 0;
    // The title: null keeps the layout's.
    virtual const char* TitleText() const { return nullptr; }
    // Fields checked; hands them to the controller.
    virtual void Submit(const std::string& phone, const std::string& password,
                        const std::string& sms_code) = 0;
    // Called whether or not the fields were filled; filled says which.
    virtual void RequestSms(bool filled, const std::string& phone,
                            const std::string& picture_code) = 0;

    HELE sms_button_ = nullptr;

  private:
    void OpenAgreement();
    void ReleasePicture();

    HELE close_button_ = nullptr;
    HELE submit_button_ = nullptr;
    HELE agreement_button_ = nullptr;
    HELE phone_edit_ = nullptr;
    HELE password_edit_ = nullptr;
    HELE picture_edit_ = nullptr;
    HELE sms_edit_ = nullptr;
    HELE picture_area_ = nullptr;
    HXCGUI picture_shape_ = nullptr;
    HELE change_hint_ = nullptr;
    int countdown_ = 0;
    HIMAGE picture_ = nullptr;
};

class CUi_Register : public CUi_CodeDialog {
  protected:
    int WindowCode() const override;
    const char* SubmitText() const override { return "注册"; }
    const char* AgreementText() const override { return "<<orvane游戏加速器用户协议>>"; }
    void Submit(const std::string& phone, const std::string& password,
                const std::string& sms_code) override;
    void RequestSms(bool filled, const std::string& phone,
                    const std::string& picture_code) override;
};

class CUi_Forget : public CUi_CodeDialog {
  protected:
    int WindowCode() const override;
    const char* SubmitText() const override { return "修改密码"; }
    const char* AgreementText() const override { return "<<orvane网游加速器用户协议>>"; }
    const char* TitleText() const override { return "忘记密码"; }
    void Submit(const std::string& phone, const std::string& password,
                const std::string& sms_code) override;
    void RequestSms(bool filled, const std::string& phone,
                    const std::string& picture_code) override;
};

}  // namespace orvane
