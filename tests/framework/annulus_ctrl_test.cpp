// The ring progress control drawn on a real element, offscreen: which part of
// the ring the arc covers for a value, and that painting leaves the value.
#include "framework/annulus_ctrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui_test_support.h"

namespace orvane {
namespace {

constexpr std::uint32_t kArcColour = 0xFF00E0DF;
constexpr std::uint32_t kInnerRing = 0xFF323232;
constexpr std::uint32_t kOuterRing = 0xFF5A5A64;

class AnnulusCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = XWnd_Create(0, 0, 240, 240, "ring");
        element_ = XEle_Create(20, 20, 200, 200, window_);
        ring_.Create(element_, 8);
        XWnd_ShowWindow(window_, SW_SHOW);
    }

    // The pixel at the angle (degrees, clockwise from 3 o'clock) and the
    // distance from the ring's centre.
    std::uint32_t At(const xcgui_testing::Pixels& pixels, double degrees, double radius) const {
        const double a = degrees * M_PI / 180.0;
        const int x = 20 + 100 + static_cast<int>(std::lround(radius * std::cos(a)));
        const int y = 20 + 100 + static_cast<int>(std::lround(radius * std::sin(a)));
        return pixels.At(x, y);
    }

    test::UiTest ui_;
    HWINDOW window_ = nullptr;
    HELE element_ = nullptr;
    CAnnulus_Ctrl ring_;
};

TEST_F(AnnulusCtrlTest, TheArcCoversValueTimesThreePointSixDegreesFromThreeOClock) {
    // The ring's middle line: 200 pixels less an inset of 8 each side.
    constexpr double kRadius = 92;
    struct Case {
        float value;
        std::vector<double> covered;
        std::vector<double> uncovered;
    };
    const Case cases[] = {
        {0, {}, {5, 90, 180, 270}},
        {25, {5, 45, 85}, {95, 180, 270}},
        {50, {5, 90, 175}, {185, 270, 355}},
        {99, {5, 180, 350}, {358}},
        {100, {5, 90, 180, 270, 355}, {}},
        // The waiting animation counts past 100: a whole ring, no more.
        {150, {5, 90, 180, 270, 355}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ring_.SetValue(c.value);
        ring_.Redraw();
        const auto pixels = xcgui_testing::RenderWindowForTesting(window_);
        for (double angle : c.covered) {
            EXPECT_TRUE(test::NearColour(At(pixels, angle, kRadius), kArcColour))
                << angle << ": " << std::hex << At(pixels, angle, kRadius);
        }
        for (double angle : c.uncovered) {
            EXPECT_TRUE(test::NearColour(At(pixels, angle, kRadius), kInnerRing))
                << angle << ": " << std::hex << At(pixels, angle, kRadius);
        }
        // The wide dark pen shows beyond the others on both sides.
        EXPECT_TRUE(test::NearColour(At(pixels, 300, kRadius + 6), kOuterRing));
        EXPECT_TRUE(test::NearColour(At(pixels, 300, kRadius - 6), kOuterRing));
        // Nothing is drawn in the middle.
        EXPECT_FALSE(test::NearColour(At(pixels, 0, 0), kArcColour));
    }
}

TEST_F(AnnulusCtrlTest, RepaintingKeepsTheSameArc) {
    ring_.SetValue(50);
    const auto first = xcgui_testing::RenderWindowForTesting(window_);
    for (int i = 0; i < 3; ++i) {
        ring_.Redraw();
        const auto again = xcgui_testing::RenderWindowForTesting(window_);
        EXPECT_EQ(again.argb, first.argb) << "paint " << i;
    }
    EXPECT_EQ(ring_.value, 50.0f);
    EXPECT_EQ(ring_.degrees_per_unit, 3.6f);
    EXPECT_EQ(ring_.start_angle, 0.0f);
    EXPECT_EQ(ring_.inset, 8);
}

}  // namespace
}  // namespace orvane
