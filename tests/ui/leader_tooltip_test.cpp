// The guide overlay and the hint window, offscreen.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/cui_tooltip.h"
#include "framework/fonts.h"
#include "ui/cui_leader.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Compares all four edges field by field. Every rectangle check in these tests, for windows and
// for elements, goes through this.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Notes where the logo stands after each tick of the real window timer.
class RecordingLeader : public CUi_Leader {
  public:
    // Runs the base handler first, so the rectangle recorded is the logo's place after this tick
    // has moved it. A tick that arrives once the window is gone records nothing.
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override {
        const int result = CUi_Leader::Ziruzod_OnTimer(timer_id, handled);
        if (GetWindow() != nullptr) {
            RECT rect{};
            XEle_GetRect(logo(), &rect);
            positions.push_back(rect);
            // The text and font are read once, on the first tick that records, and later ticks
            // leave them as they are.
            if (text.empty()) {
                text = XShapeText_GetText(add_text());
                text_font = XShapeText_GetFont(add_text());
            }
        }
        return result;
    }
    // One rectangle for each tick that ran with the window open. The first test expects exactly
    // ten.
    std::vector<RECT> positions;
    std::string text;
    HFONTX text_font = nullptr;
};

class LeaderTest : public ::testing::Test {
  protected:
    // Loads fonts from the layout fixture folder before each test, so FontTable::GetFont lookups
    // in the checks compare against loaded handles.
    void SetUp() override {
        FontTable fonts(test::LayoutFixtureFolder());
        fonts.InitFonts(1, "");
    }
    test::UiTest ui_;
};

// Nothing acts on the guide here. It must run its ten ticks alone and close itself, ending on the
// left rectangle.
TEST_F(LeaderTest, TenTicksThenItClosesItselfOnTheLeft) {
    RecordingLeader leader;
    leader.SetProgramFolder(test::LayoutFixtureFolder());
    // Standard output is captured around the modal run so the printed line for each move can be
    // checked below.
    testing::internal::CaptureStdout();
    // DoModal returns only after the window has closed. The test expects -1 when the guide closes
    // itself.
    const int result = leader.DoModal("leader_window.xml", nullptr, 0);
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(leader.GetWindow(), nullptr);
    EXPECT_EQ(leader.ticks_left(), 0);
    ASSERT_EQ(leader.positions.size(), 10u);
    // Even ticks (0, 2, 4, ...) must land on kRightRect and odd ones on kLeftRect. With ten ticks,
    // the last one (index 9) is on the left.
    for (std::size_t i = 0; i < leader.positions.size(); ++i) {
        const RECT expected = i % 2 == 0 ? CUi_Leader::kRightRect : CUi_Leader::kLeftRect;
        EXPECT_TRUE(SameRect(leader.positions[i], expected)) << "tick " << i;
    }
    EXPECT_TRUE(SameRect(leader.positions.back(), CUi_Leader::kLeftRect));
    EXPECT_EQ(leader.text, "添加游戏");
    EXPECT_NE(leader.text_font, nullptr);
    EXPECT_EQ(leader.text_font, FontTable::GetFont(5));

    // One header line, then five right/left pairs, one line per tick. find is used rather than
    // equality, so other output around this sequence does not fail the test.
    std::string expected_console = "引导界面...\n";
    for (int i = 0; i < 5; ++i) expected_console += "right...\nleft...\n";
    EXPECT_NE(console.find(expected_console), std::string::npos) << console;
}

// Both ways of closing run in one loop. Each pass builds a fresh leader, so nothing from the first
// pass carries into the second.
TEST_F(LeaderTest, ClickOnTheShadeOrEscapeClosesItEarly) {
    enum class Way { kClick, kEscape };
    for (Way way : {Way::kClick, Way::kEscape}) {
        SCOPED_TRACE(way == Way::kClick ? "click" : "escape");
        CUi_Leader leader;
        leader.SetProgramFolder(test::LayoutFixtureFolder());
        // Stays -1 if the scheduled action found the window already gone, and the ASSERT_GE below
        // turns that into a failure.
        int ticks_at_close = -1;
        // Runs while DoModal is pumping events. It notes the ticks still left at the moment it
        // closes the guide, then clicks or presses Escape.
        test::RunLater(30, [&] {
            HWINDOW window = leader.GetWindow();
            if (window == nullptr) return;
            ticks_at_close = leader.ticks_left();
            if (way == Way::kClick) {
                // The click lands at (300, 100) inside the shade's widget.
                QTest::mouseClick(test::WidgetOf(reinterpret_cast<HXCGUI>(leader.shade())),
                                  Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
            } else {
                QTest::keyClick(test::WidgetOf(reinterpret_cast<HXCGUI>(window)), Qt::Key_Escape);
            }
        });
        EXPECT_EQ(leader.DoModal("leader_window.xml", nullptr, 0), -1);
        EXPECT_EQ(leader.GetWindow(), nullptr);
        ASSERT_GE(ticks_at_close, 0) << "the guide was up when the test acted";
        // An unchanged count shows that the timer did not tick again after the window closed.
        EXPECT_EQ(leader.ticks_left(), ticks_at_close) << "no tick after it closed";
    }
}

// ---------------------------------------------------------------------------
// Hint window

class ToolTipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FontTable fonts(test::LayoutFixtureFolder());
        fonts.InitFonts(1, "");
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable char
        // array. The folder receives the 40x15 background picture tooltip_bk.png under
        // orvane/skin_pic.
        char pattern[] = "/tmp/orvane_tooltip_XXXXXX";
        folder_ = mkdtemp(pattern);
        fs::create_directories(fs::path(folder_) / "orvane" / "skin_pic");
        const auto png = test::FramedPng(40, 15);
        std::ofstream(fs::path(folder_) / "orvane" / "skin_pic" / "tooltip_bk.png",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
    // Removes the temporary folder together with the picture.
    void TearDown() override { fs::remove_all(folder_); }

    test::UiTest ui_;
    std::string folder_;
};

TEST_F(ToolTipTest, ShownUnderTheMouseWithItsText) {
    struct Case {
        QPoint mouse;
        RECT expected;
    };
    // The window is placed 150 to the left of the cursor and 10 below it, and it is not kept on
    // screen. For the cursor at (400, 300): left 400-150=250, top 300+10=310, right 250+174=424,
    // bottom 310+67=377. For the cursor at (20, 40): left 20-150=-130.
    const Case cases[] = {
        {{400, 300}, {250, 310, 424, 377}},
        // Near the screen's left edge it starts left of the screen.
        {{20, 40}, {-130, 50, 44, 117}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mouse.x());
        QCursor::setPos(c.mouse);
        // Every expected rectangle depends on the cursor, so the test stops if setPos did not take
        // effect.
        ASSERT_EQ(QCursor::pos(), c.mouse);
        CUi_ToolTip tooltip;
        tooltip.SetProgramFolder(folder_);
        tooltip.ShowTooltip(nullptr, u"智能模式：自动选择最佳线路");
        HWINDOW window = tooltip.GetWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(XWnd_IsShow(window));

        RECT rect{};
        ASSERT_TRUE(XWnd_GetRect(window, &rect));
        EXPECT_TRUE(SameRect(rect, c.expected))
            << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
        EXPECT_EQ(rect.right - rect.left, CUi_ToolTip::kWidth);
        EXPECT_EQ(rect.bottom - rect.top, CUi_ToolTip::kHeight);

        HXCGUI text = tooltip.text_shape();
        EXPECT_EQ(XShapeText_GetText(text), "智能模式：自动选择最佳线路");
        EXPECT_EQ(XC_GetAccessibleName(text), "智能模式：自动选择最佳线路");
        EXPECT_EQ(XShapeText_GetTextColor(text), 0x999999u);
        EXPECT_EQ(XShapeText_GetFont(text), FontTable::GetFont(0));

        // The body fills the window with its picture; the text sits inside
        // the padding.
        RECT body{}, inner{};
        XEle_GetRect(tooltip.body(), &body);
        // The body covers the whole 174x67 window. The text rectangle is inset 7 on the left and
        // right and 10 on the top and bottom: 174-7=167 and 67-10=57.
        EXPECT_TRUE(SameRect(body, RECT{0, 0, 174, 67}));
        EXPECT_EQ(XBkM_GetCount(XEle_GetBkManager(tooltip.body())), 1);
        XShape_GetRect(text, &inner);
        EXPECT_TRUE(SameRect(inner, RECT{7, 10, 167, 57}))
            << inner.left << "," << inner.top << "," << inner.right << "," << inner.bottom;

        // After Close(0) the tooltip no longer holds a window.
        tooltip.Close(0);
        EXPECT_EQ(tooltip.GetWindow(), nullptr);
    }
}

// A second ShowTooltip closes the first window and builds another, so the open-window count grows
// by one, not two.
TEST_F(ToolTipTest, EachShowingBuildsOneNewWindow) {
    QCursor::setPos(QPoint(300, 200));
    CUi_ToolTip tooltip;
    tooltip.SetProgramFolder(folder_);
    const int open_before = xcgui_testing::OpenWindowCountForTesting();
    tooltip.ShowTooltip(nullptr, u"first");
    HWINDOW first = tooltip.GetWindow();
    tooltip.ShowTooltip(nullptr, u"second");
    HWINDOW second = tooltip.GetWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_FALSE(XC_IsHWINDOW(reinterpret_cast<HXCGUI>(first))) << "the earlier one is closed";
    // Events are processed before counting so the closed first window is really gone from the
    // count.
    xcgui_testing::ProcessEventsForTesting();
    EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), open_before + 1);
    EXPECT_EQ(XShapeText_GetText(tooltip.text_shape()), "second");
    tooltip.Close(0);
}

}  // namespace
}  // namespace orvane
