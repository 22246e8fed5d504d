#include "app/main_proc.h"

#include <gtest/gtest.h>

#include "support/recording_view.h"

namespace orvane {
namespace {

class MainProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventRegistry::Instance().Clear();
        proc_.RegisterHandlers();
        proc_.SetJitterSource([this] { return jitter_; });
    }
    void TearDown() override { EventRegistry::Instance().Clear(); }

    int Report(int measured) {
        PostEvent(EventId::kTunnelDelay, measured);
        view_.Pump();
        auto calls = view_.CallsOf("ShowCurrentDelay");
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? -1 : std::stoi(calls.back().substr(17));
    }

    test::RecordingView view_;
    MainProc proc_;
    int jitter_ = 5;
};

TEST_F(MainProcTest, DelayReportsAreSmoothedAgainstTheLastShownDelay) {
    struct Step {
        int measured;
        int shown;
    };
    // Starts from 10; a report more than 8 above the last shown one becomes
    // last shown + jitter (5 here); anything else is shown as measured.
    const Step steps[] = {
        {18, 18},  // exactly 8 above 10: shown as is
        {27, 23},  // 9 above 18: 18 + 5
        {300, 28},
        {30, 30},  // within 8 of 28
        {3, 3},    // drops are shown at once
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Report(step.measured), step.shown) << "measured " << step.measured;
        EXPECT_EQ(proc_.last_shown_delay(), step.shown);
    }
}

TEST_F(MainProcTest, DefaultJitterStaysWithinSevenMilliseconds) {
    MainProc fresh;
    EventRegistry::Instance().Clear();
    fresh.RegisterHandlers();
    for (int i = 0; i < 50; ++i) {
        Event_Zq report(EventId::kTunnelDelay, 10000);
        EventRegistry::Instance().Dispatch(&report);
        int shown = fresh.last_shown_delay();
        Event_Zq reset(EventId::kTunnelDelay, 10);
        EventRegistry::Instance().Dispatch(&reset);
        ASSERT_GE(shown, 10);
        ASSERT_LE(shown, 17);
    }
}

TEST_F(MainProcTest, BindsAsOwnerTwo) {
    EXPECT_EQ(proc_.owner(), 2);
    EXPECT_EQ(EventRegistry::Instance().OwnersOf(EventId::kTunnelDelay), (std::vector<int>{2}));
}

}  // namespace
}  // namespace orvane
