// The installer's window on its own layouts, offscreen, with a function
// library double in place of the real one: the pages, the confirmations,
// the agreement, the folder panel and picker, the ring and the reports.
#include "install/cui_install.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/deployment.h"
#include "core/function_library.h"
#include "core/progress_record.h"
#include "fake/fake_installer_script.h"
#include "installer_elements.h"
#include "framework/single_instance.h"
#include "platform/platform_test_util.h"
#include "platform/text.h"
#include "ui_test_support.h"

namespace orvane::install {
namespace {

using platform::test::TempDir;

// The colour the lit part of the ring is expected to have: pixels sampled on the lit half must be
// near it, and those on the unlit half must not be.
constexpr std::uint32_t kArcColour = 0xFF00E0DF;

// Finds the widget by ID in either the main window or a popup and left-clicks it; a failed ASSERT
// here returns only from Click, with the ID in the message, and the calling test carries on.
void Click(HWINDOW window, const char* id) {
    QWidget* widget = test::WidgetOf(XC_GetObjectByIDName(window, id));
    ASSERT_NE(widget, nullptr) << id;
    QTest::mouseClick(widget, Qt::LeftButton);
}

class InstallWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // library_ is built from ORVANE_FAKE_FUNCTION_LIBRARY before SetUp runs, so a load failure
        // stops the test here with the library's own error text.
        ASSERT_TRUE(library_.loaded()) << library_.error();
        // The entry at the fake's ordinal is called as a function that returns the fake script;
        // tests both set its inputs (stored_folder, picked_folder) and read back what the window
        // passed to it.
        script_ = reinterpret_cast<test::FakeInstallerScript* (*)()>(
            library_.Resolve(test::kFakeInstallerScriptOrdinal))();
        // Reset runs before any window opens, so the counters the tests check belong to this test
        // alone.
        script_->Reset();
        // Must come before Open; TearDown passes nullptr to undo it.
        CDialog_ZiruZod::UseFunctionLibraryForTesting(&library_);
        DeploymentSettings deployment;
        deployment.publisher_name = "测试发行商";
        // InstallStartsTheLibraryAndCloseNoLongerWorks expects this publisher name to reach the
        // script unchanged.
        SetDeployment(deployment);
    }
    void TearDown() override {
        CDialog_ZiruZod::UseFunctionLibraryForTesting(nullptr);
        // Clears the single-instance folder that each Open set.
        SetSingleInstanceFolderForTesting("");
    }

    // A new window as the program opens it, from the product's own layout
    // (each as the first instance on its machine).
    void Open() {
        // Each window gets its own TempDir as its single-instance folder, so a second Open in the
        // same test finds no earlier instance; runtimes_ keeps each folder alive until the fixture
        // ends.
        runtimes_.push_back(std::make_unique<TempDir>());
        SetSingleInstanceFolderForTesting(runtimes_.back()->path());
        // Windows are kept rather than replaced, so one closed earlier in a loop is not destroyed
        // while the next is in use; window_ and handle_ always name the newest.
        windows_.push_back(std::make_unique<CUi_Install>());
        window_ = windows_.back().get();
        // The program folder is set before Startup.
        window_->SetProgramFolder(ORVANE_BIN_DIR);
        window_->Startup(kInstallLayout, kInstallTitle, nullptr, 1, 1, kInstallInstanceName, 0);
        handle_ = window_->GetWindow();
        ASSERT_NE(handle_, nullptr) << XC_GetLastError();
    }

    HELE Element(const char* id) const {
        return reinterpret_cast<HELE>(XC_GetObjectByIDName(handle_, id));
    }
    bool Shown(const char* id) const { return XEle_IsShow(Element(id)); }
    std::string Text(const char* id) const {
        return XShapeText_GetText(XC_GetObjectByIDName(handle_, id));
    }
    std::string Path() const {
        // The edit holds UTF-16, so Path converts it to UTF-8 to compare with narrow literals such
        // as "/opt/orvane".
        return platform::Utf16ToUtf8(XRichEdit_GetTextW(Element("@ID_Edit_InstallPath")));
    }
    // Tests use this after a close to see whether the window has really gone.
    bool IsOpen() const { return XC_IsHWINDOW(reinterpret_cast<HXCGUI>(handle_)); }

    // Posts a report as the library does, from another thread.
    void Report(int value, const std::string& text, int outcome) {
        // The record goes on the heap and its pointer travels as the WPARAM; the lambda given with
        // the post deletes it. Tests pass 2 as the outcome for reports in between, and
        // kOutcomeSuccess or kOutcomeFailure for the last one.
        auto* record = new ProgressRecord{value, text, kStageArchiveExtract};
        ASSERT_TRUE(XWnd_PostMessage(window_->GetNativeWindow(), kMsgProgress,
                                     reinterpret_cast<WPARAM>(record), outcome,
                                     [record] { delete record; }));
    }

    // A picture of the window for people to look at, when
    // ORVANE_SCREENSHOT_DIR names a folder.
    void Shot(const std::string& name) {
        const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
        // Unset or empty means no picture is taken, so the tests behave the same either way.
        if (folder == nullptr || *folder == '\0') return;
        // Pending events are processed first, so the grab shows the latest repaint.
        xcgui_testing::ProcessEventsForTesting(50);
        QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(handle_));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->grab().save(QString(folder) + "/" + QString::fromStdString(name)));
    }

    // Clicks install with the agreement as it is.
    void StartInstalling() {
        Click(handle_, "@ID_Btn_Install");
        // Page two showing is the sign that install was accepted; without the agreement it never
        // shows.
        ASSERT_TRUE(test::WaitFor([&] { return Shown("@ID_Ele_MainSecond"); }));
    }

    std::vector<std::unique_ptr<TempDir>> runtimes_;
    std::vector<std::unique_ptr<CUi_Install>> windows_;
    test::UiTest ui_;
    // Loaded when the fixture is built; SetUp checks whether it loaded.
    FunctionLibrary library_{ORVANE_FAKE_FUNCTION_LIBRARY};
    // Points into the loaded library; the fixture does not own it.
    test::FakeInstallerScript* script_ = nullptr;
    CUi_Install* window_ = nullptr;
    HWINDOW handle_ = nullptr;
};

TEST_F(InstallWindowTest, OpensOnPageOneWithTheDefaultFolder) {
    Open();
    EXPECT_TRUE(Shown("@ID_Ele_MainFirst"));
    EXPECT_TRUE(Shown("@ID_Ele_MainFirst_Self"));
    EXPECT_FALSE(Shown("@ID_Ele_MainFirst_Default"));
    EXPECT_FALSE(Shown("@ID_Ele_MainSecond"));
    EXPECT_FALSE(Shown("@ID_Ele_MainThird"));
    EXPECT_EQ(XWnd_GetTitle(handle_), "orvane安装");
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Cek_Agree")));
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_Install")), "开始安装");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Cek_Agree")), "同意");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_Protocol")), "<<orvane加速器用户协议>>");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_InstallPathSelf")), "自定义安装路径>>");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_DefaultPath")), "默认路径");
    EXPECT_EQ(Text("@ID_Text_Percent"), "0%");
    EXPECT_EQ(Text("@ID_Text_FileName"), "正在安装...");
    // With no stored folder set, the default is shown.
    EXPECT_EQ(Path(), "/opt/orvane");
    // The window asks the script for a stored folder under this display name and value name;
    // ASecondRunShowsTheStoredFolder sets stored_folder to change the answer.
    EXPECT_EQ(script_->asked_display_name, u"orvane游戏加速器");
    EXPECT_EQ(script_->asked_value_name, u"DisplayCata");
    // The folder is shown, not typed: only the picker changes it, and
    // Ctrl+C copies nothing of it.
    EXPECT_EQ(window_->GetGuardedEdit(), Element("@ID_Edit_InstallPath"));
    // The ring starts empty. The inset of 8 is the same 8 the drawing test subtracts from half the
    // ring's width to find its track.
    EXPECT_EQ(window_->annulus().value, 0.0f);
    EXPECT_EQ(window_->annulus().inset, 8);
    // Fonts of the table: 10 pt, 10 pt underlined, 42 pt.
    XcFontInfo info;
    ASSERT_TRUE(XFont_GetInfo(XEle_GetFont(Element("@ID_Btn_Protocol")), &info));
    EXPECT_EQ(info.style & XC_FONT_STYLE_UNDERLINE, XC_FONT_STYLE_UNDERLINE);
    ASSERT_TRUE(XFont_GetInfo(XShapeText_GetFont(XC_GetObjectByIDName(handle_, "@ID_Text_Percent")),
                              &info));
    // Expected size is 42 scaled from 96 DPI in integer arithmetic: 42 at 96 DPI, 21 at 192 DPI.
    EXPECT_EQ(info.size, 42 * 96 / XC_GetScreenDpi());
}

TEST_F(InstallWindowTest, ASecondRunShowsTheStoredFolder) {
    script_->stored_folder = u"/srv/游戏/orvane";
    Open();
    EXPECT_EQ(Path(), "/srv/游戏/orvane");
}

TEST_F(InstallWindowTest, CloseOnPageOneAsksAndTheAnswerDecides) {
    struct Case {
        const char* answer;  // a button of the dialog, or null for Escape
        bool closes;
    };
    // Only "@ID_Btn_Popup_Sure" closes; Cancel and Escape both keep the window.
    const Case cases[] = {{"@ID_Btn_Popup_Cancel", false}, {nullptr, false},
                          {"@ID_Btn_Popup_Sure", true}};
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer != nullptr ? c.answer : "Escape");
        std::string message;
        // The handler runs when the popup comes up: it records the question, then answers by
        // button or by Escape.
        test::WhenUp answer(window_->popup(), [&](HWINDOW popup) {
            message = XShapeText_GetText(XC_GetObjectByIDName(popup, "@ID_Text_InfoShow"));
            if (c.answer != nullptr) {
                Click(popup, c.answer);
            } else {
                QTest::keyClick(test::WidgetOf(reinterpret_cast<HXCGUI>(popup)), Qt::Key_Escape);
            }
        });
        Click(handle_, "@ID_BtnClose");
        // The test waits until the handler ran exactly once and the popup is gone, so the next
        // case starts without a question still open.
        ASSERT_TRUE(test::WaitFor([&] { return answer.seen() == 1 && !window_->popup().GetWindow(); }));
        EXPECT_EQ(message, "确定退出安装吗?");
        EXPECT_TRUE(test::WaitFor([&] { return IsOpen() != c.closes; }));
        // The state is checked again after more events, which catches a window that closes late
        // after keeping-open seemed to hold.
        xcgui_testing::ProcessEventsForTesting(50);
        EXPECT_EQ(IsOpen(), !c.closes);
    }
}

TEST_F(InstallWindowTest, InstallStartsTheLibraryAndCloseNoLongerWorks) {
    Open();
    StartInstalling();
    EXPECT_FALSE(Shown("@ID_Ele_MainFirst"));
    EXPECT_FALSE(Shown("@ID_Ele_MainThird"));
    EXPECT_EQ(script_->install_calls, 1);
    EXPECT_EQ(script_->install_window, window_->GetNativeWindow());
    EXPECT_EQ(script_->brand, u"orvane");
    EXPECT_EQ(script_->short_brand, u"orvane");
    EXPECT_EQ(script_->folder, u"/opt/orvane");
    EXPECT_EQ(script_->display_name, u"orvane游戏加速器");
    EXPECT_EQ(script_->version, u"8.0.0");
    EXPECT_EQ(script_->number, 596);
    EXPECT_EQ(script_->publisher, u"测试发行商");

    // Any popup would be closed at once so it can't block the test; seen() counts whether one
    // appeared at all.
    test::WhenUp never(window_->popup(), [](HWINDOW popup) { XWnd_CloseWindow(popup); });
    Click(handle_, "@ID_BtnClose");
    xcgui_testing::ProcessEventsForTesting(100);
    EXPECT_EQ(never.seen(), 0) << "no question on page 2";
    EXPECT_TRUE(IsOpen());
    EXPECT_TRUE(Shown("@ID_Ele_MainSecond"));
}

TEST_F(InstallWindowTest, TheRingCountsUpUntilTheFirstReport) {
    Open();
    StartInstalling();
    // The ring counts on its own before any report arrives; the longer timeout allows for at least
    // three steps.
    ASSERT_TRUE(test::WaitFor([&] { return window_->ring_count() >= 3; }, 10000));
    // Until a report arrives, the ring shows its own count.
    EXPECT_EQ(window_->annulus().value, static_cast<float>(window_->ring_count()));
    Report(12, "正在复制文件：orvane-client", 2);
    ASSERT_TRUE(test::WaitFor([&] { return Text("@ID_Text_Percent") == "12%"; }));
    EXPECT_EQ(window_->annulus().value, 12.0f);
    // After the first report the count must stop: it stays the same across 600 more units of event
    // processing.
    const int stopped_at = window_->ring_count();
    xcgui_testing::ProcessEventsForTesting(600);
    EXPECT_EQ(window_->ring_count(), stopped_at);
    EXPECT_EQ(window_->annulus().value, 12.0f);
}

TEST_F(InstallWindowTest, WithoutTheAgreementNothingStarts) {
    struct Case {
        const char* answer;
        bool checked_after;
    };
    const Case cases[] = {{"@ID_Btn_Popup_Cancel", false}, {"@ID_Btn_Popup_Sure", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Open();
        // The agreement starts checked (see the first test), so this click unchecks it.
        Click(handle_, "@ID_Cek_Agree");
        ASSERT_FALSE(XBtn_IsCheck(Element("@ID_Cek_Agree")));
        std::string message;
        test::WhenUp answer(window_->popup(), [&](HWINDOW popup) {
            message = XShapeText_GetText(XC_GetObjectByIDName(popup, "@ID_Text_InfoShow"));
            Click(popup, c.answer);
        });
        Click(handle_, "@ID_Btn_Install");
        ASSERT_TRUE(test::WaitFor([&] { return answer.seen() == 1 && !window_->popup().GetWindow(); }));
        EXPECT_EQ(message, "需要先同意orvane加速器用户协议");
        // "@ID_Btn_Popup_Sure" checks the agreement again and Cancel leaves it unchecked; either
        // way page one stays and install is never called.
        EXPECT_EQ(XBtn_IsCheck(Element("@ID_Cek_Agree")), c.checked_after);
        EXPECT_TRUE(Shown("@ID_Ele_MainFirst"));
        EXPECT_FALSE(Shown("@ID_Ele_MainSecond"));
        EXPECT_EQ(script_->install_calls, 0);
        // Each case opens a fresh window, so the one used here is closed first.
        window_->Close(0);
        xcgui_testing::ProcessEventsForTesting();
    }
}

TEST_F(InstallWindowTest, ReportsFillTheRingThenPageThreeThenTheWindowCloses) {
    Open();
    StartInstalling();
    Report(50, "正在复制文件：orvane/ui_main.xml", 2);
    ASSERT_TRUE(test::WaitFor([&] { return Text("@ID_Text_Percent") == "50%"; }));
    EXPECT_EQ(window_->annulus().value, 50.0f);
    // Half a ring from 3 o'clock, clockwise: the bottom is lit, the top is not.
    RECT ring{0, 0, 0, 0};
    ASSERT_TRUE(XEle_GetWndRect(Element("@ID_Ele_Annulus"), &ring));
    const int cx = (ring.left + ring.right) / 2;
    const int cy = (ring.top + ring.bottom) / 2;
    // Half the ring's width minus the inset of 8 puts the samples on the track: a ring 120 wide
    // gives a radius of 52.
    const int radius = (ring.right - ring.left) / 2 - 8;
    const auto pixels = xcgui_testing::RenderWindowForTesting(handle_);
    // Angles count from 3 o'clock. Screen y grows downward, so adding sin makes 90 degrees the
    // bottom and the sweep clockwise.
    auto at = [&](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return pixels.At(cx + static_cast<int>(std::lround(radius * std::cos(a))),
                         cy + static_cast<int>(std::lround(radius * std::sin(a))));
    };
    // At 50% the arc runs from 0 to 180 degrees; samples sit 5 degrees in from either end, so 5,
    // 90 and 175 are lit while 185, 270 and 355 are not.
    EXPECT_TRUE(test::NearColour(at(5), kArcColour));
    EXPECT_TRUE(test::NearColour(at(90), kArcColour));
    EXPECT_TRUE(test::NearColour(at(175), kArcColour));
    EXPECT_FALSE(test::NearColour(at(185), kArcColour));
    EXPECT_FALSE(test::NearColour(at(270), kArcColour));
    EXPECT_FALSE(test::NearColour(at(355), kArcColour));
    Shot("install_progress.png");

    // A report of 99 with outcome 2 moves to page three, but the window stays open and
    // after-install is not called yet.
    Report(99, "安装完成", 2);
    ASSERT_TRUE(test::WaitFor([&] { return Shown("@ID_Ele_MainThird"); }));
    Shot("install_finished.png");
    EXPECT_FALSE(Shown("@ID_Ele_Main"));
    EXPECT_EQ(Text("@ID_Text_Percent"), "99%");
    EXPECT_EQ(script_->after_install_calls, 0);

    // Only the success outcome closes the window and calls after-install, and it does so once.
    Report(100, "安装完成", kOutcomeSuccess);
    ASSERT_TRUE(test::WaitFor([&] { return !IsOpen(); }));
    EXPECT_EQ(script_->after_install_calls, 1);
}

TEST_F(InstallWindowTest, AFailureStaysOnPageTwoAndSaysWhy) {
    Open();
    StartInstalling();
    Report(40, "正在复制文件：libfunction.so", 2);
    ASSERT_TRUE(test::WaitFor([&] { return Text("@ID_Text_Percent") == "40%"; }));
    // The failure text is shown after a "安装失败：" prefix; the percent and the ring keep the last
    // good value of 40 rather than the 205 sent with the failure.
    Report(205, "磁盘空间不足：/opt/orvane", kOutcomeFailure);
    ASSERT_TRUE(test::WaitFor([&] { return Text("@ID_Text_FileName") != "正在安装..."; }));
    EXPECT_EQ(Text("@ID_Text_FileName"), "安装失败：磁盘空间不足：/opt/orvane");
    EXPECT_EQ(Text("@ID_Text_Percent"), "40%");
    EXPECT_EQ(window_->annulus().value, 40.0f);
    EXPECT_TRUE(Shown("@ID_Ele_MainSecond"));
    EXPECT_EQ(script_->after_install_calls, 0);
    // Escape still leaves: the installer has no close button for it.
    QTest::keyClick(test::WidgetOf(reinterpret_cast<HXCGUI>(handle_)), Qt::Key_Escape);
    EXPECT_TRUE(test::WaitFor([&] { return !IsOpen(); }));
}

TEST_F(InstallWindowTest, TheFolderPanelAndThePicker) {
    Open();
    Click(handle_, "@ID_Btn_InstallPathSelf");
    EXPECT_FALSE(Shown("@ID_Ele_MainFirst_Self"));
    EXPECT_TRUE(Shown("@ID_Ele_MainFirst_Default"));

    script_->picked_folder = u"/data/游戏 文件夹";
    Click(handle_, "@ID_Btn_OpenCata");
    EXPECT_EQ(script_->pick_calls, 1);
    EXPECT_EQ(script_->pick_window, window_->GetNativeWindow());
    EXPECT_EQ(Path(), "/data/游戏 文件夹");
    // A cancelled pick empties the folder.
    script_->picked_folder.clear();
    Click(handle_, "@ID_Btn_OpenCata");
    EXPECT_EQ(Path(), "");

    script_->picked_folder = u"/data/games";
    Click(handle_, "@ID_Btn_OpenCata");
    // Returning to the default panel swaps the panels but keeps the picked folder, which the
    // install then uses.
    Click(handle_, "@ID_Btn_DefaultPath");
    EXPECT_TRUE(Shown("@ID_Ele_MainFirst_Self"));
    EXPECT_FALSE(Shown("@ID_Ele_MainFirst_Default"));
    // The chosen folder is what gets installed into.
    StartInstalling();
    EXPECT_EQ(script_->folder, u"/data/games");
}

TEST_F(InstallWindowTest, EveryElementIsOnTheAccessibilityBus) {
    Open();
    for (const test::InstallerElement& c : test::InstallerElements()) {
        SCOPED_TRACE(c.id);
        HXCGUI object = XC_GetObjectByIDName(handle_, c.id);
        ASSERT_NE(object, nullptr);
        // Each element must carry the table's name as its accessible name and its own ID as its
        // description.
        EXPECT_EQ(XC_GetAccessibleName(object), c.name);
        EXPECT_EQ(XC_GetAccessibleDescription(object), c.id);
    }
}

}  // namespace
}  // namespace orvane::install
