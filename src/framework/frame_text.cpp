/*
 * Formats clock and duration texts and transfer rates for display, using fixed unit sizes.
 */
#include "framework/frame_text.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

std::string TwoDigits(int n) {
    char text[16];
    // For example, 7 gives "07" and 12 gives "12".
    std::snprintf(text, sizeof(text), n >= 10 ? "%d" : "0%d", n);
    return text;
}

std::string FormatClock(long long seconds, std::string* hours) {
    seconds = std::max(0LL, seconds);
    long long h = 0;
    long long m = 0;
    long long s = 0;
    // For example, 3725 seconds gives h=1, m=2, s=5, so the result is "02:05" with hours "1"; a
    // day or more matches no branch and stays all zero.
    if (seconds < 60) {
        s = seconds;
    } else if (seconds < 3600) {
        m = seconds / 60;
        s = seconds % 60;
    } else if (seconds < 86400) {
        h = seconds / 3600;
        m = seconds % 3600 / 60;
        s = seconds % 60;
    }
    if (hours != nullptr) *hours = std::to_string(h);
    return TwoDigits(static_cast<int>(m)) + ":" + TwoDigits(static_cast<int>(s));
}

Duration SplitDuration(long long seconds) {
    Duration out;
    seconds = std::max(0LL, seconds);
    // Each larger unit only takes its part once the count reaches it, so a
    // plain division from the largest unit down fills exactly those.
    out.years = seconds / kSecondsPerYear;
    seconds %= kSecondsPerYear;
    // For example, 2600000 seconds gives one month with 8000 seconds left, which become 2 hours,
    // 13 minutes and 20 seconds.
    out.months = seconds / kSecondsPerMonth;
    seconds %= kSecondsPerMonth;
    out.days = seconds / 86400;
    seconds %= 86400;
    out.hours = seconds / 3600;
    seconds %= 3600;
    out.minutes = seconds / 60;
    out.seconds = seconds % 60;
    return out;
}

void FormatRate(double bits_per_second, std::string* number, std::string* unit) {
    char text[64];
    // For example, 409600 gives "50.00" "kb", while 819200 gives "0.10" "M".
    if (bits_per_second < 819200) {
        std::snprintf(text, sizeof(text), "%.2f", bits_per_second / 8192);
        if (unit != nullptr) *unit = "kb";
    } else {
        std::snprintf(text, sizeof(text), "%.2f", bits_per_second / 8388608);
        if (unit != nullptr) *unit = "M";
    }
    if (number != nullptr) *number = text;
}

}  // namespace orvane
