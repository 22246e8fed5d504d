// The client's own windows on the product's layouts, offscreen.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "app/startup_worker.h"
#include "core/event.h"
#include "core/log.h"
#include "core/view_interface.h"
#include "framework/single_instance.h"
#include "platform/text.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"
#include "ui/cui_popup.h"
#include "ui/cui_start.h"
#include "client_ui_support.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::InstantClock;
using test::PopupPresser;
using test::ProgramFolder;
using test::ScriptedStartup;
using test::TextOf;
using test::Press;

// The client version is fixed at 8.0.0, which is where the "V8.0.0" texts checked below come from.
// The single-instance lock is pointed into the test's own program folder and reset afterwards.
class ClientWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetAppState().client_version = "8.0.0";
        SetSingleInstanceFolderForTesting(folder_.path());
    }
    void TearDown() override { SetSingleInstanceFolderForTesting(""); }
    test::UiTest ui_;
    ProgramFolder folder_;
};

// ---------------------------------------------------------------------------
// Message popup

struct PopupSeen {
    // Button texts and visibility as read while the popup was up.
    std::string left, center, right;
    bool left_shown = false, center_shown = false, right_shown = false;
    // message is the upper text line, and version is the popup's version label.
    std::string message, version;
};

// Runs the popup, looks at it once it is up, then presses the key.
int RunPopupAndPress(CUi_Popup& popup, const std::string& folder, int buttons, int icon,
                     Qt::Key key, PopupSeen* seen) {
    // The program folder is set before the run, so the popup uses the folder's copy of the
    // resources.
    popup.SetProgramFolder(folder);
    // Runs 30 ms later, inside RunPopup's modal loop. It records everything, then presses the key,
    // which is what ends the loop. If no window is up yet, it presses nothing.
    test::RunLater(30, [&popup, key, seen] {
        HWINDOW w = popup.GetWindow();
        if (w == nullptr) return;
        auto button = [w](const char* id) {
            return reinterpret_cast<HELE>(XC_GetObjectByIDName(w, id));
        };
        seen->left = XBtn_GetText(button("@ID_Btn_PopupLeft"));
        seen->center = XBtn_GetText(button("@ID_Btn_PopupCenter"));
        seen->right = XBtn_GetText(button("@ID_Btn_PopupRight"));
        seen->left_shown = XEle_IsShow(button("@ID_Btn_PopupLeft"));
        seen->center_shown = XEle_IsShow(button("@ID_Btn_PopupCenter"));
        seen->right_shown = XEle_IsShow(button("@ID_Btn_PopupRight"));
        seen->message = TextOf(w, "@ID_Text_PopupTextUp");
        seen->version = TextOf(w, "@ID_Text_PopupVersion");
        Press(w, key);
    });
    // The message is always the same, so callers can compare the upper text line against it.
    return popup.RunPopup(nullptr, u"当前有新版本，是否更新？", buttons, icon);
}

// Each case gives the texts on the left, centre and right buttons, where "" means the button is
// hidden, plus what Return answers. Kinds 0 and 3 have only a centre button and answer 1. The
// two-button kinds answer 0, the left button's answer.
TEST_F(ClientWindowsTest, PopupButtonsKindsAndKeys) {
    struct Case {
        int kind;
        const char* left;
        const char* center;
        const char* right;
        int enter_answer;
    };
    const Case cases[] = {
        {0, "", "确定", "", 1},
        {1, "确定", "", "取消", 0},
        {2, "续费", "", "取消", 0},
        {3, "", "去开通", "", 1},
        {4, "更新", "", "取消", 0},
    };
    // Each popup object is run twice: first with icon 1 and Return, then again with icon 0 and
    // Escape.
    for (const auto& c : cases) {
        SCOPED_TRACE("buttons kind " + std::to_string(c.kind));
        CUi_Popup popup;
        PopupSeen seen;
        EXPECT_EQ(RunPopupAndPress(popup, folder_.path(), c.kind, 1, Qt::Key_Return, &seen),
                  c.enter_answer);
        EXPECT_EQ(seen.left, c.left);
        EXPECT_EQ(seen.center, c.center);
        EXPECT_EQ(seen.right, c.right);
        EXPECT_EQ(seen.left_shown, *c.left != '\0');
        EXPECT_EQ(seen.center_shown, *c.center != '\0');
        EXPECT_EQ(seen.right_shown, *c.right != '\0');
        EXPECT_EQ(seen.message, "当前有新版本，是否更新？");
        EXPECT_EQ(seen.version, "V8.0.0");

        // Escape answers -1 for every kind, and the second run overwrites seen.
        EXPECT_EQ(RunPopupAndPress(popup, folder_.path(), c.kind, 0, Qt::Key_Escape, &seen), -1)
            << "Escape answers -1";
    }
}

// Kind 9 is not in the table, so the popup keeps the layout's own three texts and shows every
// button.
TEST_F(ClientWindowsTest, PopupKindOutsideTheTableKeepsTheLayoutsButtons) {
    CUi_Popup popup;
    PopupSeen seen;
    EXPECT_EQ(RunPopupAndPress(popup, folder_.path(), 9, 5, Qt::Key_Escape, &seen), -1);
    EXPECT_EQ(seen.left, "确定");
    EXPECT_EQ(seen.center, "更新");
    EXPECT_EQ(seen.right, "取消");
    EXPECT_TRUE(seen.left_shown && seen.center_shown && seen.right_shown);
}

// Clicks are sent as XE_BNCLICK events rather than keys. The left, centre and right buttons answer
// 0, 1 and 2.
TEST_F(ClientWindowsTest, PopupButtonsAnswerLeftCentreRight) {
    // Kind outside the table: all three buttons are there to click.
    for (auto [id, answer] : {std::pair{"@ID_Btn_PopupLeft", 0}, std::pair{"@ID_Btn_PopupCenter", 1},
                              std::pair{"@ID_Btn_PopupRight", 2}}) {
        CUi_Popup popup;
        popup.SetProgramFolder(folder_.path());
        // id = id copies the structured binding into the lambda, because structured bindings
        // cannot be captured directly before C++20.
        test::RunLater(30, [&popup, id = id] {
            HELE button = reinterpret_cast<HELE>(XC_GetObjectByIDName(popup.GetWindow(), id));
            XEle_SendEvent(button, XE_BNCLICK, 0, 0);
        });
        EXPECT_EQ(popup.RunPopup(nullptr, u"?", 9, 0), answer) << id;
    }
}

// ---------------------------------------------------------------------------
// Start-up window

TEST_F(ClientWindowsTest, StartWindowTextsAndPointCycle) {
    CUi_Start start;
    start.SetProgramFolder(folder_.path());
    std::vector<std::string> lit_patterns;
    std::string version, info, info_after_update;
    // Runs 20 ms into the modal loop, so every read happens while the start window exists.
    test::RunLater(20, [&] {
        HWINDOW w = start.GetWindow();
        version = TextOf(w, "@ID_Text_StartVersion");
        info = TextOf(w, "@ID_Text_StartInfo");
        ASSERT_EQ(start.points().size(), 10u);
        auto pattern = [&] {
            std::string p;
            for (HXCGUI point : start.points()) {
                // Builds a pattern with '*' for each point showing the bright image and '.' for
                // the rest; three lit points give "***.......".
                p += XShapePic_GetImage(point) == start.bright_point() ? '*' : '.';
            }
            return p;
        };
        // Drive the timer by hand from a known step.
        XWnd_KillTimer(w, CUi_Start::kPointTimer);
        bool handled = false;
        for (int tick = 0; tick < 13; ++tick) {
            start.Ziruzod_OnTimer(CUi_Start::kPointTimer, &handled);
            lit_patterns.push_back(pattern());
        }
        // The new text is shown behind the "更新:" prefix checked below.
        start.SetStartInfo("12%");
        info_after_update = TextOf(w, "@ID_Text_StartInfo");
        // Close(0) ends the modal loop, and DoModal still answers -1 for it.
        start.Close(0);
    });
    EXPECT_EQ(start.DoModal(kStartLayout, nullptr, 0), -1);
    EXPECT_EQ(version, "orvane游戏加速器 V8.0.0");
    EXPECT_EQ(info, "正在启动...");
    EXPECT_EQ(info_after_update, "更新:12%");
    ASSERT_EQ(lit_patterns.size(), 13u);
    // The timer may already have lit the first point before the test took
    // over; from the step it took over at, one more point lights per tick,
    // one tick draws nothing, the next shows all dark.
    std::vector<std::string> expected;
    // The expected sequence has 13 entries. Patterns 1 to 10 light one more point each, entry 11
    // repeats the full row, entry 12 is all dark, and entry 13 has one point lit again.
    for (int n = 1; n <= 10; ++n) expected.push_back(std::string(n, '*') + std::string(10 - n, '.'));
    expected.push_back(expected.back());
    expected.push_back(std::string(10, '.'));
    expected.push_back("*.........");
    // The number of lit points after the first driven tick gives its place in the sequence. For
    // example, 3 stars means tick 0 is compared with expected[2], tick i with expected[2+i], and
    // the loop stops once expected runs out. An all-dark first tick fails the ASSERT_GE below.
    const auto first_lit = static_cast<std::size_t>(
        std::count(lit_patterns[0].begin(), lit_patterns[0].end(), '*'));
    ASSERT_GE(first_lit, 1u);
    for (std::size_t i = 0; first_lit - 1 + i < expected.size(); ++i) {
        EXPECT_EQ(lit_patterns[i], expected[first_lit - 1 + i]) << "tick " << i;
    }
}

TEST_F(ClientWindowsTest, StartWindowAnimatesOnItsOwnTimer) {
    CUi_Start start;
    start.SetProgramFolder(folder_.path());
    int lit = 0;
    // At one step every 100 ms, at least two points should be lit by 450 ms.
    test::RunLater(450, [&] {
        for (HXCGUI point : start.points()) lit += XShapePic_GetImage(point) == start.bright_point();
        start.Close(0);
    });
    start.DoModal(kStartLayout, nullptr, 0);
    EXPECT_GE(lit, 2) << "points light up every 100 ms";
}

// ---------------------------------------------------------------------------
// The main window and the start-up

TEST_F(ClientWindowsTest, UnreachableServiceEndsTheProgramWithTheErrorBox) {
    // Every address lookup fails, so start-up uses up all its retries.
    ScriptedStartup services;
    services.reachable = false;
    InstantClock clock;
    // InstantClock records each sleep without waiting, so the retries finish at once.
    CUi_Main main_window(&services, &clock);
    main_window.SetProgramFolder(folder_.path());
    std::string shown;
    PopupPresser presser(main_window, Qt::Key_Return, &shown);
    // The checks follow Startup directly, with no waiting, so Startup has already run the retries,
    // the error box and the close by the time it returns.
    main_window.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);

    EXPECT_EQ(shown, "Initialize error ，please restart and try again ！");
    EXPECT_EQ(main_window.GetWindow(), nullptr) << "the main window is gone";
    // 10 attempts need only 9 sleeps of 5000 ms, one between each pair, with none after the last.
    EXPECT_EQ(services.address_attempts, 10);
    EXPECT_EQ(clock.sleeps(), std::vector<long long>(9, 5000));
    // No window of any kind is left open, including the start window and the error box.
    EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), 0);
}

// The scripted start-up reaches the service, lets the update check go on, and fails only the push
// channel.
TEST_F(ClientWindowsTest, ReadyStartShowsTheMainWindowAndCarriesPostsFromWorkers) {
    ScriptedStartup services;
    InstantClock clock;
    CUi_Main main_window(&services, &clock);
    main_window.SetProgramFolder(folder_.path());
    main_window.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);

    HWINDOW window = main_window.GetWindow();
    ASSERT_NE(window, nullptr) << "status 2 closed the start window and the main window is up";
    EXPECT_TRUE(XWnd_IsShow(window));
    EXPECT_EQ(main_window.start_window().GetWindow(), nullptr);
    EXPECT_EQ(View(), &main_window);
    EXPECT_EQ(TextOf(window, "@ID_Text_MainVersion"), "V8.0.0");

    // Log lines from a worker reach the log file through the window.
    std::thread([] { LogToFile("worker line %s"); }).join();
    ASSERT_TRUE(test::WaitFor([&] {
        return folder_.Read("client.log").find("worker line %s") != std::string::npos;
    }));

    // A question asked from a worker runs on the window thread and gives
    // the worker its answer.
    PopupPresser answer_yes(main_window, Qt::Key_Return);
    // ShowMessage is called from a worker while the popup runs on the window thread. answer_yes
    // presses Return, and with button kind 1 Return answers 0.
    auto answer = std::async(std::launch::async, [&] {
        return main_window.ShowMessage(u"是否确定退出加速器？", 1, 1);
    });
    ASSERT_TRUE(test::WaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), 0);

    // The close button asks, and "确定" ends the program with the settings saved.
    PopupPresser confirm_exit(main_window, Qt::Key_Return);
    // The click opens a confirmation, which confirm_exit answers with Return. The window then
    // closes and the settings file gains the "exitdirect" key.
    XEle_SendEvent(reinterpret_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Btn_MainClose")),
                   XE_BNCLICK, 0, 0);
    ASSERT_TRUE(test::WaitFor([&] { return main_window.GetWindow() == nullptr; }));
    EXPECT_NE(folder_.Read("orvane.ini").find("\"exitdirect\""), std::string::npos);

    // Records posted after the window is gone are dropped, not crashed on.
    std::thread([] { LogToFile("after the end"); }).join();
    // Pending events are processed for 20 ms, so a posted record would have been handled by now if
    // it were going to be.
    xcgui_testing::ProcessEventsForTesting(20);
    EXPECT_EQ(folder_.Read("client.log").find("after the end"), std::string::npos);
}

}  // namespace
}  // namespace orvane
