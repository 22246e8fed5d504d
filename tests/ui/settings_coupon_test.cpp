// The settings and coupon windows over the main window, offscreen: choices
// written at once and shown again, the close button following them, and
// coupons exchanged against the stand-in service on loopback.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/client_core.h"
#include "client_ui_support.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "framework/fonts.h"
#include "framework/single_instance.h"
#include "framework/xcgui/xcgui_menu_testing.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"
#include "service/service_request.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"
#include "ui/cui_set.h"
#include "ui/cui_ticket.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::InstantClock;
using test::ProgramFolder;
using test::ScriptedStartup;
using test::TextOf;

// Requests and answers cross threads: wait for the outcome, not the clock.
constexpr int kAnswerMs = 20000;

// Returns whatever the id lookup gives, cast to an element handle, so it can be null; ClickWith
// asserts on that, while other callers pass it straight on.
HELE Element(HWINDOW window, const char* id) {
    return reinterpret_cast<HELE>(XC_GetObjectByIDName(window, id));
}

// A mouse click as the user makes it: a radio button checks itself, then
// the click handlers run.
void ClickWith(HWINDOW window, const char* id) {
    // The ASSERTs only leave this void helper; the rest of the calling script keeps running after
    // a missing element, with the id in the failure message.
    HELE button = Element(window, id);
    ASSERT_NE(button, nullptr) << id;
    QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(button));
    ASSERT_NE(widget, nullptr) << id;
    // The click goes through Qt's test mouse on the backing widget rather than calling a handler,
    // so the radio's own checking and the registered click handlers run in the order a real click
    // gives them.
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Gives the QLineEdit behind an edit element: the widget itself when it is one, else its first
// QLineEdit child, else null; null too when the element has no widget.
QLineEdit* LineEditOf(HWINDOW window, const char* id) {
    QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(Element(window, id)));
    if (widget == nullptr) return nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line;
    return widget->findChild<QLineEdit*>();
}

// The parse result is ignored: on empty or broken text the value stays null, and a key looked up
// on it reads as null, whose asBool is false, so a missing file reads as every setting off.
Json::Value ParseFile(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Only writes when ORVANE_SCREENSHOT_DIR is set and not empty; the grabbed widget is saved under
// that folder with the given name, the format chosen from its suffix.
void SaveScreenshot(HWINDOW window, const char* name) {
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name)));
}

// Answers every message box of the main window with Escape while it lives,
// noting each message and whether the coupon window was still open then.
class PopupAnswerer {
  public:
    explicit PopupAnswerer(CUi_Main& main_window) {
        // Polls every 10 ms on the Qt event loop, so it also fires inside the modal loops the
        // tests run; the lambda holds main_window by reference, so the answerer must not outlive
        // it.
        QObject::connect(&timer_, &QTimer::timeout, [this, &main_window] {
            HWINDOW box = main_window.popup().GetWindow();
            if (box == nullptr || !XWnd_IsShow(box)) return;
            // A new box may reuse the handle of the one before: mark the widget.
            QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(box));
            // Between pressing Escape and the box hiding, later ticks still see it shown; the
            // property keeps one box from being recorded twice.
            if (widget == nullptr || widget->property("answered").toBool()) return;
            widget->setProperty("answered", true);
            messages.push_back(TextOf(box, "@ID_Text_PopupTextUp"));
            // Pushed together with the message, so index i of coupon_open belongs to message i.
            coupon_open.push_back(main_window.coupon_window().GetWindow() != nullptr);
            test::Press(box, Qt::Key_Escape);
        });
        timer_.start(10);
    }

    // Filled by the timer in the order boxes appear; tests wait on its size to pair each click
    // with its own box.
    std::vector<std::string> messages;
    std::vector<bool> coupon_open;

  private:
    QTimer timer_;
};

class SettingsCouponTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points the single-instance files and the autostart entries into the test's own folder,
        // and replaces the shell opener with one that reports success without opening anything.
        GetAppState().client_version = "8.0.0";
        SetSingleInstanceFolderForTesting(folder_.path());
        autostart_dir_ = folder_.path() + "/autostart";
        setenv("ORVANE_AUTOSTART_DIR", autostart_dir_.c_str(), 1);
        platform::SetShellOpenerForTesting([](const std::string&) { return true; });
    }
    void TearDown() override {
        // Closing every window and then processing events lets pending closes finish before the
        // next test; the three settings are reset because the Settings instance outlives each
        // test.
        xcgui_testing::CloseAllWindowsForTesting();
        xcgui_testing::ProcessEventsForTesting();
        xcgui_testing::PretendTrayHostForTesting(false);
        platform::SetShellOpenerForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
        unsetenv("ORVANE_AUTOSTART_DIR");
        Settings& settings = Settings::Instance();
        settings.set_autostart(false);
        settings.set_exit_direct(false);
        settings.set_autostart_game(false);
    }

    void Start() {
        // The program folder is set before Startup so the main window reads and writes its files
        // in folder_; callers in SetUp wrap this in ASSERT_NO_FATAL_FAILURE, since an ASSERT here
        // only returns from Start.
        main_.SetProgramFolder(folder_.path());
        main_.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
        window_ = main_.GetWindow();
        ASSERT_NE(window_, nullptr);
    }

    // Opens a modal window with open() and runs script on it from inside
    // its loop once it is up; returns the modal result.
    int RunModal(CModal_Dialog& dialog, const std::function<void()>& open,
                 const std::function<void(HWINDOW)>& script) {
        // open() runs the window's modal loop and returns only once it closes, so the script is
        // queued beforehand and runs from inside that loop; if the window never shows within
        // kAnswerMs, ran stays false and the expectation below reports it.
        bool ran = false;
        test::RunLater(0, [&] {
            if (!test::WaitFor(
                    [&] {
                        return dialog.GetWindow() != nullptr && XWnd_IsShow(dialog.GetWindow());
                    },
                    kAnswerMs)) {
                return;
            }
            ran = true;
            script(dialog.GetWindow());
            // A script that failed halfway leaves nothing open.
            if (dialog.GetWindow() != nullptr) dialog.Close(0);
        });
        open();
        EXPECT_TRUE(ran) << "the window did not come up";
        // The close button and Escape both end up as -1 in the tests below.
        return dialog.GetModalResult();
    }
    int RunSettings(const std::function<void(HWINDOW)>& script) {
        return RunModal(
            main_.settings_window(), [this] { main_.OpenSettings(); }, script);
    }

    // Read from disk on every call, so checks see what was written, not what Settings holds in
    // memory.
    Json::Value SettingsFile() const { return ParseFile(folder_.Read(kSettingsFileName)); }
    std::string AutostartEntry() const { return autostart_dir_ + "/VERIdidari.desktop"; }

    // Members are built in declaration order, so services_ and clock_ exist before main_ takes
    // their addresses, and main_ is destroyed first.
    test::UiTest ui_;
    ProgramFolder folder_;
    std::string autostart_dir_;
    ScriptedStartup services_;
    InstantClock clock_;
    CUi_Main main_{&services_, &clock_};
    HWINDOW window_ = nullptr;
};

// ---------------------------------------------------------------------------
// Settings window

struct Pair {
    const char* on;   // radio of the setting on
    const char* off;  // radio of the setting off
    const char* key;  // its key in the settings file
};
// Each setting's pair of radios and its key in the settings file; the tests loop over all three.
const Pair kPairs[] = {
    {"@ID_Rad_Set_Start", "@ID_Rad_Set_UnStart", "autostart"},
    {"@ID_Rad_Set_CloseMain", "@ID_Rad_Set_HideTray", "exitdirect"},
    {"@ID_Rad_Set_AutoStartGame", "@ID_Rad_Set_ManualStartGame", "autostartgame"},
};

// Checks all three settings in one state: the on radio checked and the off radio unchecked, or the
// reverse; SCOPED_TRACE names the key that fails.
void ExpectChoices(HWINDOW window, bool on) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.key);
        EXPECT_EQ(XBtn_IsCheck(Element(window, pair.on)), on);
        EXPECT_EQ(XBtn_IsCheck(Element(window, pair.off)), !on);
    }
}

TEST_F(SettingsCouponTest, SettingsWindowShowsItsTexts) {
    Start();
    const int result = RunSettings([&](HWINDOW w) {
        struct Text {
            const char* id;
            const char* text;
        };
        const Text shapes[] = {{"@ID_Text_ModalHeader", "设置"},
                               {"@ID_Text_Set_AutoStart", "开机启动"},
                               {"@ID_Text_Set_WhenCloseWnd", "当窗口关闭时"},
                               {"@ID_Text_Set_StartGame", "启动游戏"}};
        for (const Text& t : shapes) EXPECT_EQ(TextOf(w, t.id), t.text) << t.id;
        const Text radios[] = {{"@ID_Rad_Set_Start", "启动"},
                               {"@ID_Rad_Set_UnStart", "不启动"},
                               {"@ID_Rad_Set_HideTray", "程序最小化到托盘"},
                               {"@ID_Rad_Set_CloseMain", "直接退出程序"},
                               {"@ID_Rad_Set_AutoStartGame", "加速完成，自动启动游戏"},
                               {"@ID_Rad_Set_ManualStartGame", "手动启动游戏"}};
        for (const Text& t : radios) {
            HELE radio = Element(w, t.id);
            ASSERT_NE(radio, nullptr) << t.id;
            EXPECT_EQ(XBtn_GetText(radio), t.text) << t.id;
            EXPECT_EQ(XBtn_GetType(radio), XC_BUTTON_RADIO) << t.id;
        }
        // Nothing set yet: every setting shows its default, off.
        ExpectChoices(w, false);
        SaveScreenshot(w, "settings.png");
        ClickWith(w, "@ID_Btn_SetClose");
    });
    // The close button gives -1 and leaves the settings window without a handle.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(main_.settings_window().GetWindow(), nullptr);
}

TEST_F(SettingsCouponTest, ChoicesAreWrittenAtOnceAndShownTheNextTime) {
    Start();
    ASSERT_FALSE(platform::FileExists(AutostartEntry()));
    RunSettings([&](HWINDOW w) {
        for (const Pair& pair : kPairs) {
            SCOPED_TRACE(pair.key);
            ClickWith(w, pair.on);
            // The file already holds true right after each click, before the window closes.
            EXPECT_TRUE(SettingsFile()[pair.key].asBool()) << "written with the click";
        }
        ExpectChoices(w, true);
        EXPECT_TRUE(XWnd_IsShow(w)) << "choices do not close the window";
        ClickWith(w, "@ID_Btn_SetClose");
    });
    EXPECT_TRUE(Settings::Instance().autostart());
    EXPECT_TRUE(Settings::Instance().exit_direct());
    EXPECT_TRUE(Settings::Instance().autostart_game());
    // The desktop session starts this program.
    const std::string entry = folder_.Read("autostart/VERIdidari.desktop");
    // Searching for a newline before Exec= finds the key only at a line start. With "[Desktop
    // Entry]\nExec=\"/p\"\n", exec is 15, the line starts at 16 and runs up to the next newline;
    // without a trailing newline find gives npos and substr takes the rest.
    const std::size_t exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos) << entry;
    const std::string exec_line = entry.substr(exec + 1, entry.find('\n', exec + 1) - exec - 1);
    // The program path must appear quoted on the Exec line.
    EXPECT_NE(exec_line.find("\"" + platform::ProgramPath() + "\""), std::string::npos) << entry;

    // The tray's "系统设置" opens the window again with the first choices;
    // Escape ends it like its close button.
    const int result = RunModal(
        main_.settings_window(), [this] { main_.OnTrayMenuCommand(202); },
        [&](HWINDOW w) {
            ExpectChoices(w, true);
            for (const Pair& pair : kPairs) {
                SCOPED_TRACE(pair.key);
                ClickWith(w, pair.off);
                EXPECT_FALSE(SettingsFile()[pair.key].asBool());
            }
            ExpectChoices(w, false);
            test::Press(w, Qt::Key_Escape);
        });
    EXPECT_EQ(result, -1);
    // Turning autostart off deletes the entry file created when it was on.
    EXPECT_FALSE(platform::FileExists(AutostartEntry())) << "switching off removes the entry";

    // The file, not memory, is what the next start reads.
    RunSettings([&](HWINDOW w) {
        ClickWith(w, "@ID_Rad_Set_CloseMain");
        ClickWith(w, "@ID_Btn_SetClose");
    });
    // Memory is set opposite to the file before loading, so the checks pass only if LoadSettings
    // really read exit_direct on and autostart off from disk.
    Settings::Instance().set_exit_direct(false);
    Settings::Instance().set_autostart(true);
    Settings::Instance().LoadSettings(folder_.path());
    EXPECT_TRUE(Settings::Instance().exit_direct());
    EXPECT_FALSE(Settings::Instance().autostart());
    EXPECT_FALSE(Settings::Instance().autostart_game());
}

TEST_F(SettingsCouponTest, CloseButtonFollowsTheExitChoice) {
    // A tray to hide to.
    xcgui_testing::PretendTrayHostForTesting(true);
    Start();
    ASSERT_TRUE(main_.HasTray());

    RunSettings([&](HWINDOW w) {
        ClickWith(w, "@ID_Rad_Set_CloseMain");
        ClickWith(w, "@ID_Btn_SetClose");
    });
    {
        // Scoped so its timer stops before the next settings run; with direct exit the close
        // button asks first, and Escape answers no.
        PopupAnswerer answerer(main_);
        ClickWith(window_, "@ID_Btn_MainClose");
        ASSERT_TRUE(test::WaitFor([&] { return !answerer.messages.empty(); }, kAnswerMs));
        EXPECT_EQ(answerer.messages, std::vector<std::string>{"是否确定退出加速器？"});
    }
    EXPECT_TRUE(XWnd_IsShow(window_)) << "answered no: the window stays";

    RunSettings([&](HWINDOW w) {
        ClickWith(w, "@ID_Rad_Set_HideTray");
        ClickWith(w, "@ID_Btn_SetClose");
    });
    // With hiding to tray chosen, the close button hides the window without any box, and the main
    // window keeps the same handle.
    PopupAnswerer answerer(main_);
    ClickWith(window_, "@ID_Btn_MainClose");
    ASSERT_TRUE(test::WaitFor([&] { return !XWnd_IsShow(window_); }, kAnswerMs));
    EXPECT_TRUE(answerer.messages.empty()) << "hiding asks nothing";
    EXPECT_EQ(main_.GetWindow(), window_) << "hidden, not closed";
}

// ---------------------------------------------------------------------------
// Coupon window

class CouponTest : public SettingsCouponTest {
  protected:
    void SetUp() override {
        // Order matters here: the service starts, the main window comes up, the client is pointed
        // at the service, then a sign-in runs and is waited for; the user id is kept to check
        // every exchange request.
        SettingsCouponTest::SetUp();
        test::InstallTestDeployment();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        // 30 days left: signing in asks nothing.
        Settings::Instance().set_username("13800000001");
        Settings::Instance().set_password("test1234");
        LoginProc& login = ClientCore::Instance().login();
        login.StartSignIn();
        ASSERT_TRUE(test::WaitFor([&] { return login.session_state() == kSignedIn; }, kAnswerMs));
        uid_ = SessionValues::Instance().Snapshot().user_id;
        ASSERT_FALSE(uid_.empty());
    }
    void TearDown() override {
        // Only when the service started: logging out and waiting for the service threads to finish
        // keeps a request from running after Stop; credentials and session values are then cleared
        // because their holders outlive the test.
        if (service_) {
            ClientCore::Instance().login().Logout(true);
            test::WaitFor([] { return ServiceThreadsRunning() == 0; }, kAnswerMs);
            service_->Stop();
        }
        Settings::Instance().set_username("");
        Settings::Instance().set_password("");
        SessionValues::Instance().Clear();
        SettingsCouponTest::TearDown();
    }

    int RunCoupon(const std::function<void(HWINDOW)>& script) {
        return RunModal(
            main_.coupon_window(), [this] { main_.OpenCoupon(); }, script);
    }
    // The codes the service was asked to exchange, in order.
    std::vector<std::string> ExchangedCodes() {
        // Asks the service for the requests it recorded on the exchange path, checks each carries
        // the signed-in uid, and returns their codes in arrival order.
        std::vector<std::string> codes;
        const Json::Value requests =
            test::StandInControl(service_->base_url()).Requests("/api/active/brisel_exchange");
        for (const Json::Value& request : requests) {
            EXPECT_EQ(request["params"]["uid"].asString(), uid_);
            codes.push_back(request["params"]["code"].asString());
        }
        return codes;
    }
    void Type(HWINDOW w, const std::string& code) {
        // Sets the text directly, with no key events; the test typing by hand uses keyClicks
        // instead.
        XRichEdit_SetText(Element(w, "@ID_Edit_Ticket_TickNumber"), code);
    }

    // Null when the service failed to start; TearDown checks it.
    std::unique_ptr<devservice::DevService> service_;
    std::string uid_;
};

TEST_F(CouponTest, RefusedCodesKeepTheWindowThenASuccessClosesItFirst) {
    // Lives for the whole test, so it also answers boxes raised after the coupon window closes.
    PopupAnswerer answerer(main_);
    const int result = RunCoupon([&](HWINDOW w) {
        EXPECT_EQ(TextOf(w, "@ID_Text_ModalHeader"), "兑换券");
        HELE get_time = Element(w, "@ID_Btn_Ticket_GetTime");
        EXPECT_EQ(XBtn_GetText(get_time), "领取时长");
        EXPECT_EQ(XEle_GetTextColor(get_time), main_.GetColor(ColorPalette::kOrange));
        QLineEdit* field = LineEditOf(w, "@ID_Edit_Ticket_TickNumber");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText().toStdString(), "请输入兑换券");
        EXPECT_TRUE(field->text().isEmpty());
        SaveScreenshot(w, "coupon.png");

        // Each refusal shows the service's own text; the code stays for
        // another try.
        struct Refusal {
            const char* code;
            const char* message;
        };
        const Refusal refusals[] = {{"", "请输入兑换码"},
                                    {"USEDCODE", "兑换码已被使用"},
                                    {"OLDCODE1", "兑换码已过期"},
                                    {"NOSUCHCODE", "兑换码不存在"}};
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.code);
            // Counting before the click and waiting for growth ties each refusal's box to its own
            // click.
            const std::size_t before = answerer.messages.size();
            Type(w, refusal.code);
            ClickWith(w, "@ID_Btn_Ticket_GetTime");
            ASSERT_TRUE(
                test::WaitFor([&] { return answerer.messages.size() > before; }, kAnswerMs));
            EXPECT_EQ(answerer.messages.back(), refusal.message);
            // The box came up while the coupon window was still open, so a refusal keeps it.
            EXPECT_TRUE(answerer.coupon_open.back());
            ASSERT_EQ(main_.coupon_window().GetWindow(), w);
            EXPECT_EQ(XRichEdit_GetText(Element(w, "@ID_Edit_Ticket_TickNumber")), refusal.code);
        }

        // Typed by hand this time.
        Type(w, "");
        field->setFocus();
        // Real key clicks into the focused field, so the code reaches the element the way typing
        // does.
        QTest::keyClicks(field, "ORVANE30");
        const std::size_t before = answerer.messages.size();
        ClickWith(w, "@ID_Btn_Ticket_GetTime");
        ASSERT_TRUE(test::WaitFor([&] { return answerer.messages.size() > before; }, kAnswerMs));
        EXPECT_EQ(answerer.messages.back(), "兑换成功 !");
        // The window was already gone when the success box appeared.
        EXPECT_FALSE(answerer.coupon_open.back()) << "closed before the message";
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(main_.coupon_window().GetWindow(), nullptr);
    // The empty code was sent to the service too; its refusal came back from a request.
    EXPECT_EQ(ExchangedCodes(),
              (std::vector<std::string>{"", "USEDCODE", "OLDCODE1", "NOSUCHCODE", "ORVANE30"}));

    // Built anew: the next run starts with an empty field.
    RunCoupon([&](HWINDOW w) {
        EXPECT_EQ(XRichEdit_GetText(Element(w, "@ID_Edit_Ticket_TickNumber")), "");
        ClickWith(w, "@ID_Btn_TicketClose");
    });
}

TEST_F(CouponTest, TwoClicksSendTwoRequests) {
    PopupAnswerer answerer(main_);
    RunCoupon([&](HWINDOW w) {
        Type(w, "WEEK7DAY");
        ClickWith(w, "@ID_Btn_Ticket_GetTime");
        // The button stays enabled after the first click, so the second trigger is not blocked.
        EXPECT_TRUE(XEle_IsEnabled(Element(w, "@ID_Btn_Ticket_GetTime")));
        // Enter in the field exchanges as the button does.
        QLineEdit* field = LineEditOf(w, "@ID_Edit_Ticket_TickNumber");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        // Both answers handled: the requests are over and no box is up. (A
        // second answer that comes while the first box is up replaces it.)
        ASSERT_TRUE(test::WaitFor(
            [&] {
                // Done when no service thread runs, at least one message was seen and no box is
                // still shown.
                HWINDOW box = main_.popup().GetWindow();
                return ServiceThreadsRunning() == 0 && !answerer.messages.empty() &&
                       (box == nullptr || !XWnd_IsShow(box));
            },
            kAnswerMs));
        EXPECT_EQ(answerer.messages.back(), "兑换成功 !");
        EXPECT_EQ(main_.coupon_window().GetWindow(), nullptr);
    });
    // Both triggers sent the same code, one request each.
    EXPECT_EQ(ExchangedCodes(), (std::vector<std::string>{"WEEK7DAY", "WEEK7DAY"}));
}

TEST_F(CouponTest, EscapeAndTheCloseButtonSendNothing) {
    const int by_escape = RunCoupon([&](HWINDOW w) {
        Type(w, "ORVANE30");
        test::Press(w, Qt::Key_Escape);
    });
    const int by_button = RunCoupon([&](HWINDOW w) {
        Type(w, "ORVANE30");
        ClickWith(w, "@ID_Btn_TicketClose");
    });
    EXPECT_EQ(by_escape, -1);
    EXPECT_EQ(by_button, -1);
    // A request of either would have started before this point.
    ASSERT_TRUE(test::WaitFor([] { return ServiceThreadsRunning() == 0; }, kAnswerMs));
    EXPECT_TRUE(ExchangedCodes().empty());
    // Closing a window that is not open does nothing.
    main_.CloseCouponWindow();
    EXPECT_TRUE(XWnd_IsShow(window_));
}

// ---------------------------------------------------------------------------
// Accessibility

TEST_F(SettingsCouponTest, EveryPressableElementHasANameAndItsIdOnTheAccessibilityBus) {
    Start();
    // Each id must resolve, carry a non-empty accessible name and have the id itself as its
    // accessible description.
    auto walk = [](HWINDOW w, std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            SCOPED_TRACE(id);
            HXCGUI object = XC_GetObjectByIDName(w, id);
            ASSERT_NE(object, nullptr);
            EXPECT_FALSE(XC_GetAccessibleName(object).empty());
            EXPECT_EQ(XC_GetAccessibleDescription(object), id);
        }
    };
    RunSettings([&](HWINDOW w) {
        walk(w, {"@ID_Rad_Set_Start", "@ID_Rad_Set_UnStart", "@ID_Rad_Set_HideTray",
                 "@ID_Rad_Set_CloseMain", "@ID_Rad_Set_AutoStartGame",
                 "@ID_Rad_Set_ManualStartGame", "@ID_Btn_SetClose", "@ID_Text_ModalHeader",
                 "@ID_Text_Set_AutoStart", "@ID_Text_Set_WhenCloseWnd", "@ID_Text_Set_StartGame"});
        EXPECT_EQ(XC_GetAccessibleName(XC_GetObjectByIDName(w, "@ID_Rad_Set_Start")), "启动");
        EXPECT_EQ(XC_GetAccessibleName(XC_GetObjectByIDName(w, "@ID_Btn_SetClose")), "关闭");
        ClickWith(w, "@ID_Btn_SetClose");
    });
    // RunCoupon belongs to CouponTest, so this base-fixture test opens the coupon window through
    // RunModal directly.
    RunModal(
        main_.coupon_window(), [this] { main_.OpenCoupon(); },
        [&](HWINDOW w) {
            walk(w, {"@ID_Btn_Ticket_GetTime", "@ID_Btn_TicketClose", "@ID_Edit_Ticket_TickNumber",
                     "@ID_Text_ModalHeader"});
            EXPECT_EQ(XC_GetAccessibleName(XC_GetObjectByIDName(w, "@ID_Btn_TicketClose")), "关闭");
            ClickWith(w, "@ID_Btn_TicketClose");
        });
}

}  // namespace
}  // namespace orvane
