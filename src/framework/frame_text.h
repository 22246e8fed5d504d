// Texts the windows show for clocks, durations and transfer rates.
#pragma once

#include <string>

namespace orvane {

// "%d" for n >= 10, else "0%d".
std::string TwoDigits(int n);

// "MM:SS" of a count of seconds, the hours going to *hours as "%d". Below a
// minute only the seconds count, below an hour minutes and seconds, below a
// day hours too; from a day on everything is 0 ("00:00", hours "0").
// A negative count reads as 0.
std::string FormatClock(long long seconds, std::string* hours);

// A count of seconds in calendar units of 30-day months and 360-day years.
struct Duration {
    long long years = 0;
    long long months = 0;
    long long days = 0;
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
};
inline constexpr long long kSecondsPerMonth = 2592000;
inline constexpr long long kSecondsPerYear = 31104000;
Duration SplitDuration(long long seconds);

// A rate in bits per second, or an amount, as a number ("%.2f") and a unit:
// below 819200 kilobytes ("kb", value / 8192), otherwise megabytes ("M",
// value / 8388608).
void FormatRate(double bits_per_second, std::string* number, std::string* unit);

}  // namespace orvane
