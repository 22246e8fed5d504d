// Reports of the library's jobs reach the program's host as message 2026
// with a record the receiver owns; a refused post frees the record.
#include "function/progress_report.h"

#include <gtest/gtest.h>

#include "recording_host.h"

namespace orvane::function {
namespace {

int g_window = 0;
void* const kWindow = &g_window;

TEST(ProgressReport, ReachesTheHostAsMessage2026) {
    test::RecordingHost host;
    AttachHost(host.host());
    EXPECT_TRUE(PostProgress(kWindow, 42, "正在复制文件", kStageArchiveExtract, kOutcomeWorking));
    EXPECT_TRUE(PostProgress(kWindow, 7, "失败", kStageArchiveDownload, kOutcomeFailure));
    AttachHost(nullptr);

    const auto reports = host.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].window, kWindow);
    EXPECT_EQ(reports[0].msg, kMsgProgress);
    EXPECT_EQ(reports[0].value, 42);
    EXPECT_EQ(reports[0].text, "正在复制文件");
    EXPECT_EQ(reports[0].stage, kStageArchiveExtract);
    EXPECT_EQ(reports[0].outcome, kOutcomeWorking);
    EXPECT_EQ(reports[1].value, 7);
    EXPECT_EQ(reports[1].stage, kStageArchiveDownload);
    EXPECT_EQ(reports[1].outcome, kOutcomeFailure);
}

TEST(ProgressReport, NothingIsPostedWithoutHostOrWindow) {
    AttachHost(nullptr);
    // The records are freed (the sanitizer build would see a leak).
    EXPECT_FALSE(PostProgress(kWindow, 1, "x", kStageArchiveExtract, kOutcomeWorking));

    test::RecordingHost host;
    AttachHost(host.host());
    EXPECT_FALSE(PostProgress(nullptr, 1, "x", kStageArchiveExtract, kOutcomeWorking));
    host.CloseWindow(kWindow);
    EXPECT_FALSE(PostProgress(kWindow, 2, "y", kStageArchiveExtract, kOutcomeSuccess));
    AttachHost(nullptr);
    EXPECT_TRUE(host.Reports().empty());
}

}  // namespace
}  // namespace orvane::function
