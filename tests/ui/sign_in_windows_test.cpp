// The sign-in, registration and password reset windows offscreen, run by
// the main window against the stand-in service on loopback: what each
// button hands to the login controller, the controller's answers shown over
// the windows, the SMS countdown and the verification picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "account/login_proc.h"
#include "account/membership.h"
#include "app/client_core.h"
#include "client_ui_support.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "framework/single_instance.h"
#include "platform/process.h"
#include "service/service_request.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "ui/cui_login.h"
#include "ui/cui_main.h"
#include "ui/cui_register.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::InstantClock;
using test::Press;
using test::ProgramFolder;
using test::ScriptedStartup;
using test::TextOf;
using test::WhenUp;

constexpr const char* kPhone = "13800000001";
constexpr const char* kPassword = "test1234";
constexpr const char* kNewPhone = "13912345678";
constexpr int kNetworkWaitMs = 15000;

HELE Element(HWINDOW window, const char* id) {
    return reinterpret_cast<HELE>(XC_GetObjectByIDName(window, id));
}

// Sets the text straight into the edit instead of typing keys. The ASSERT_NE returns only from
// this helper. The fatal failure is still recorded, and the id is named in its message.
void Type(HWINDOW window, const char* id, const std::string& text) {
    HELE edit = Element(window, id);
    ASSERT_NE(edit, nullptr) << id;
    XRichEdit_SetText(edit, text);
}

// Delivers the button-click event straight to the element, with no mouse press. A check box's own
// toggling therefore never happens this way, which is why the remember-password test uses a real
// mouse click.
void Click(HWINDOW window, const char* id) {
    HELE button = Element(window, id);
    ASSERT_NE(button, nullptr) << id;
    XEle_SendEvent(button, XE_BNCLICK, 0, 0);
}

// Does no null check, so it is only used on ids the layout is expected to hold.
std::string ButtonText(HWINDOW window, const char* id) { return XBtn_GetText(Element(window, id)); }

// Answers every message box of the main window with Enter (Escape when
// asked), noting the texts.
class MessageAnswerer {
  public:
    // A repeating timer polls the main window's popup instead of hooking it, so boxes get answered
    // while a window's own modal run is in progress. A box still shown on the next tick would be
    // recorded twice, and the exact-vector expectations in the tests would catch that.
    explicit MessageAnswerer(CUi_Main& main_window, Qt::Key key = Qt::Key_Return) {
        // Captures the main window by reference, so the answerer must not outlive it. Each test
        // keeps the answerer as a local next to the fixture's main window.
        QObject::connect(&timer_, &QTimer::timeout, [this, &main_window, key] {
            HWINDOW box = main_window.popup().GetWindow();
            if (box == nullptr || !XWnd_IsShow(box)) return;
            // Records the text before pressing the key, so the text is kept even though the box is
            // being answered.
            messages.push_back(TextOf(box, "@ID_Text_PopupTextUp"));
            Press(box, key);
        });
        // Ticks every 10 ms, but only while the event loop runs, as during the windows' modal
        // runs.
        timer_.start(10);
    }
    // Texts are kept in the order their boxes appeared. The tests compare the whole vector, so
    // both count and order matter.
    std::vector<std::string> messages;

  private:
    // Destroyed with the answerer, which ends the polling when the owning scope ends.
    QTimer timer_;
};

class SignInWindowsTest : public ::testing::Test {
  protected:
    // Settings and session values are reset before the service is started and used. The
    // single-instance folder and the shell opener are redirected before the main window starts up.
    void SetUp() override {
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        std::string error;
        // StartStandInService yields null and fills the error on failure. The ASSERT then ends
        // SetUp, gtest skips the test body but still runs TearDown, which is why TearDown checks
        // service_ before stopping it.
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        // Wrapped in ASSERT_NO_FATAL_FAILURE so an assertion failing inside the helper also ends
        // SetUp here.
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        SetSingleInstanceFolderForTesting(folder_.path());
        // Targets are collected in opened_ instead of being handed to the desktop. Returning true
        // reports each one as opened.
        platform::SetShellOpenerForTesting([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
        main_.SetProgramFolder(folder_.path());
        main_.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
        // window_ serves as the parent for the dialogs run directly with DoModal.
        window_ = main_.GetWindow();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        StopExpiryWatch();
        // The sign-in worker and request threads read the service and the
        // settings: let them end first.
        for (int i = 0; i < 1000 && (ClientCore::Instance().login().signing_in() ||
                                     ServiceThreadsRunning() > 0);
             ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Windows are closed and their pending events processed before the test hooks below are
        // removed.
        xcgui_testing::CloseAllWindowsForTesting();
        xcgui_testing::ProcessEventsForTesting();
        // The hooks are restored so later tests see the normal opener and folder.
        platform::SetShellOpenerForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
        if (service_) service_->Stop();
        // Clearing again leaves no session or stored credentials behind for the next test.
        SessionValues::Instance().Clear();
        Settings::Instance().Reset();
    }

    // Builds a new control client on each call, bound to the service's base URL. It is used to
    // script answers with Scenario and to read the recorded requests.
    test::StandInControl Control() const { return test::StandInControl(service_->base_url()); }
    CUi_CodeDialog& RegisterWindow() {
        // The registration and reset windows are the same class; the layout they are opened with
        // is what tells them apart.
        return static_cast<CUi_CodeDialog&>(main_.register_window());
    }
    CUi_CodeDialog& ResetWindow() { return static_cast<CUi_CodeDialog&>(main_.reset_window()); }
    int SessionState() { return ClientCore::Instance().login().session_state(); }

    // Members are built in declaration order and destroyed in reverse, so ui_ outlives every other
    // member, the main window included.
    test::UiTest ui_;
    ProgramFolder folder_;
    ScriptedStartup services_;
    InstantClock clock_;
    std::unique_ptr<devservice::DevService> service_;
    // Declared after services_ and clock_, so both exist when their addresses are taken here and
    // are destroyed after the main window.
    CUi_Main main_{&services_, &clock_};
    HWINDOW window_ = nullptr;
    std::vector<std::string> opened_;
};

TEST_F(SignInWindowsTest, EnterSignsInAndTheControllerClosesTheWindow) {
    bool field_refilled = false;
    // The callback runs while the sign-in window is up, inside OpenLogin's modal run.
    WhenUp typing(main_.login_window(), [&](HWINDOW login) {
        Type(login, "@ID_Edit_LoginUserName", kPhone);
        Type(login, "@ID_Edit_LoginPassWord", kPassword);
        Press(login, Qt::Key_Return);
    });
    main_.OpenLogin();  // runs until the controller closes it

    EXPECT_EQ(main_.login_window().GetWindow(), nullptr);
    EXPECT_EQ(SessionState(), kSignedIn);
    EXPECT_EQ(Settings::Instance().username(), kPhone);
    EXPECT_EQ(Settings::Instance().password(), kPassword);
    EXPECT_EQ(TextOf(window_, "@ID_Text_AccountName"), kPhone);
    // Exactly one login request is recorded, so Enter started a single sign-in.
    const auto logins = Control().Requests("/api/account/login");
    ASSERT_EQ(logins.size(), 1u);

    // The next run is built anew and filled from the saved credentials.
    WhenUp look(main_.login_window(), [&](HWINDOW login) {
        // The flag is set only when both the name and the password match the saved values. Escape
        // then ends this second run.
        field_refilled = XRichEdit_GetText(Element(login, "@ID_Edit_LoginUserName")) == kPhone &&
                         XRichEdit_GetText(Element(login, "@ID_Edit_LoginPassWord")) == kPassword;
        Press(login, Qt::Key_Escape);
    });
    main_.OpenLogin();
    EXPECT_TRUE(field_refilled);
}

TEST_F(SignInWindowsTest, ARefusalShowsTheServiceTextOverTheOpenWindow) {
    // Enter answers the refusal box.
    MessageAnswerer answerer(main_);
    bool open_after_refusal = false;
    WhenUp typing(main_.login_window(), [&](HWINDOW login) {
        Type(login, "@ID_Edit_LoginUserName", kPhone);
        Type(login, "@ID_Edit_LoginPassWord", "wrong-one");
        Press(login, Qt::Key_Return);
        // The refusal arrives asynchronously from loopback, so the callback waits for the answerer
        // to record it before looking at the window.
        ASSERT_TRUE(test::WaitFor([&] { return !answerer.messages.empty(); }, kNetworkWaitMs));
        // The same handle, still shown, means the refusal neither closed nor rebuilt the sign-in
        // window.
        open_after_refusal = main_.login_window().GetWindow() == login && XWnd_IsShow(login);
        Press(login, Qt::Key_Escape);
    });
    main_.OpenLogin();
    // -1 is the result Escape gives, as the Escape test checks for every window.
    EXPECT_EQ(main_.login_window().GetModalResult(), -1);
    EXPECT_EQ(answerer.messages, (std::vector<std::string>{"账号或密码错误"}));
    EXPECT_TRUE(open_after_refusal);
    EXPECT_EQ(SessionState(), kSignInFailed);
    EXPECT_EQ(Settings::Instance().password(), "") << "a refused password is forgotten";
}

TEST_F(SignInWindowsTest, AnUnusableSignedElsewhereAnswerAsksAndNeverHangs) {
    // "-10001" whose "ret_data" is no list of terminals.
    Control().Scenario(std::string(R"({"paths": {"/api/account/login": {"fail": "refuse", "ret": 1,
        "code": "-10001", "msg": "账号已在其他设备登录"}}})"));
    // Declining this question must not send a request to sign the other terminal off, which the
    // last expectation checks.
    MessageAnswerer answerer(main_, Qt::Key_Escape);  // "取消"-like: no sign-off
    bool open_after_question = false;
    WhenUp typing(main_.login_window(), [&](HWINDOW login) {
        Type(login, "@ID_Edit_LoginUserName", kPhone);
        Type(login, "@ID_Edit_LoginPassWord", kPassword);
        Click(login, "@ID_Btn_Login");
        ASSERT_TRUE(test::WaitFor([&] { return !answerer.messages.empty(); }, kNetworkWaitMs));
        open_after_question = main_.login_window().GetWindow() == login;
        // Uses the close button instead of Escape, so that path also ends the modal run.
        Click(login, "@ID_Btn_LoginClose");
    });
    main_.OpenLogin();
    EXPECT_EQ(answerer.messages, (std::vector<std::string>{"账号已在其他设备登录"}));
    EXPECT_TRUE(open_after_question);
    EXPECT_EQ(SessionState(), kSignInFailed);
    EXPECT_TRUE(Control().Requests("/api/account/reject_terminal").empty());
}

TEST_F(SignInWindowsTest, RememberCheckBoxFollowsTheSettingAndStoresItsState) {
    // Set before OpenLogin because the window fills its fields and check box from these settings
    // when it is built.
    Settings::Instance().set_save_password(true);
    Settings::Instance().set_username("player@example.com");
    Settings::Instance().set_password("play2024");
    bool checked_at_start = false;
    std::string name_shown;
    WhenUp look(main_.login_window(), [&](HWINDOW login) {
        HELE check = Element(login, "@ID_Cek_RememberPass");
        checked_at_start = XBtn_IsCheck(check);
        name_shown = XRichEdit_GetText(Element(login, "@ID_Edit_LoginUserName"));
        // A real click toggles the box before the handler reads it.
        QTest::mouseClick(test::WidgetOf(reinterpret_cast<HXCGUI>(check)), Qt::LeftButton);
        Press(login, Qt::Key_Escape);
    });
    main_.OpenLogin();
    EXPECT_TRUE(checked_at_start);
    EXPECT_EQ(name_shown, "player@example.com");
    // The box starts checked and one real click unchecks it. The setting keeps the new state even
    // though the run ends with Escape.
    EXPECT_FALSE(Settings::Instance().save_password());
}

TEST_F(SignInWindowsTest, ForgotLinkEndsTheLoginWithOneAndRunsTheResetWindow) {
    std::string title, submit, agreement;
    // The forgot link ends the sign-in run. OpenLogin itself then opens the reset window, with no
    // further call from the test.
    WhenUp forgot(main_.login_window(), [&](HWINDOW login) { Click(login, "@ID_Btn_ForgetPass"); });
    WhenUp reset(main_.reset_window(), [&](HWINDOW window) {
        title = TextOf(window, "@ID_Text_Register_TopText");
        submit = ButtonText(window, "@ID_Btn_Register");
        agreement = ButtonText(window, "@ID_Btn_RegisterProtocol");
        Press(window, Qt::Key_Escape);
    });
    main_.OpenLogin();
    EXPECT_EQ(main_.login_window().GetModalResult(), kLoginForgotPassword);
    // The reset window is ended with Escape, so its result is -1.
    EXPECT_EQ(main_.reset_window().GetModalResult(), -1);
    EXPECT_EQ(title, "忘记密码");
    EXPECT_EQ(submit, "修改密码");
    EXPECT_EQ(agreement, "<<orvane网游加速器用户协议>>");
}

TEST_F(SignInWindowsTest, EscapeEndsEachWindowWithMinusOne) {
    struct Case {
        CModal_Dialog* dialog;
        const char* layout;
    };
    // Each window is run directly with DoModal and its layout, parented to the main window,
    // bypassing the main window's Open methods.
    const Case cases[] = {{&main_.login_window(), kLoginLayout},
                          {&main_.register_window(), kRegisterLayout},
                          {&main_.reset_window(), kForgetLayout}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        WhenUp escape(*c.dialog, [](HWINDOW window) { Press(window, Qt::Key_Escape); });
        // The program folder is set on each dialog, as SetUp does for the main window.
        c.dialog->SetProgramFolder(folder_.path());
        EXPECT_EQ(c.dialog->DoModal(c.layout, window_, 0), -1);
        // A null handle after the run shows that the closed window was released.
        EXPECT_EQ(c.dialog->GetWindow(), nullptr);
    }
}

TEST_F(SignInWindowsTest, EmptyFieldsAreRefusedWithTheirMessages) {
    struct Case {
        bool reset_window;
        const char* button;
        const char* message;
        int countdown;  // what the SMS countdown is afterwards
    };
    const Case cases[] = {
        {false, "@ID_Btn_Register", "手机号、密码或者短信验证码不可以为空", 0},
        {false, "@ID_Btn_GetShortMsg", "手机号密码或图片验证码不可以为空", 0},
        {true, "@ID_Btn_Register", "手机号、密码或者短信验证码不可以为空", 0},
        // The reset window counts down in every case.
        {true, "@ID_Btn_GetShortMsg", "手机号密码或图片验证码不可以为空", kSmsCountdownSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.reset_window ? " reset" : " register"));
        CUi_CodeDialog& dialog = c.reset_window ? ResetWindow() : RegisterWindow();
        // A new answerer for each case keeps only that case's box. The previous answerer,
        // destroyed at the end of its iteration, stops polling.
        MessageAnswerer answerer(main_);
        // Both values start opposite to any accepted outcome, so a callback that never ran fails
        // both expectations.
        int countdown = -1;
        bool sms_enabled = true;
        WhenUp press(dialog, [&](HWINDOW window) {
            // Mobile number only: every check needs more.
            Type(window, "@ID_Edit_RegisterUserName", kNewPhone);
            Click(window, c.button);
            // Read right after the click, since the empty-field check happens before any request.
            // Example: reset with the SMS button gives kSmsCountdownSeconds, while register gives
            // 0.
            countdown = dialog.countdown();
            sms_enabled = XEle_IsEnabled(Element(window, "@ID_Btn_GetShortMsg"));
            Press(window, Qt::Key_Escape);
        });
        if (c.reset_window) {
            main_.OpenReset();
        } else {
            main_.OpenRegister();
        }
        EXPECT_EQ(answerer.messages, (std::vector<std::string>{c.message}));
        EXPECT_EQ(countdown, c.countdown);
        // The SMS button is disabled exactly while a countdown is running.
        EXPECT_EQ(sms_enabled, c.countdown == 0);
    }
    // No request of any kind reaches the service, so all four refusals were decided inside the
    // client.
    EXPECT_TRUE(Control().Requests("/api/account/get_code").empty());
    EXPECT_TRUE(Control().Requests("/api/account/reg").empty());
    EXPECT_TRUE(Control().Requests("/api/account/reset_pass").empty());
}

TEST_F(SignInWindowsTest, RegistrationShowsTheServiceRefusalsAndCountsDownOnceSent) {
    Control().Scenario(std::string(R"({"verify_code": "ab12", "sms_code": "135790"})"));
    MessageAnswerer answerer(main_);
    int countdown_after_refusal = -1, countdown_after_send = -1;
    bool open_after_wrong_code = false;
    WhenUp steps(RegisterWindow(), [&](HWINDOW window) {
        // A picture first: its code is what the SMS request needs.
        XEle_SendEvent(Element(window, "@ID_Ele_VerifyContent"), XE_LBUTTONUP, 0, 0);
        ASSERT_TRUE(test::WaitFor([&] { return RegisterWindow().has_picture(); }, kNetworkWaitMs));

        // A number that has an account: refused, no countdown.
        Type(window, "@ID_Edit_RegisterUserName", kPhone);
        Type(window, "@ID_Edit_RegisterPassWord", "newpass1");
        Type(window, "@ID_Edit_RegisterVerify", "ab12");
        Click(window, "@ID_Btn_GetShortMsg");
        // The refusal comes as a message box, so the wait is for the first recorded text.
        ASSERT_TRUE(test::WaitFor([&] { return answerer.messages.size() == 1; }, kNetworkWaitMs));
        // A refused SMS leaves the countdown at 0, unlike the reset window's empty-field case.
        countdown_after_refusal = RegisterWindow().countdown();

        // A new number: the code goes out and the countdown starts.
        Type(window, "@ID_Edit_RegisterUserName", kNewPhone);
        Click(window, "@ID_Btn_GetShortMsg");
        // A successful send shows no box, so the wait is on the countdown. The message count is
        // still 1 until the wrong code below makes it 2.
        ASSERT_TRUE(
            test::WaitFor([&] { return RegisterWindow().countdown() > 0; }, kNetworkWaitMs));
        countdown_after_send = RegisterWindow().countdown();

        // A wrong SMS code: the service's text, the window stays.
        Type(window, "@ID_Edit_RegisterShortMsg", "000000");
        Click(window, "@ID_Btn_Register");
        ASSERT_TRUE(test::WaitFor([&] { return answerer.messages.size() == 2; }, kNetworkWaitMs));
        open_after_wrong_code = RegisterWindow().GetWindow() == window;
        Press(window, Qt::Key_Escape);
    });
    main_.OpenRegister();
    EXPECT_EQ(answerer.messages, (std::vector<std::string>{"该手机号已注册", "短信验证码错误"}));
    EXPECT_EQ(countdown_after_refusal, 0);
    EXPECT_EQ(countdown_after_send, kSmsCountdownSeconds);
    EXPECT_TRUE(open_after_wrong_code);

    // Two get_code requests are recorded, the refused one and the sent one; index 1 is the one
    // that went out for the new number.
    const auto sms = Control().Requests("/api/account/get_code");
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_EQ(sms[1]["params"]["account"].asString(), kNewPhone);
    EXPECT_EQ(sms[1]["params"]["verify"].asString(), "ab12");
    EXPECT_EQ(sms[1]["params"]["type"].asString(), "reg");
    const auto reg = Control().Requests("/api/account/reg");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["params"]["username"].asString(), kNewPhone);
    // The log hides passwords; the controller keeps the one sent for the
    // sign-in that follows a registration.
    EXPECT_EQ(Settings::Instance().password(), "newpass1");
    EXPECT_EQ(reg[0]["params"]["code"].asString(), "000000");
}

TEST_F(SignInWindowsTest, TheCountdownTicksDownToZeroThenGivesTheButtonBack) {
    std::vector<std::string> texts;
    bool enabled_at_zero = true, enabled_after = false;
    bool stop_restored = false;
    WhenUp run(RegisterWindow(), [&](HWINDOW window) {
        HELE sms = Element(window, "@ID_Btn_GetShortMsg");
        // Started through the main window's slot, and the button is disabled at once.
        main_.StartRegisterSmsCountdown();
        EXPECT_FALSE(XEle_IsEnabled(sms));
        // The timer handler is driven by hand, once per tick. Example: the front text is "59s" and
        // index kSmsCountdownSeconds-1 is "0s", so the count drops by one per tick from
        // kSmsCountdownSeconds, which must be 60.
        for (int tick = 1; tick <= kSmsCountdownSeconds; ++tick) {
            RegisterWindow().Ziruzod_OnTimer(kSmsCountdownTimer, nullptr);
            texts.push_back(XBtn_GetText(sms));
        }
        // Reaching "0s" alone does not give the button back.
        enabled_at_zero = XEle_IsEnabled(sms);
        // One tick past zero restores the label and enables the button, which makes
        // kSmsCountdownSeconds + 1 texts in all.
        RegisterWindow().Ziruzod_OnTimer(kSmsCountdownTimer, nullptr);
        texts.push_back(XBtn_GetText(sms));
        enabled_after = XEle_IsEnabled(sms);
        Press(window, Qt::Key_Escape);
    });
    main_.OpenRegister();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kSmsCountdownSeconds + 1));
    EXPECT_EQ(texts.front(), "59s");
    EXPECT_EQ(texts[kSmsCountdownSeconds - 1], "0s");
    EXPECT_EQ(texts.back(), "获取短信验证码");
    EXPECT_FALSE(enabled_at_zero);
    EXPECT_TRUE(enabled_after);

    // The reset window's countdown is ended by the controller's slot.
    WhenUp stop(ResetWindow(), [&](HWINDOW window) {
        HELE sms = Element(window, "@ID_Btn_GetShortMsg");
        ResetWindow().StartSmsCountdown();
        ResetWindow().Ziruzod_OnTimer(kSmsCountdownTimer, nullptr);
        // The main window's slot ends a countdown already one tick in. All three checks must hold:
        // enabled, label restored and countdown 0.
        main_.StopResetSmsCountdown(1);
        stop_restored = XEle_IsEnabled(sms) && XBtn_GetText(sms) == "获取短信验证码" &&
                        ResetWindow().countdown() == 0;
        Press(window, Qt::Key_Escape);
    });
    main_.OpenReset();
    EXPECT_TRUE(stop_restored);
}

TEST_F(SignInWindowsTest, ThePictureArrivesForItsWindowAndBadBytesShowNone) {
    bool hint_on_hover = false, hint_after_leave = true;
    bool picture = false, after_bad_bytes = true, reset_untouched = true;
    WhenUp steps(ResetWindow(), [&](HWINDOW window) {
        HELE area = Element(window, "@ID_Ele_VerifyContent");
        HELE hint = Element(window, "@ID_Btn_ChangePic");
        // Hovering over the picture area shows the change hint, and leaving hides it again.
        XEle_SendEvent(area, XE_MOUSESTAY, 0, 0);
        hint_on_hover = XEle_IsShow(hint);
        XEle_SendEvent(area, XE_MOUSELEAVE, 0, 0);
        hint_after_leave = XEle_IsShow(hint);

        // This click is the only picture request of the test, which is why exactly one verify
        // request is expected at the end.
        XEle_SendEvent(area, XE_LBUTTONUP, 0, 0);
        picture = test::WaitFor([&] { return ResetWindow().has_picture(); }, kNetworkWaitMs);
        // Meant for the registration window, which is closed.
        const auto png = test::FramedPng(20, 2);
        // Addressed to the registration window, which is closed, so nothing is shown there and the
        // reset window keeps its picture.
        main_.ShowVerificationPicture(png.data(), png.size(), kRegisterWindow);
        reset_untouched = !RegisterWindow().has_picture() && ResetWindow().has_picture();
        // These bytes are no PNG. Afterwards the reset window shows no picture, so bad bytes clear
        // the earlier one rather than keep it.
        const unsigned char junk[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
        main_.ShowVerificationPicture(junk, sizeof(junk), kResetWindow);
        after_bad_bytes = ResetWindow().has_picture();
        Press(window, Qt::Key_Escape);
    });
    main_.OpenReset();
    EXPECT_TRUE(hint_on_hover);
    EXPECT_FALSE(hint_after_leave);
    EXPECT_TRUE(picture);
    EXPECT_TRUE(reset_untouched);
    EXPECT_FALSE(after_bad_bytes);
    EXPECT_EQ(Control().Requests("/api/account/verify").size(), 1u);
}

TEST_F(SignInWindowsTest, ClosingSlotsCloseOnlyWhatIsOpen) {
    // Nothing open: nothing happens.
    main_.CloseSignInWindow();
    main_.CloseRegisterWindow();
    main_.CloseResetWindow();
    main_.StopResetSmsCountdown(1);
    main_.StartRegisterSmsCountdown();
    // With the registration window closed, starting its countdown leaves the count at 0.
    EXPECT_EQ(RegisterWindow().countdown(), 0);

    struct Case {
        CModal_Dialog* dialog;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {&main_.login_window(), [&] { main_.OpenLogin(); }, [&] { main_.CloseSignInWindow(); }},
        {&main_.register_window(), [&] { main_.OpenRegister(); },
         [&] { main_.CloseRegisterWindow(); }},
        {&main_.reset_window(), [&] { main_.OpenReset(); }, [&] { main_.CloseResetWindow(); }},
    };
    for (const Case& c : cases) {
        // The close slot is called from inside the open window's run. The Open call must then
        // return and leave a null handle.
        WhenUp close(*c.dialog, [&](HWINDOW) { c.close(); });
        c.open();
        EXPECT_EQ(c.dialog->GetWindow(), nullptr);
    }
}

TEST_F(SignInWindowsTest, TheAgreementLinkOpensOnlyAWebAddress) {
    // The first half only means something if the configured agreement address is a web address.
    const std::string agreement = Settings::Instance().client_configuration().register_agreement;
    ASSERT_TRUE(IsWebAddress(agreement)) << agreement;
    WhenUp open(RegisterWindow(), [&](HWINDOW window) {
        Click(window, "@ID_Btn_RegisterProtocol");
        Press(window, Qt::Key_Escape);
    });
    main_.OpenRegister();
    // Exactly one target is recorded, the address unchanged.
    EXPECT_EQ(opened_, (std::vector<std::string>{agreement}));

    // Anything else from the service is not handed to the desktop.
    ClientConfiguration configuration = Settings::Instance().client_configuration();
    // A path is not a web address. Both windows read this one setting, so the reset window's link
    // must open nothing and the count stays at one.
    configuration.register_agreement = "/usr/bin/xterm";
    Settings::Instance().set_client_configuration(configuration);
    WhenUp refuse(ResetWindow(), [&](HWINDOW window) {
        Click(window, "@ID_Btn_RegisterProtocol");
        Press(window, Qt::Key_Escape);
    });
    main_.OpenReset();
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(SignInWindowsTest, EveryPressableOrTypableElementIsOnTheAccessibilityBus) {
    const std::vector<const char*> login_ids = {"@ID_Btn_LoginClose",     "@ID_Btn_ForgetPass",
                                                "@ID_Btn_Login",          "@ID_Cek_RememberPass",
                                                "@ID_Edit_LoginUserName", "@ID_Edit_LoginPassWord"};
    // One list serves both the registration and reset windows, since both are the same class.
    const std::vector<const char*> code_ids = {
        "@ID_Text_Register_TopText", "@ID_Btn_RegisterClose",    "@ID_Btn_Register",
        "@ID_Text_RegisterAgree",    "@ID_Btn_RegisterProtocol", "@ID_Edit_RegisterUserName",
        "@ID_Edit_RegisterPassWord", "@ID_Edit_RegisterVerify",  "@ID_Edit_RegisterShortMsg",
        "@ID_Ele_VerifyContent",     "@ID_Btn_ChangePic",        "@ID_Btn_GetShortMsg"};
    struct Case {
        CModal_Dialog* dialog;
        std::function<void()> open;
        const std::vector<const char*>* ids;
    };
    const Case cases[] = {{&main_.login_window(), [&] { main_.OpenLogin(); }, &login_ids},
                          {&main_.register_window(), [&] { main_.OpenRegister(); }, &code_ids},
                          {&main_.reset_window(), [&] { main_.OpenReset(); }, &code_ids}};
    for (const Case& c : cases) {
        WhenUp walk(*c.dialog, [&](HWINDOW window) {
            for (const char* id : *c.ids) {
                SCOPED_TRACE(id);
                HXCGUI object = XC_GetObjectByIDName(window, id);
                ASSERT_NE(object, nullptr);
                // Every element needs a non-empty accessible name, and its description must equal
                // its ID name.
                EXPECT_FALSE(XC_GetAccessibleName(object).empty());
                EXPECT_EQ(XC_GetAccessibleDescription(object), id);
            }
            Press(window, Qt::Key_Escape);
        });
        c.open();
    }
}

// The windows as a user sees them: the dark skin with the orange button,
// written for a look when ORVANE_SCREENSHOT_DIR is set.
TEST_F(SignInWindowsTest, TheWindowsDrawTheDarkSkin) {
    // May be null or empty, and then no files are written.
    const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
    struct Case {
        CModal_Dialog* dialog;
        std::function<void()> open;
        std::function<void(HWINDOW)> fill;
        const char* submit;
        const char* file;
    };
    // Each case fills its window into a typical state and names the submit button whose colour is
    // checked.
    const Case cases[] = {
        {&main_.login_window(), [&] { main_.OpenLogin(); },
         [](HWINDOW window) {
             Type(window, "@ID_Edit_LoginUserName", kPhone);
             // The field's own editor: a single line.
             auto* line = qobject_cast<QLineEdit*>(
                 test::WidgetOf(XC_GetObjectByIDName(window, "@ID_Edit_LoginUserName")));
             ASSERT_NE(line, nullptr);
             line->setFocus();
             line->end(false);
             // Checks that the editor's height equals kFieldRowHeight.
             EXPECT_EQ(line->height(), kFieldRowHeight);
         },
         "@ID_Btn_Login", "sign_in.png"},
        {&main_.register_window(), [&] { main_.OpenRegister(); },
         [&](HWINDOW window) {
             Type(window, "@ID_Edit_RegisterUserName", kNewPhone);
             Type(window, "@ID_Edit_RegisterPassWord", "newpass1");
             // One manual tick, so the SMS button shows a countdown label in the picture.
             main_.StartRegisterSmsCountdown();
             RegisterWindow().Ziruzod_OnTimer(kSmsCountdownTimer, nullptr);
         },
         "@ID_Btn_Register", "register.png"},
        {&main_.reset_window(), [&] { main_.OpenReset(); },
         [&](HWINDOW window) {
             Type(window, "@ID_Edit_RegisterUserName", kPhone);
             // A verification picture is requested first, so the grab includes it.
             XEle_SendEvent(Element(window, "@ID_Ele_VerifyContent"), XE_LBUTTONUP, 0, 0);
             ASSERT_TRUE(
                 test::WaitFor([&] { return ResetWindow().has_picture(); }, kNetworkWaitMs));
         },
         "@ID_Btn_Register", "password_reset.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WhenUp shoot(*c.dialog, [&](HWINDOW window) {
            c.fill(window);
            // Pending layout and paint events are run before the window is grabbed.
            xcgui_testing::ProcessEventsForTesting(50);
            QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window));
            ASSERT_NE(widget, nullptr);
            QImage image = widget->grab().toImage();
            if (c.dialog == &main_.login_window()) {
                // The focused field's caret is orange, its text white. An
                // offscreen window is activated through a queued platform
                // event that another window may overtake: make this one the
                // active window (again, should another take it) and give the
                // field the focus before each look.
                QWidget* edit =
                    test::WidgetOf(XC_GetObjectByIDName(window, "@ID_Edit_LoginUserName"));
                ASSERT_NE(edit, nullptr);
                auto focus_field = [&] {
                    if (QApplication::activeWindow() != widget->window()) {
                        QApplication::setActiveWindow(widget->window());
                    }
                    // The field's editor (the field itself, or inside it).
                    QList<QWidget*> editors = edit->findChildren<QWidget*>();
                    // Prepending puts the field itself first, ahead of its children.
                    editors.prepend(edit);
                    for (QWidget* inner : editors) {
                        auto* line = qobject_cast<QLineEdit*>(inner);
                        if (line == nullptr) continue;
                        if (!line->hasFocus()) line->setFocus(Qt::OtherFocusReason);
                        // Gaining the focus selects the field's text (the
                        // caret hides under a selection): the user's click
                        // at the end, as in the look wanted.
                        if (line->hasSelectedText()) line->end(false);
                    }
                };
                // The field's rectangle in window coordinates, which has_orange scans pixel by
                // pixel.
                const QRect area(edit->mapTo(widget, QPoint(0, 0)), edit->size());
                auto has_orange = [&] {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        for (int y = area.top(); y <= area.bottom(); ++y) {
                            // Requires an exact colour match, not a range.
                            if (image.pixelColor(x, y) == QColor(0xFF, 0x9C, 0x0E)) return true;
                        }
                    }
                    return false;
                };
                // Focusing, grabbing and scanning repeat until the orange caret shows up or the
                // wait runs out, since activation can be overtaken.
                EXPECT_TRUE(test::WaitFor(
                    [&] {
                        focus_field();
                        image = widget->grab().toImage();
                        return has_orange();
                    },
                    kNetworkWaitMs));
            }
            // A pixel six in from the left and bottom edges must have red and green below 0x30 to
            // count as dark. Blue is not checked.
            const QColor background = image.pixelColor(6, image.height() - 6);
            EXPECT_LT(background.red(), 0x30);
            EXPECT_LT(background.green(), 0x30);
            QWidget* submit = test::WidgetOf(XC_GetObjectByIDName(window, c.submit));
            ASSERT_NE(submit, nullptr);
            // Six pixels into the submit button at half its height stays clear of the button's
            // edge. The colour must be the exact orange.
            const QPoint inside = submit->mapTo(widget, QPoint(6, submit->height() / 2));
            EXPECT_EQ(image.pixelColor(inside), QColor(0xFF, 0x9C, 0x0E));
            // A file is written only when the variable is set and non-empty, and a failed save
            // fails the test.
            if (folder != nullptr && *folder) {
                EXPECT_TRUE(image.save(QString::fromStdString(std::string(folder) + "/" + c.file)));
            }
            // Escape ends each run, so the case's open call returns.
            Press(window, Qt::Key_Escape);
        });
        c.open();
    }
}

}  // namespace
}  // namespace orvane
