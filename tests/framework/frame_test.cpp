// The window frame and the two window kinds, driven by real key events.
#include <gtest/gtest.h>


#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/function_library.h"
#include "core/temp_folder.h"
#include "framework/bind_event.h"
#include "framework/fonts.h"
#include "framework/modal_dialog.h"
#include "framework/modeless_dialog.h"
#include "framework/single_instance.h"
#include "platform/single_instance.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::RunLater;
using test::TempFolder;
using test::WaitFor;
using test::WidgetOf;

// A message box like the client's: three buttons ending the run with 0, 1,
// 2; the centre one is the default; optionally a guarded edit.
class TestPopup : public CModal_Dialog {
public:
    // guard chooses whether InitWindow guards the first edit field.
    explicit TestPopup(bool guard = false) : guard_(guard) {
        SetProgramFolder(test::LayoutFixtureFolder());
    }

    // Runs once for each DoModal that finds its layout; init_runs lets tests count this (zero for
    // a missing layout, two for a nested run).
    void InitWindow() override {
        ++init_runs;
        left = Element("@ID_Btn_PopupLeft");
        center = Element("@ID_Btn_PopupCenter");
        right = Element("@ID_Btn_PopupRight");
        guarded = Element("@ID_Edit_Guarded");
        plain = Element("@ID_Edit_Plain");
        // All three buttons share one handler, which tells them apart by element.
        for (HELE button : {left, center, right}) {
            XC_BIND(button, XE_BNCLICK, 1, &TestPopup::Ziruzod_OnBtnClick);
        }
        // The centre button is the default, so Enter ends the run with 1.
        SetDefaultButton(center);
        if (guard_) SetGuardedEdit(guarded);
    }

    int Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) override {
        if (element == left) EndModal(0);
        if (element == center) EndModal(1);
        if (element == right) EndModal(2);
        return 0;
    }

    // Looks up a control in the current window_, so the handles are valid only while a modal run
    // is open.
    HELE Element(const char* name) {
        return static_cast<HELE>(XC_GetObjectByIDName(window_, name));
    }

    HELE left = nullptr, center = nullptr, right = nullptr, guarded = nullptr, plain = nullptr;
    int init_runs = 0;

private:
    bool guard_;
};

// A modeless window with a close button it may or may not register.
class TestMain : public CModeless_Dialog {
public:
    // close_in_init makes InitWindow close the window at once, for the test of a screen that
    // closes itself while starting.
    explicit TestMain(bool with_close_button, bool close_in_init = false)
        : with_close_button_(with_close_button), close_in_init_(close_in_init) {
        SetProgramFolder(test::LayoutFixtureFolder());
    }

    void InitWindow() override {
        ++init_runs;
        if (close_in_init_) {
            // Returns before the lookup and binding below, because the window is already gone.
            Close(0);
            return;
        }
        close = static_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_MainClose"));
        XC_BIND(close, XE_BNCLICK, 1, &TestMain::Ziruzod_OnBtnClick);
        // Without registration the button stays bound but unknown to the frame, so Escape takes
        // the path that closes the window.
        if (with_close_button_) SetCloseButton(close);
    }

    // Keeps the lparam so a test can tell the forced click (1) from others.
    int Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM lparam, bool*) override {
        if (element == close) clicks.push_back(lparam);
        return 0;
    }

    HELE close = nullptr;
    std::vector<LPARAM> clicks;
    int init_runs = 0;

private:
    bool with_close_button_;
    bool close_in_init_;
};

class FrameTest : public ::testing::Test {
protected:
    test::UiTest ui_;
};

// Sends a real key press to the Qt widget behind a handle; a failed ASSERT here returns from this
// helper only, and the test goes on with the failure recorded.
void Key(HXCGUI target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* widget = WidgetOf(target);
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, key, modifiers);
}

// ---------------------------------------------------------------------------
// Modal runs and keys

TEST_F(FrameTest, EnterClicksTheDefaultButton) {
    TestPopup popup;
    // DoModal blocks until its run ends and the window exists only during the run, so the key is
    // queued to fire from inside the run.
    RunLater(0, [&] { Key(popup.GetWindow(), Qt::Key_Return); });
    EXPECT_EQ(popup.DoModal("popup.xml", nullptr, 0), 1);
    // Ending the run destroys the window and clears the handle.
    EXPECT_EQ(popup.GetWindow(), nullptr);

    // From inside an edit field too: the window sees the key first.
    RunLater(0, [&] {
        // Focus is moved into the edit first, to show that Enter reaches the window before the
        // edit handles it.
        XEle_SetFocus(popup.plain);
        Key(popup.plain, Qt::Key_Enter);
    });
    EXPECT_EQ(popup.DoModal("popup.xml", nullptr, 0), 1);
}

TEST_F(FrameTest, EscapeEndsAModalRunWithMinusOne) {
    TestPopup popup;
    RunLater(0, [&] { Key(popup.GetWindow(), Qt::Key_Escape); });
    EXPECT_EQ(popup.DoModal("popup.xml", nullptr, 0), -1);
    EXPECT_EQ(popup.GetWindow(), nullptr);
    // Escape also leaves no window open.
    EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), 0);

    // A button still gives its own answer.
    RunLater(0, [&] { XEle_SendEvent(popup.right, XE_BNCLICK, 0, 0); });
    EXPECT_EQ(popup.DoModal("popup.xml", nullptr, 0), 2);
}

TEST_F(FrameTest, MissingLayoutRunsNothingAndAnswersMinusOne) {
    TestPopup popup;
    // A layout that cannot load gives -1 without ever running InitWindow.
    EXPECT_EQ(popup.DoModal("no_such_layout.xml", nullptr, 0), -1);
    EXPECT_EQ(popup.init_runs, 0);
}

// A second DoModal on the same object, started inside the first run: the first window is destroyed
// before the second is made, and one EndModal(7) ends both runs, so both calls return 7 and
// InitWindow runs twice.
TEST_F(FrameTest, DoModalClosesTheWindowStillOpenFirst) {
    TestPopup popup;
    HWINDOW first = nullptr;
    HWINDOW second = nullptr;
    bool first_alive_during_second = true;
    int inner = 0;
    RunLater(0, [&] {
        first = popup.GetWindow();
        RunLater(0, [&] {
            second = popup.GetWindow();
            first_alive_during_second = XC_IsHWINDOW(first);
            popup.EndModal(7);
        });
        inner = popup.DoModal("popup.xml", nullptr, 0);
    });
    const int outer = popup.DoModal("popup.xml", nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_FALSE(first_alive_during_second);
    EXPECT_EQ(inner, 7);
    EXPECT_EQ(outer, 7);
    EXPECT_EQ(popup.init_runs, 2);
}

TEST_F(FrameTest, CtrlCInTheGuardedEditCopiesNothing) {
    // Runs with the guard off and then on; the unguarded run shows that these keys do copy and
    // cut, so the guarded result proves something.
    for (bool guard : {false, true}) {
        TestPopup popup(guard);
        std::string clipboard;
        std::string selection_after;
        std::string text_after_cut;
        RunLater(0, [&] {
            // The clipboard is preset, so "before" still being there shows that nothing was
            // copied.
            QApplication::clipboard()->setText("before");
            XRichEdit_SetText(popup.guarded, "secret");
            XEle_SetFocus(popup.guarded);
            XRichEdit_SelectAll(popup.guarded);
            Key(popup.guarded, Qt::Key_C, Qt::ControlModifier);
            clipboard = QApplication::clipboard()->text().toStdString();
            // In the guarded edit the copy also leaves nothing selected.
            selection_after = XRichEdit_GetSelectText(popup.guarded);
            XRichEdit_SelectAll(popup.guarded);
            // The cut reselects everything first, because the copy may have cleared the selection.
            Key(popup.guarded, Qt::Key_X, Qt::ControlModifier);
            text_after_cut = XRichEdit_GetText(popup.guarded);
            // Everything runs inside the modal run, because the edit exists only while it is open.
            popup.EndModal(0);
        });
        popup.DoModal("popup.xml", nullptr, 0);
        if (guard) {
            EXPECT_EQ(clipboard, "before");
            EXPECT_EQ(selection_after, "");
            EXPECT_EQ(text_after_cut, "secret");
        } else {
            // Without the guard the same keys do copy and cut: the check above
            // can see a copy.
            EXPECT_EQ(clipboard, "secret");
            // The unguarded run does not check the selection.
            EXPECT_EQ(text_after_cut, "");
        }
    }
}

// ---------------------------------------------------------------------------
// Modeless windows

TEST_F(FrameTest, EscapeWithoutCloseButtonClosesTheWindowThrough2024) {
    // No close button is registered, so Escape goes through kMsgEscape instead of a click.
    TestMain window(false);
    window.CreateWindowFromLayout("main.xml", "主界面", nullptr, 0, 0, "", 0);
    HWINDOW handle = window.GetWindow();
    ASSERT_NE(handle, nullptr);
    struct Escapes {
        int seen = 0;
        int OnEscape(WPARAM, LPARAM, bool*) {
            ++seen;
            return 0;
        }
    } escapes;
    // A handler on kMsgEscape counts the message; one key press sends it once, and afterwards the
    // window is destroyed and the handle invalid.
    RegisterEvent(handle, kMsgEscape, 0, &escapes, &Escapes::OnEscape, "");
    Key(handle, Qt::Key_Escape);
    EXPECT_EQ(escapes.seen, 1);
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_FALSE(XC_IsHWINDOW(handle));
}

TEST_F(FrameTest, EscapeWithCloseButtonClicksIt) {
    TestMain window(true);
    window.CreateWindowFromLayout("main.xml", "主界面", nullptr, 0, 0, "", 0);
    HWINDOW handle = window.GetWindow();
    ASSERT_NE(handle, nullptr);
    // With a registered close button, Escape clicks it instead of closing anything.
    Key(handle, Qt::Key_Escape);
    // Escape sends the forced click, as the tray's exit item does.
    EXPECT_EQ(window.clicks, std::vector<LPARAM>{1});
    EXPECT_TRUE(XC_IsHWINDOW(handle));  // the button decides what happens

    // Tray menu commands called directly: exit gives another forced click, while hide and show
    // only change visibility.
    window.OnTrayMenuCommand(kTrayItemExit);
    EXPECT_EQ(window.clicks, (std::vector<LPARAM>{1, 1}));
    window.OnTrayMenuCommand(kTrayItemHide);
    EXPECT_FALSE(XWnd_IsShow(handle));
    window.OnTrayMenuCommand(kTrayItemShow);
    EXPECT_TRUE(XWnd_IsShow(handle));
}

TEST_F(FrameTest, CreateWindowFromLayoutTitlesAndShowsTheMainWindow) {
    TestMain window(true);
    // Mode 1 shows the window; the property name lets XC_FindWindowWithProp find it, and the title
    // is also used as the tray tip.
    window.CreateWindowFromLayout("main.xml", "orvane游戏加速器", nullptr, 0, 1, "ui_test_instance",
                                  0);
    HWINDOW handle = window.GetWindow();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(XWnd_IsShow(handle));
    EXPECT_EQ(XWnd_GetTitle(handle), "orvane游戏加速器");
    EXPECT_EQ(window.GetWindowTitle(), "orvane游戏加速器");
    EXPECT_EQ(window.GetTrayTip(), "orvane游戏加速器");
    EXPECT_EQ(XC_FindWindowWithProp("ui_test_instance"), handle);
    EXPECT_EQ(window.GetNativeWindow(), XWnd_GetHWND(handle));
    EXPECT_NE(window.GetInstance(), nullptr);

    // Close(1) only hides and keeps the handle; Close(0) destroys the window and removes its
    // property.
    window.Close(1);
    EXPECT_FALSE(XWnd_IsShow(handle));
    EXPECT_EQ(window.GetWindow(), handle);
    window.Close(5);  // not a mode: nothing
    EXPECT_TRUE(XC_IsHWINDOW(handle));
    window.Close(0);
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_EQ(XC_FindWindowWithProp("ui_test_instance"), nullptr);
    window.Close(0);  // no window: nothing
}

TEST_F(FrameTest, ScreenClosingItselfInInitWindowIsNotShown) {
    // CreateWindowFromLayout returns 0 when InitWindow closed the window; no window is left
    // visible, the title and tray tip read "Dialog" and "Tray", and the property is not left
    // behind.
    TestMain window(false, true);
    EXPECT_EQ(window.CreateWindowFromLayout("main.xml", "标题", nullptr, 0, 1, "self_closing", 0),
              0);
    EXPECT_EQ(window.init_runs, 1);
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_EQ(xcgui_testing::VisibleWindowCountForTesting(), 0);
    EXPECT_EQ(window.GetWindowTitle(), "Dialog");
    EXPECT_EQ(window.GetTrayTip(), "Tray");
    EXPECT_EQ(XC_FindWindowWithProp("self_closing"), nullptr);
}

// This process holds the name and is still starting: a later start that
// asks then is told there is no window, and the window, once made, shows.
TEST_F(FrameTest, AStartAskingBeforeTheWindowExistsFindsItLater) {
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char folder[] = "/tmp/orvane_instance_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Single-instance files go to this folder for the test; the empty string afterwards undoes
    // this.
    SetSingleInstanceFolderForTesting(folder);
    // True means this process is now the name's holder.
    ASSERT_TRUE(CheckSingleInstance("ui_orvane_early_abcxyz"));
    // Asks from another thread while this thread keeps processing events every 5 ms, because the
    // answer needs the user-interface thread; waiting with get alone would block that thread.
    auto ask = [&] {
        auto later = std::async(std::launch::async, [&] {
            return platform::AskRunningInstanceToRaise("ui_orvane_early_abcxyz", folder);
        });
        while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            xcgui_testing::ProcessEventsForTesting();
        }
        return later.get();
    };
    // The name is held but no window has the property yet, so the raise fails.
    EXPECT_FALSE(ask()) << "no window to raise yet";
    TestMain first(true);
    first.CreateWindowFromLayout("main.xml", "t", nullptr, 0, 1, "ui_orvane_early_abcxyz", 0);
    ASSERT_NE(first.GetWindow(), nullptr);
    EXPECT_EQ(xcgui_testing::VisibleWindowCountForTesting(), 1);
    // Once a window has the property, the same question is answered true.
    EXPECT_TRUE(ask());
    SetSingleInstanceFolderForTesting("");
    std::filesystem::remove_all(folder);
}

TEST_F(FrameTest, StartupStopsWhenAnotherInstanceRuns) {
    // DPI fixed at 96 so the default font's size is known; reset to 0 at the end.
    SetDpiForTesting(96);
    char folder[] = "/tmp/orvane_instance_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    SetSingleInstanceFolderForTesting(folder);
    {
        // Another process holds the name and has its window up.
        std::unique_ptr<platform::SingleInstance> running;
        std::string error;
        // kFirst means the name was free, so this object plays the other running process.
        ASSERT_EQ(platform::SingleInstance::Acquire("ui_orvane_main_abcxyz", running, error, folder),
                  platform::SingleInstance::Result::kFirst);
        int raised = 0;
        // The callback counts each request and returns true, which reports a window raised.
        ASSERT_TRUE(running->Listen([&] { return ++raised > 0; }));
        TestMain second(true);
        // Startup returns 0 without running InitWindow or making a window when the holder answers.
        EXPECT_EQ(second.Startup("main.xml", "t", nullptr, 0, 1, "ui_orvane_main_abcxyz", 0), 0);
        EXPECT_EQ(raised, 1) << "the running instance was asked to come forward";
        EXPECT_EQ(second.init_runs, 0);
        EXPECT_EQ(second.GetWindow(), nullptr);
    }
    {
        // Another process holds the name and is still on its start screen
        // (no window to raise yet): this start ends all the same.
        std::unique_ptr<platform::SingleInstance> starting;
        std::string error;
        ASSERT_EQ(platform::SingleInstance::Acquire("ui_orvane_main_abcxyz", starting, error, folder),
                  platform::SingleInstance::Result::kFirst);
        int asked = 0;
        // Here the callback returns false (asked is never below 0), as a holder without a window
        // would answer; Startup still ends.
        ASSERT_TRUE(starting->Listen([&] { return ++asked < 0; }));
        TestMain second(true);
        EXPECT_EQ(second.Startup("main.xml", "t", nullptr, 0, 1, "ui_orvane_main_abcxyz", 0), 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(second.init_runs, 0);
        EXPECT_EQ(second.GetWindow(), nullptr);
    }

    TestMain first(true);
    // Once both blocks have ended, this Startup goes ahead and makes the window.
    first.Startup("main.xml", "t", nullptr, 0, 1, "ui_orvane_main_abcxyz", 0);
    EXPECT_NE(first.GetWindow(), nullptr);
    // Startup makes table entry 5 the default font.
    EXPECT_EQ(XC_GetDefaultFont(), FontTable::GetFont(5));
    EXPECT_NE(FontTable::GetFont(5), nullptr);
    // A later start finds this window by its property and raises it.
    // A later start finds this window by its property and raises it; the
    // answer needs this (the user-interface) thread to keep running events.
    XWnd_ShowWindow(first.GetWindow(), SW_MINIMIZE);
    // The window is minimized first; a true answer means the later start found it by its property
    // and raised it.
    auto later = std::async(std::launch::async, [&] {
        return platform::AskRunningInstanceToRaise("ui_orvane_main_abcxyz", folder);
    });
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        xcgui_testing::ProcessEventsForTesting();
    }
    EXPECT_TRUE(later.get());
    SetSingleInstanceFolderForTesting("");
    std::filesystem::remove_all(folder);
    SetDpiForTesting(0);
}

// ---------------------------------------------------------------------------
// Messages of the frame: 2026, 2027, and the OEM file

class FakeLibraryTest : public FrameTest {
protected:
    void SetUp() override {
        // Every frame then uses the loaded library double; calling 1001 zeroes ordinal 8's count
        // so each test starts at 0.
        ASSERT_TRUE(library_.loaded()) << library_.error();
        CDialog_ZiruZod::UseFunctionLibraryForTesting(&library_);
        Calls(1001);  // reset
    }
    // Detached again so later tests do not use the double.
    void TearDown() override { CDialog_ZiruZod::UseFunctionLibraryForTesting(nullptr); }

    // Resolves a private ordinal and calls it as int(); -1 when the ordinal is missing. 1000 reads
    // the count and 1001 resets it.
    int Calls(int ordinal) {
        auto read = reinterpret_cast<int (*)()>(library_.Resolve(ordinal));
        return read != nullptr ? read() : -1;
    }

    FunctionLibrary library_{ORVANE_FAKE_FUNCTION_LIBRARY};
    TempFolder folder_;
};

class ProgressWindow : public CDialog_ZiruZod {
public:
    // Records each percentage and text the frame passes on.
    void OnProgressText(int percentage, const std::string& text) override {
        texts.emplace_back(percentage, text);
    }
    std::vector<std::pair<int, std::string>> texts;
};

struct ProgressCase {
    // stage and outcome are what the message carries; the other fields are the expected console
    // text, whether the window closes, and ordinal 8's count.
    int stage;
    int outcome;
    const char* console;
    bool closes;
    int after_success_calls;
};

class ProgressTest : public FakeLibraryTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ReportsByStageAndOutcome) {
    const ProgressCase& c = GetParam();
    ProgressWindow frame;
    frame.SetProgramFolder(folder_.path());
    // A bare window is attached, so the frame handles the messages sent to it.
    HWINDOW window = XWnd_Create(0, 0, 50, 50, "progress");
    frame.AttachWindow(window);

    // The record goes out as the message's WPARAM; the posted lambda deletes it, so the message
    // owns it.
    auto* record = new ProgressRecord{57, "下载中", c.stage};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(XWnd_PostMessage(frame.GetNativeWindow(), kMsgProgress,
                                 reinterpret_cast<WPARAM>(record), c.outcome,
                                 [record] { delete record; }));
    // A posted message is handled later by the event loop, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return !frame.texts.empty(); }));
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(frame.texts, (std::vector<std::pair<int, std::string>>{{57, "下载中"}}));
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(frame.GetWindow() == nullptr, c.closes);
    EXPECT_EQ(XC_IsHWINDOW(window), !c.closes);
    EXPECT_EQ(Calls(1000), c.after_success_calls);
}

// Outcome 0 on stages 0 and 1 closes the window and calls ordinal 8 once; stage 2's success calls
// it but keeps the window; outcome 1 prints a failure line ending with the record's 57 and calls
// nothing; outcome 3 prints only the number.
INSTANTIATE_TEST_SUITE_P(
    Stages, ProgressTest,
    ::testing::Values(ProgressCase{0, 0, "57\n安装程序下载成功\n", true, 1},
                      ProgressCase{1, 0, "57\n安装zip文件下载成功\n", true, 1},
                      ProgressCase{2, 0, "57\n安装zip文件解压成功\n", false, 1},
                      ProgressCase{0, 1, "57\n安装程序下载失败:57\n", false, 0},
                      ProgressCase{1, 1, "57\n安装zip文件下载失败:57\n", false, 0},
                      ProgressCase{2, 1, "57\n安装zip文件解压失败:57\n", false, 0},
                      ProgressCase{1, 3, "57\n", false, 0}));

TEST_F(FakeLibraryTest, ProgressWithoutARecordIsIgnored) {
    ProgressWindow frame;
    frame.SetProgramFolder(folder_.path());
    frame.AttachWindow(XWnd_Create(0, 0, 50, 50, "progress"));
    // A WPARAM of 0 carries no record: the handler returns 0, records no text and makes no call.
    EXPECT_EQ(XWnd_SendMessage(frame.GetWindow(), kMsgProgress, 0, 0), 0);
    EXPECT_TRUE(frame.texts.empty());
    EXPECT_EQ(Calls(1000), 0);
}

TEST_F(FakeLibraryTest, CommunicationMessageIsWrittenToTheConsole) {
    CDialog_ZiruZod frame;
    frame.SetProgramFolder(folder_.path());
    frame.AttachWindow(XWnd_Create(0, 0, 50, 50, "communication"));
    testing::internal::CaptureStdout();
    // The values are printed raw, so lParam -4 shows as "--4".
    XWnd_SendMessage(frame.GetWindow(), kMsgCommunication, 3, -4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message receive success:wParam-3,lParam--4\n");
}

TEST_F(FakeLibraryTest, OemFileNamesTheEdition) {
    // file is the file's text, or null for no file; the other fields are the expected id, names,
    // and whether the missing-file line appears.
    struct Case {
        const char* file;  // null: no file
        const char* id;
        const char* display;
        const char* short_name;
        bool console_line;
    } cases[] = {
        {nullptr, "0", "pellix游戏加速器", "pellix", true},
        {"", "0", "pellix游戏加速器", "pellix", true},
        {"FAKE:{\"id\":\"7\",\"link_name\":\"品牌加速器\",\"produce\":\"brand\"}", "7",
         "品牌加速器", "brand", false},
        // A member that is missing keeps its default.
        {"FAKE:{\"id\":\"8\",\"link_name\":\"品牌\"}", "8", "品牌", "pellix", false},
        // Text the library cannot decode, or that is not JSON: defaults.
        {"{\"id\":\"9\"}", "0", "pellix游戏加速器", "pellix", false},
        {"FAKE:not json", "0", "pellix游戏加速器", "pellix", false},
        {"FAKE:[1,2]", "0", "pellix游戏加速器", "pellix", false},
    };
    // A fresh folder for each case, so no file is left over from the one before.
    for (const Case& c : cases) {
        TempFolder folder;
        if (c.file != nullptr) folder.Write("oem_file_name.ini", c.file);
        CDialog_ZiruZod frame;
        frame.SetProgramFolder(folder.path());
        testing::internal::CaptureStdout();
        // The OEM file is read while the window is attached, so the capture spans AttachWindow.
        frame.AttachWindow(XWnd_Create(0, 0, 50, 50, "oem"));
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string label = c.file != nullptr ? c.file : "(no file)";
        EXPECT_EQ(frame.GetOemId(), c.id) << label;
        EXPECT_EQ(frame.GetProductDisplayName(), c.display) << label;
        EXPECT_EQ(frame.GetProductShortName(), c.short_name) << label;
        EXPECT_EQ(
            console.find("The content of the oem_file is empty or This file has been lost \n") !=
                std::string::npos,
            c.console_line)
            << label;
        // Each frame's window is destroyed before the next case.
        frame.Close(0);
    }
}

// ---------------------------------------------------------------------------
// Fonts and palette

class FontTableTest : public FrameTest {
protected:
    // The font table is static, so it is destroyed and the DPI reset, or the next test would see
    // them.
    void TearDown() override {
        FontTable::DestroyFonts();
        SetDpiForTesting(0);
    }

    // -1 when the entry is missing or its info cannot be read.
    static int SizeOf(int index) {
        XcFontInfo info;
        return XFont_GetInfo(FontTable::GetFont(index), &info) ? info.size : -1;
    }
};

TEST_F(FontTableTest, SizesFollowTheDpi) {
    // Sizes at 96 DPI; each expected size is size*96/dpi in integer division, so at 120 DPI 10
    // gives 8 and 12 gives 9.6, cut to 9.
    const int sizes[kFontCount] = {8,  8,  8,  9,  9,  10, 10, 10, 11, 11, 12, 12, 12, 14,
                                   14, 16, 16, 16, 18, 18, 18, 20, 22, 24, 25, 42, 50};
    TempFolder folder;  // no digital font here
    for (int dpi : {96, 120}) {
        SetDpiForTesting(dpi);
        FontTable table(folder.path());
        testing::internal::CaptureStdout();
        table.InitFonts(1, "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "dpi_value:" + std::to_string(dpi) + "\n");
        EXPECT_EQ(table.dpi(), dpi);
        for (int i = 0; i < kFontCount; ++i) {
            // Entries 20 and 23 use the digital font, and this folder has none.
            if (i == 20 || i == 23) continue;
            EXPECT_EQ(SizeOf(i), sizes[i] * 96 / dpi) << "entry " << i << " at " << dpi;
        }
    }
    // At 120 DPI ten points become 8 and twelve become 9.
    EXPECT_EQ(SizeOf(5), 8);
    EXPECT_EQ(SizeOf(10), 9);
    XcFontInfo info;
    ASSERT_TRUE(XFont_GetInfo(FontTable::GetFont(11), &info));
    EXPECT_EQ(info.style, XC_FONT_STYLE_BOLD);
    EXPECT_EQ(info.face, kUiFontFace);
    // Indexes outside 0 to kFontCount-1 give null.
    EXPECT_EQ(FontTable::GetFont(-1), nullptr);
    EXPECT_EQ(FontTable::GetFont(kFontCount), nullptr);
}

TEST_F(FontTableTest, MissingDigitalFontLeavesOnlyItsTwoEntriesEmpty) {
    SetDpiForTesting(96);
    TempFolder folder;
    FontTable table(folder.path());
    testing::internal::CaptureStdout();
    table.InitFonts(1, "");
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < kFontCount; ++i) {
        // Only the two digital entries are empty.
        EXPECT_EQ(FontTable::GetFont(i) == nullptr, i == 20 || i == 23) << "entry " << i;
    }
    // DestroyFonts empties every entry.
    FontTable::DestroyFonts();
    for (int i = 0; i < kFontCount; ++i) EXPECT_EQ(FontTable::GetFont(i), nullptr);
}

TEST_F(FontTableTest, DigitalFontBesideTheProgramFillsItsEntries) {
    const std::string shipped = std::string(ORVANE_BIN_DIR) + "/" + kDigitalFontFile;
    // The font must be shipped beside the built program; a build without it skips the test.
    if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "no " << shipped << " in this build";
    SetDpiForTesting(96);
    TempFolder folder;
    // copy_file does not create folders, so the Font folder is made first.
    std::filesystem::create_directories(folder.File("Font"));
    std::filesystem::copy_file(shipped, folder.File(kDigitalFontFile));
    FontTable table(folder.path());
    testing::internal::CaptureStdout();
    table.InitFonts(1, "");
    testing::internal::GetCapturedStdout();
    // 18 and 24 are the 96 DPI sizes of entries 20 and 23.
    EXPECT_EQ(SizeOf(20), 18);
    EXPECT_EQ(SizeOf(23), 24);
    XcFontInfo info;
    ASSERT_TRUE(XFont_GetInfo(FontTable::GetFont(20), &info));
    EXPECT_NE(info.face, kUiFontFace);
}

TEST_F(FontTableTest, LayoutsNameFontsByTableIndex) {
    SetDpiForTesting(96);
    TempFolder folder;
    FontTable table(folder.path());
    testing::internal::CaptureStdout();
    table.InitFonts(1, "");
    testing::internal::GetCapturedStdout();
    // A layout names fonts by table index; the popup's upper text gets entry 5.
    HWINDOW window = XC_LoadLayout(test::LayoutFixture("popup.xml"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(XShapeText_GetFont(XC_GetObjectByIDName(window, "@ID_Text_PopupTextUp")),
              FontTable::GetFont(5));
}

TEST(ColorPaletteTest, NamedEntries) {
    ColorPalette palette;
    // RGB puts red in the lowest byte, so 246, 156, 13 packs to 0x000D9CF6.
    EXPECT_EQ(palette.GetColor(ColorPalette::kOrange), RGB(246, 156, 13));
    EXPECT_EQ(palette.GetColor(ColorPalette::kOrange), 0x000D9CF6u);
    EXPECT_EQ(palette.GetColor(ColorPalette::kWhite), 0x00FFFFFFu);
    // Indexes outside the palette give 0.
    EXPECT_EQ(palette.GetColor(-1), 0u);
    EXPECT_EQ(palette.GetColor(ColorPalette::kCount), 0u);
}

}  // namespace
}  // namespace orvane
