// The updater's window, offscreen, with a function library double: its one
// line of progress, which reports close it and when, and what it hands to
// ordinal 5.
#include "update/cui_update.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/function_library.h"
#include "core/progress_record.h"
#include "core/temp_folder.h"
#include "framework/single_instance.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using xcgui_testing::ProcessEventsForTesting;

// Each test builds a fresh updater window in SetUp and closes every window in TearDown, so the
// case loop in WhichEndsCloseTheWindow can call both to start over.
class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << library_.error();
        CDialog_ZiruZod::UseFunctionLibraryForTesting(&library_);
        SetSingleInstanceFolderForTesting(folder_.path());
        Noted();  // clears what an earlier test left
        window_ = std::make_unique<CUi_Update>();
        // The pictures lie beside the built programs.
        window_->SetProgramFolder(ORVANE_BIN_DIR);
        window_->Startup(kUpdateLayout, "update", nullptr, 1, 1, kUpdateInstanceName, 0);
        ASSERT_NE(window_->GetWindow(), nullptr);
    }
    void TearDown() override {
        xcgui_testing::CloseAllWindowsForTesting();
        ProcessEventsForTesting();
        window_.reset();
        CDialog_ZiruZod::UseFunctionLibraryForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
    }

    // Delivers a report as the library posts it.
    void Report(int value, const std::string& text, int stage, int outcome) {
        // The record is heap-allocated and passed as the WPARAM; the test keeps no pointer to it
        // after sending.
        auto* record = new ProgressRecord{value, text, stage};
        // The checks that follow read the window right after this call, so the report has to be
        // handled before it returns; the outcome travels as the LPARAM.
        XWnd_SendMessage(window_->GetWindow(), kMsgProgress, reinterpret_cast<WPARAM>(record),
                         outcome);
    }

    // What the double noted: "calls|program|archive|destination|address
    // length|ordinal 8 calls".
    std::string Noted() {
        // Private ordinal 1002 writes the notes and clears them, so each call sees only what
        // happened since the previous one.
        auto take = reinterpret_cast<void (*)(std::string*)>(library_.Resolve(1002));
        std::string noted;
        if (take != nullptr) take(&noted);
        return noted;
    }

    // GetWindow() gives null once the window has closed.
    bool Open() const { return window_->GetWindow() != nullptr; }

    // Declared first, so it is constructed before and destroyed after the folder, the library and
    // the window.
    test::UiTest ui_;
    test::TempFolder folder_;
    FunctionLibrary library_{ORVANE_FAKE_UPDATE_LIBRARY};
    std::unique_ptr<CUi_Update> window_;
};

TEST_F(UpdateWindow, StartsAtZeroWithItsPicturesAndNamedElements) {
    HWINDOW window = window_->GetWindow();
    EXPECT_EQ(XWnd_GetTitle(window), "update");
    RECT client{};
    ASSERT_TRUE(XWnd_GetClientRect(window, &client));
    EXPECT_EQ(client.right - client.left, 300);
    EXPECT_EQ(client.bottom - client.top, 60);
    // The initial percent keeps its % sign; later reports replace it with a bare number.
    EXPECT_EQ(XShapeText_GetText(window_->percent_text()), "0%");
    EXPECT_EQ(XShapeText_GetText(window_->status_text()), "初始化...");
    EXPECT_EQ(XProgBar_GetRange(window_->progress_bar()), 100);
    EXPECT_EQ(XProgBar_GetPos(window_->progress_bar()), 0);
    // Each part is found by its ID and named on the accessibility bus.
    const struct {
        const char* id;
        const char* name;
    } parts[] = {{"@ID_Ele_Update", "更新进度"},
                 {"@ID_Ele_UpdateProgress", "更新进度条"},
                 {"@ID_Text_UpdatePercent", "0%"},
                 {"@ID_Text_UpdateStatus", "初始化..."}};
    // Each ID must resolve, its accessible name must equal its listed text, and its accessible
    // description must equal the ID itself.
    for (const auto& part : parts) {
        HXCGUI object = XC_GetObjectByIDName(window, part.id);
        ASSERT_NE(object, nullptr) << part.id;
        EXPECT_EQ(XC_GetAccessibleName(object), part.name) << part.id;
        EXPECT_EQ(XC_GetAccessibleDescription(object), part.id);
    }
    // The dark blue panel is the window's face.
    const xcgui_testing::Pixels pixels = xcgui_testing::RenderWindowForTesting(window);
    ASSERT_EQ(pixels.width, 300);
    // A point inside the panel, near the left edge and low in the 60-pixel-high client area.
    const std::uint32_t panel = pixels.At(12, 48);
    // Red is taken from bits 16 to 23 and blue from the low byte.
    const int red = (panel >> 16) & 0xFF, blue = panel & 0xFF;
    // Dark blue means blue beats red by more than 10 yet stays under 0x60; for example 0x1A2A50
    // gives red 0x1A and blue 0x50, which passes both checks.
    EXPECT_GT(blue, red + 10) << std::hex << panel;
    EXPECT_LT(blue, 0x60) << std::hex << panel;
}

TEST_F(UpdateWindow, ShowsEachValueAsABareNumberWithItsText) {
    const struct {
        int value;
        const char* text;
    } reports[] = {{10, "正在安装新版本 10%"}, {55, "正在安装新版本 55%"}, {100, "正在等待旧版本退出"}};
    for (const auto& report : reports) {
        Report(report.value, report.text, kStageArchiveExtract, 2);
        // A value of 55 shows as "55", without the sign the initial "0%" had.
        EXPECT_EQ(XShapeText_GetText(window_->percent_text()), std::to_string(report.value));
        EXPECT_EQ(XShapeText_GetText(window_->status_text()), report.text);
        EXPECT_EQ(XProgBar_GetPos(window_->progress_bar()), report.value);
    }
    // None of these reports ends the window or calls ordinal 8.
    EXPECT_TRUE(Open());
    EXPECT_EQ(Noted(), "0||||0|0");
}

TEST_F(UpdateWindow, WhichEndsCloseTheWindow) {
    struct Case {
        int stage;
        int outcome;
        bool closes;
        int after_success_calls;
    };
    // Success after extracting or after the installer download closes the window; success after
    // the archive download calls ordinal 8 yet leaves the window open; a download failure does
    // neither.
    const Case cases[] = {
        {kStageArchiveExtract, kOutcomeSuccess, true, 1},
        {kStageInstallerDownload, kOutcomeSuccess, true, 1},
        {kStageArchiveDownload, kOutcomeSuccess, false, 1},
        {kStageArchiveDownload, kOutcomeFailure, false, 0},
        {kStageInstallerDownload, kOutcomeFailure, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + "/" + std::to_string(c.outcome));
        // A case that closed the window leaves nothing to send to, so the fixture is rebuilt,
        // which also clears the notes.
        if (!Open()) {
            TearDown();
            SetUp();
        }
        // 120 lies above the bar's range of 100; the cases differ only in stage and outcome.
        Report(120, "结束", c.stage, c.outcome);
        EXPECT_EQ(!Open(), c.closes);
        // The last field counts ordinal 8 calls: 1 after each success, 0 after each failure.
        EXPECT_EQ(Noted(), "0||||0|" + std::to_string(c.after_success_calls));
        if (Open()) {
            // A download failure leaves no close timer behind.
            EXPECT_FALSE(XWnd_KillTimer(window_->GetWindow(), kUpdateCloseTimer));
            // An open window keeps the report's text as its status.
            EXPECT_EQ(XShapeText_GetText(window_->status_text()), "结束");
        }
    }
}

// Unlike the download failures, an extract failure arms a close timer.
TEST_F(UpdateWindow, AnUnpackingFailureClosesTheWindowOnTheSecondTick) {
    Report(109, "更新包含有不安全的条目：../x", kStageArchiveExtract, kOutcomeFailure);
    // Still open: the first tick only counts.
    EXPECT_TRUE(Open());
    EXPECT_EQ(XShapeText_GetText(window_->status_text()), "更新包含有不安全的条目：../x");
    // Values above 100 are shown as given: 109 appears as "109".
    EXPECT_EQ(XShapeText_GetText(window_->percent_text()), "109");
    // One tick counted while the window is still open shows that the close waits for a second
    // tick.
    EXPECT_TRUE(test::WaitFor([&] { return window_->GetTimerCount() == 1; }, 20000));
    EXPECT_TRUE(Open());
    EXPECT_TRUE(test::WaitFor([&] { return !Open(); }, 20000));
    // A failure makes no ordinal 8 call.
    EXPECT_EQ(Noted(), "0||||0|0");
}

TEST_F(UpdateWindow, ThePackageWorkHandsTheDescriptionToOrdinalFive) {
    struct Case {
        const char* description;
        const char* noted;
        const char* box;
    };
    // Zip_Run becomes the program, UnZip the archive and UnPack the destination; Exe and Zip
    // appear nowhere in the notes.
    const Case cases[] = {
        {R"({"UnZip": "/c/u/orvane_13.zip", "UnPack": "/opt/orvane", "Exe": "x", "Zip": "y",
             "Zip_Run": "/opt/orvane/orvane-client"})",
         "1|/opt/orvane/orvane-client|/c/u/orvane_13.zip|/opt/orvane|0|0", nullptr},
        {R"({"UnZip": "/c/u/p.zip", "UnPack": "/opt/orvane"})", "1||/c/u/p.zip|/opt/orvane|0|0",
         nullptr},
        {R"({"UnZip": 5, "UnPack": ["/opt"]})", "1||||0|0", nullptr},
        {"not a description", "0||||0|0", "更新包信息解析错误"},
        {"[]", "0||||0|0", "更新包信息解析错误"},
    };
    // Without Zip_Run the program is empty; with values of the wrong type ordinal 5 is still
    // called once with empty strings; text that is not a JSON object makes no call and shows one
    // error box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Boxes are recorded rather than shown, so none waits for a press; recording is switched
        // off again before the checks.
        xcgui_testing::RecordMessageBoxesForTesting(true);
        window_->StartPackageWork(c.description);
        const auto boxes = xcgui_testing::TakeRecordedMessageBoxesForTesting();
        xcgui_testing::RecordMessageBoxesForTesting(false);
        // The address size is 0 in every case.
        EXPECT_EQ(Noted(), c.noted);
        if (c.box != nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].caption, "Error");
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // The window stays either way.
        EXPECT_TRUE(Open());
    }
}

}  // namespace
}  // namespace orvane
