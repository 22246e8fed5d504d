// The progress report of window message 2026, which the function library
// posts to the window it was given while it downloads, unpacks or installs.
#pragma once

#include <string>

namespace orvane {

inline constexpr int kMsgProgress = 2026;

// Stages of a report.
inline constexpr int kStageInstallerDownload = 0;
inline constexpr int kStageArchiveDownload = 1;
inline constexpr int kStageArchiveExtract = 2;

// Outcomes, carried as the message's lParam; anything else: still working.
inline constexpr int kOutcomeSuccess = 0;
inline constexpr int kOutcomeFailure = 1;

// Allocated by the poster and sent as the message's wParam; the window that
// handles the message deletes it. A poster whose post fails (or whose
// window closes before delivery) frees it itself.
struct ProgressRecord {
    int value = 0;  // a percentage, or an error code on failure
    std::string text;
    int stage = kStageInstallerDownload;
};

}  // namespace orvane
