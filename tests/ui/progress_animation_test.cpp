// The starting page's progress animation on a replaced clock: the values it
// moves through, its leaves and fan, and frames drawn into an element.
#include "ui/progress_animation.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "framework/bind_event.h"
#include "framework/xcgui/xcgui_draw.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The starting page's drawing area.
constexpr int kWidth = 640;
constexpr int kHeight = 100;
// Where its parts land at that size: the fan circle 577..637 around
// (607, 50), the track 37..62 high from x = 5, 602 pixels to the fan's
// centre.
constexpr int kTrackMiddle = 49;
constexpr int kFanX = 607;
constexpr int kFanY = 50;
constexpr double FillEdge(int thousandths) { return 5 + 602.0 * thousandths / 1000; }

constexpr std::uint32_t kBackground = 0xFF1A1A1C;
constexpr std::uint32_t kFilled = 0xFFFF9C0E;
constexpr std::uint32_t kTrack = 0xFF323438;
constexpr std::uint32_t kTrackLine = 0xFFFF9C80;
constexpr std::uint32_t kRing = 0xFFFF9C0D;

class FakeClock {
  public:
    ProgressAnimation::Now Function() {
        return [this] { return now_; };
    }
    void Advance(int ms) { now_ += milliseconds(ms); }

  private:
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Solid test pictures, so a frame's pixels say which one is where: a fan
// whose left half is blue and right half yellow, a red leaf, a green mark.
class TestPictures {
  public:
    TestPictures() {
        char pattern[] = "/tmp/orvane_anim_XXXXXX";
        folder_ = mkdtemp(pattern);
        QImage fan(20, 20, QImage::Format_ARGB32);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) fan.setPixelColor(x, y, x < 10 ? Qt::blue : Qt::yellow);
        }
        Save(fan, "fan.png");
        Save(Solid(16, 12, Qt::red), "leaf.png");
        Save(Solid(16, 16, Qt::green), "100percent.png");
    }
    ~TestPictures() { fs::remove_all(folder_); }
    const std::string& folder() const { return folder_; }

  private:
    static QImage Solid(int w, int h, Qt::GlobalColor color) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    void Save(const QImage& image, const char* name) {
        ASSERT_TRUE(image.save(QString::fromStdString(folder_ + "/" + name), "PNG"));
    }
    std::string folder_;
};

bool Near(std::uint32_t argb, int r, int g, int b) {
    const QColor c = QColor::fromRgba(argb);
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 &&
           std::abs(c.blue() - b) < 40;
}
bool IsBlue(std::uint32_t argb) { return Near(argb, 0, 0, 255); }
bool IsYellow(std::uint32_t argb) { return Near(argb, 255, 255, 0); }
bool IsGreen(std::uint32_t argb) { return Near(argb, 0, 255, 0); }
bool IsRed(std::uint32_t argb) { return Near(argb, 255, 0, 0); }

class ProgressAnimationTest : public ::testing::Test {
  protected:
    FakeClock clock;
    ProgressAnimation animation{clock.Function(), 7};
};

// ---------------------------------------------------------------------------
// Values

TEST_F(ProgressAnimationTest, TargetFollowsOnlyHigherPercentsInRange) {
    struct Case {
        std::vector<int> percents;
        int target;
    };
    const Case cases[] = {
        {{0}, 0},       {{1}, 10},        {{50}, 500},     {{100}, 1000},
        {{101}, 0},     {{-3}, 0},        {{60, 40}, 600}, {{60, 60}, 600},
        {{60, 0}, 600}, {{60, 101}, 600}, {{60, 61}, 610}, {{100, 1}, 1000},
    };
    for (const Case& c : cases) {
        animation.Reset();
        std::string steps;
        for (int percent : c.percents) {
            animation.SetProgress(percent);
            steps += std::to_string(percent) + " ";
        }
        EXPECT_EQ(animation.target(), c.target) << "after " << steps;
        clock.Advance(500);
        EXPECT_EQ(animation.drawn_value(), c.target) << "after " << steps;
    }
}

TEST_F(ProgressAnimationTest, DrawnValueMovesLinearlyWithinHalfASecond) {
    animation.SetProgress(50);
    EXPECT_EQ(animation.drawn_value(), 0);
    clock.Advance(250);
    EXPECT_EQ(animation.drawn_value(), 250);
    clock.Advance(250);
    EXPECT_EQ(animation.drawn_value(), 500);
    clock.Advance(400);
    EXPECT_EQ(animation.drawn_value(), 500);

    // A new target mid-way starts from where the drawing is, not from the
    // old target.
    animation.Reset();
    animation.SetProgress(20);
    clock.Advance(250);
    ASSERT_EQ(animation.drawn_value(), 100);
    animation.SetProgress(60);
    EXPECT_EQ(animation.drawn_value(), 100);
    clock.Advance(250);
    EXPECT_EQ(animation.drawn_value(), 350);
    clock.Advance(250);
    EXPECT_EQ(animation.drawn_value(), 600);

    // A lower target neither moves nor restarts anything.
    animation.SetProgress(30);
    clock.Advance(100);
    EXPECT_EQ(animation.drawn_value(), 600);
}

TEST_F(ProgressAnimationTest, ResetGoesBackToNothing) {
    HDRAW memory = XDraw_CreateMemory(kWidth, kHeight);
    ASSERT_NE(memory, nullptr);
    animation.SetProgress(40);
    clock.Advance(100);
    animation.Draw(memory, kWidth, kHeight);
    ASSERT_GT(animation.leaf_count(), 0);
    ASSERT_NE(animation.fan_angle(), 0);
    animation.Reset();
    EXPECT_EQ(animation.target(), 0);
    EXPECT_EQ(animation.drawn_value(), 0);
    EXPECT_EQ(animation.leaf_count(), 0);
    EXPECT_EQ(animation.fan_angle(), 0);
    // A lower percent than before counts again after a reset.
    animation.SetProgress(10);
    EXPECT_EQ(animation.target(), 100);
    XDraw_Destroy(memory);
}

// ---------------------------------------------------------------------------
// Leaves

TEST_F(ProgressAnimationTest, LeavesPerNewTargetAndTheirLimit) {
    struct Step {
        int advance_ms;
        int percent;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int leaves;
    };
    const Case cases[] = {
        {"one step of ten thousandths", {{0, 1}}, 1},
        {"two small steps add up", {{0, 1}, {0, 2}}, 3},
        {"fifteen at most per target", {{0, 50}}, 15},
        {"sixteen at most in all", {{0, 50}, {0, 60}}, 16},
        {"none beyond sixteen", {{0, 50}, {0, 60}, {0, 90}}, 16},
        {"counted from the drawn value", {{0, 4}, {250, 8}}, 4 + (80 - 20) / 10},
        {"a lower target spawns none", {{0, 5}, {0, 3}}, 5},
        {"out of range spawns none", {{0, 0}, {0, 101}}, 0},
        {"gone after their flight", {{0, 5}, {3000, 0}}, 0},
    };
    for (const Case& c : cases) {
        ProgressAnimation fresh(clock.Function(), 7);
        for (const Step& step : c.steps) {
            clock.Advance(step.advance_ms);
            fresh.SetProgress(step.percent);
        }
        EXPECT_EQ(fresh.leaf_count(), c.leaves) << c.what;
    }
}

TEST_F(ProgressAnimationTest, LeavesDisappearAtTheFilledPart) {
    HDRAW memory = XDraw_CreateMemory(kWidth, kHeight);
    ASSERT_NE(memory, nullptr);
    ProgressAnimation undrawn(clock.Function(), 7);
    for (ProgressAnimation* each : {&animation, &undrawn}) each->SetProgress(90);
    animation.Draw(memory, kWidth, kHeight);
    ASSERT_EQ(animation.leaf_count(), 15);
    // Filled up to x = 547: a leaf gets there 200 ms after its start,
    // and every one starts within a second; the whole flight is 2 s.
    clock.Advance(1400);
    EXPECT_EQ(animation.leaf_count(), 0);
    // Without a frame the track is not placed yet: only the flight counts.
    EXPECT_EQ(undrawn.leaf_count(), 15);
    clock.Advance(1600);  // the last start plus the flight
    EXPECT_EQ(undrawn.leaf_count(), 0);
    XDraw_Destroy(memory);
}

TEST_F(ProgressAnimationTest, AboveNineFiftyLeavesGoAndTheFanRests) {
    HDRAW memory = XDraw_CreateMemory(kWidth, kHeight);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(animation.fan_angle(), 0);
    for (int paint = 1; paint <= 13; ++paint) {
        animation.Draw(memory, kWidth, kHeight);
        EXPECT_EQ(animation.fan_angle(), paint * 30 % 360) << "paint " << paint;
    }

    // Leaves from a first frame on: the track is placed.
    ProgressAnimation calm(clock.Function(), 7);
    calm.SetProgress(90);
    clock.Advance(500);
    calm.SetProgress(100);  // ten more from 900, one fits
    EXPECT_EQ(calm.leaf_count(), 16);
    clock.Advance(250);  // 950: not above yet
    EXPECT_EQ(calm.drawn_value(), 950);
    calm.Draw(memory, kWidth, kHeight);
    EXPECT_EQ(calm.fan_angle(), 30);
    EXPECT_GT(calm.leaf_count(), 0);
    clock.Advance(5);  // 960
    EXPECT_EQ(calm.leaf_count(), 0);
    for (int paint = 0; paint < 3; ++paint) {
        calm.Draw(memory, kWidth, kHeight);
        EXPECT_EQ(calm.fan_angle(), 0);
        EXPECT_EQ(calm.leaf_count(), 0);
    }
    XDraw_Destroy(memory);
}

// ---------------------------------------------------------------------------
// Frames

// The animation in an element of the starting page's size.
class ProgressFrameTest : public ProgressAnimationTest {
  protected:
    ProgressFrameTest() {
        window_ = XWnd_Create(0, 0, kWidth, kHeight, "progress");
        element_ = XEle_Create(0, 0, kWidth, kHeight, window_);
        RegisterEvent(element_, XE_PAINT, 0, this, &ProgressFrameTest::OnDraw, "");
        XWnd_ShowWindow(window_, SW_SHOW);
    }
    ~ProgressFrameTest() override { XWnd_CloseWindow(window_); }

    int OnDraw(HDRAW draw, bool* handled) {
        RECT rect;
        XDraw_GetRect(draw, &rect);
        last_angle = animation.fan_angle();
        animation.Draw(draw, rect.right - rect.left, rect.bottom - rect.top);
        *handled = true;
        return 0;
    }

    xcgui_testing::Pixels Frame() { return xcgui_testing::RenderWindowForTesting(window_); }

    // Whether the fan picture's yellow half covers the point at the given
    // direction (degrees clockwise from the right) 12 pixels off the centre.
    bool YellowAt(const xcgui_testing::Pixels& frame, double direction) const {
        const double a = direction * std::numbers::pi / 180;
        return IsYellow(frame.At(static_cast<int>(std::lround(kFanX + 12 * std::cos(a))),
                                 static_cast<int>(std::lround(kFanY + 12 * std::sin(a)))));
    }

    test::UiTest ui;
    TestPictures pictures;
    HWINDOW window_ = nullptr;
    HELE element_ = nullptr;
    int last_angle = -1;
};

TEST_F(ProgressFrameTest, TrackFilledByTheDrawnShareOnTheBackground) {
    ASSERT_TRUE(animation.LoadPictures(pictures.folder()));
    animation.SetProgress(60);
    clock.Advance(5000);  // the leaves have flown
    const auto frame = Frame();
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    const int edge = static_cast<int>(FillEdge(600));  // 366
    EXPECT_EQ(frame.At(2, 2), kBackground);
    EXPECT_EQ(frame.At(2, kTrackMiddle), kBackground);  // left of the track
    EXPECT_EQ(frame.At(320, 10), kBackground);          // above it
    EXPECT_EQ(frame.At(320, 90), kBackground);          // below it
    EXPECT_EQ(frame.At(30, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(edge - 8, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(edge + 8, kTrackMiddle), kTrack);
    EXPECT_EQ(frame.At(500, kTrackMiddle), kTrack);
    EXPECT_EQ(frame.At(500, 39), kTrackLine);  // its outline, 37..41
    EXPECT_EQ(frame.At(579, kFanY), kRing);    // the fan's ring, 577..581
    // The fan sits in its circle and no leaf is left.
    EXPECT_TRUE(IsBlue(frame.At(kFanX - 10, kFanY)) || IsYellow(frame.At(kFanX - 10, kFanY)));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) ASSERT_FALSE(IsRed(frame.At(x, y))) << x << "," << y;
    }
}

TEST_F(ProgressFrameTest, FillEdgeFollowsTheMove) {
    animation.SetProgress(100);
    clock.Advance(250);  // 500 of 1000
    auto frame = Frame();
    const int half = static_cast<int>(FillEdge(500));  // 306
    EXPECT_EQ(frame.At(half - 8, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(half + 8, kTrackMiddle), kTrack);
    clock.Advance(250);
    frame = Frame();
    EXPECT_EQ(frame.At(half + 8, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(570, kTrackMiddle), kFilled);
}

TEST_F(ProgressFrameTest, LeavesFlyBetweenTheFilledPartAndTheFan) {
    ASSERT_TRUE(animation.LoadPictures(pictures.folder()));
    animation.SetProgress(60);
    clock.Advance(900);
    ASSERT_GT(animation.leaf_count(), 0);
    const auto frame = Frame();
    const int edge = static_cast<int>(FillEdge(600));
    int red = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!IsRed(frame.At(x, y))) continue;
            ++red;
            EXPECT_GT(x, edge - 12) << "a leaf over the filled part at " << x << "," << y;
            EXPECT_LT(x, kFanX + 12) << "a leaf right of the fan at " << x << "," << y;
        }
    }
    EXPECT_GT(red, 0);
}

TEST_F(ProgressFrameTest, FanTurnsPerPaintAndGivesWayToTheMarkAtTheEnd) {
    ASSERT_TRUE(animation.LoadPictures(pictures.folder()));
    animation.SetProgress(50);
    clock.Advance(5000);
    for (int i = 0; i < 4; ++i) {
        const auto frame = Frame();
        ASSERT_GE(last_angle, 0);
        // The picture's right half points where the fan angle says.
        for (int direction : {-45, 45, 135, 225}) {
            const bool yellow = std::cos((direction - last_angle) * std::numbers::pi / 180) > 0;
            EXPECT_EQ(YellowAt(frame, direction), yellow)
                << "angle " << last_angle << ", direction " << direction;
        }
        EXPECT_FALSE(IsGreen(frame.At(kFanX, kFanY)));
    }

    // 960: the fan rests upright, still no mark.
    animation.SetProgress(96);
    clock.Advance(500);
    auto frame = Frame();
    EXPECT_EQ(animation.fan_angle(), 0);
    EXPECT_TRUE(YellowAt(frame, 0));
    EXPECT_TRUE(IsBlue(frame.At(kFanX - 12, kFanY)));
    EXPECT_FALSE(IsGreen(frame.At(kFanX, kFanY)));

    // 990 and above: the mark, centred, instead of the fan.
    animation.SetProgress(99);
    clock.Advance(500);
    frame = Frame();
    EXPECT_TRUE(IsGreen(frame.At(kFanX, kFanY)));
    EXPECT_TRUE(IsGreen(frame.At(kFanX - 7, kFanY - 7)));
    EXPECT_TRUE(IsGreen(frame.At(kFanX + 7, kFanY + 7)));
    EXPECT_FALSE(IsGreen(frame.At(kFanX + 12, kFanY)));
    EXPECT_FALSE(IsBlue(frame.At(kFanX - 12, kFanY)));
    EXPECT_EQ(frame.At(579, kFanY), kRing);
}

TEST_F(ProgressFrameTest, MissingPicturesLeaveTheShapes) {
    const std::string missing = pictures.folder() + "/none";
    EXPECT_FALSE(animation.LoadPictures(missing));
    // One picture short is a failure too, the others still load.
    ProgressAnimation partial(clock.Function());
    fs::remove(pictures.folder() + "/leaf.png");
    EXPECT_FALSE(partial.LoadPictures(pictures.folder()));

    animation.SetProgress(60);
    clock.Advance(600);
    const auto frame = Frame();
    EXPECT_EQ(frame.At(2, 2), kBackground);
    EXPECT_EQ(frame.At(30, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(500, kTrackMiddle), kTrack);
    EXPECT_EQ(frame.At(579, kFanY), kRing);
    EXPECT_EQ(frame.At(kFanX, kFanY), kTrack);  // the empty circle
}

// Frames at the real size with the product's pictures, written for a look
// when ORVANE_SCREENSHOT_DIR is set.
TEST_F(ProgressFrameTest, RealPicturesMidWayAndAtTheEnd) {
    ASSERT_TRUE(animation.LoadPictures(std::string(ORVANE_BIN_DIR) + "/orvane/skin_pic"));
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    auto keep = [this, dir](const char* name) {
        if (dir == nullptr || *dir == '\0') return;
        QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window_));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name)));
    };
    animation.SetProgress(30);
    clock.Advance(500);
    animation.SetProgress(60);
    clock.Advance(1000);
    auto frame = Frame();
    EXPECT_EQ(frame.At(100, kTrackMiddle), kFilled);
    EXPECT_EQ(frame.At(2, 2), kBackground);
    EXPECT_GT(animation.leaf_count(), 0);
    keep("progress_animation.png");

    // The finished mark: an orange disc with a white tick over the fan.
    animation.SetProgress(100);
    clock.Advance(500);
    frame = Frame();
    EXPECT_EQ(frame.At(570, kTrackMiddle), kFilled);
    EXPECT_TRUE(Near(frame.At(kFanX - 14, kFanY - 10), 255, 156, 14));
    EXPECT_EQ(animation.leaf_count(), 0);
    keep("progress_animation_done.png");
}

}  // namespace
}  // namespace orvane
