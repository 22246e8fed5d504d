/*
 * Checks the frame text helpers against tables of inputs and expected strings or fields: two-digit
 * padding, clock text with separate hours, splitting seconds into calendar units, and rate text
 * with its unit. Each table row is run in a loop and tagged with its input, so a failure names the
 * case.
 */
#include "framework/frame_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(FrameTextTest, TwoDigitsPadsBelowTen) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(9), "09");
    EXPECT_EQ(TwoDigits(10), "10");
    EXPECT_EQ(TwoDigits(123), "123");
}

// The clock text is minutes and seconds within the hour, and the hours wrap at a day: 3661 gives
// "01:01" with hours "1", 86400 gives "00:00" with "0", and negative input gives zeros.
TEST(FrameTextTest, FormatClockByRange) {
    struct Case {
        long long seconds;
        const char* clock;
        const char* hours;
    } cases[] = {
        {0, "00:00", "0"},      {59, "00:59", "0"},    {60, "01:00", "0"},
        {3599, "59:59", "0"},   {3600, "00:00", "1"},  {3661, "01:01", "1"},
        {86399, "59:59", "23"}, {86400, "00:00", "0"}, {1000000, "00:00", "0"},
        {-5, "00:00", "0"},
    };
    for (const Case& c : cases) {
        // Starting from "unset" proves FormatClock writes the hours on every call, zero included.
        std::string hours = "unset";
        EXPECT_EQ(FormatClock(c.seconds, &hours), c.clock) << c.seconds;
        EXPECT_EQ(hours, c.hours) << c.seconds;
    }
}

// The rows imply a month of 30 days and a year of 12 months: kSecondsPerYear - 1 splits into 11
// months, 29 days, 23:59:59.
TEST(FrameTextTest, SplitDurationFillsOnlyTheUnitsItReaches) {
    struct Case {
        long long seconds;
        Duration expected;
    } cases[] = {
        {59, {0, 0, 0, 0, 0, 59}},
        {60, {0, 0, 0, 0, 1, 0}},
        {3599, {0, 0, 0, 0, 59, 59}},
        {3600, {0, 0, 0, 1, 0, 0}},
        {86399, {0, 0, 0, 23, 59, 59}},
        {86400, {0, 0, 1, 0, 0, 0}},
        {kSecondsPerMonth - 1, {0, 0, 29, 23, 59, 59}},
        {kSecondsPerMonth, {0, 1, 0, 0, 0, 0}},
        {kSecondsPerYear - 1, {0, 11, 29, 23, 59, 59}},
        {kSecondsPerYear, {1, 0, 0, 0, 0, 0}},
        {2 * kSecondsPerYear + kSecondsPerMonth + 86400 + 3600 + 61, {2, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Duration d = SplitDuration(c.seconds);
        EXPECT_EQ(d.years, c.expected.years) << c.seconds;
        EXPECT_EQ(d.months, c.expected.months) << c.seconds;
        EXPECT_EQ(d.days, c.expected.days) << c.seconds;
        EXPECT_EQ(d.hours, c.expected.hours) << c.seconds;
        EXPECT_EQ(d.minutes, c.expected.minutes) << c.seconds;
        EXPECT_EQ(d.seconds, c.expected.seconds) << c.seconds;
    }
}

// 8192 bits make 1.00 kb. From 819200 bits (100 kb) the unit is M, at 8388608 bits per M, so
// 819200 shows as "0.10".
TEST(FrameTextTest, FormatRateSwitchesUnitAt819200) {
    struct Case {
        double bits;
        const char* number;
        const char* unit;
    } cases[] = {
        {0, "0.00", "kb"},     {8192, "1.00", "kb"},   {819199.99, "100.00", "kb"},
        {819200, "0.10", "M"}, {8388608, "1.00", "M"}, {12582912, "1.50", "M"},
    };
    for (const Case& c : cases) {
        std::string number, unit;
        FormatRate(c.bits, &number, &unit);
        EXPECT_EQ(number, c.number) << c.bits;
        EXPECT_EQ(unit, c.unit) << c.bits;
    }
}

}  // namespace
}  // namespace orvane
