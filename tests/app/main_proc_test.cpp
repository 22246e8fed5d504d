/*
 * Drives MainProc through its event handlers and checks what reaches the view, the console and the
 * timers. MainProcTest posts kTunnelDelay reports, has view_.Pump() deliver them, and compares
 * each with the last shown delay, with the jitter fixed through SetJitterSource. StartupStatusTest
 * posts kStartupStatus values while capturing stdout. It replaces the hooks with recorders so
 * their call order can be checked, and FakeTimers stands in for the periodic work. Both fixtures
 * clear the global EventRegistry before registering and after each test, so no handler left by
 * another test receives these events.
 */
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
        // The lambda captures this, so the value of jitter_ at the moment of a report is what a
        // smoothed report adds; 5 keeps the table below exact.
        proc_.SetJitterSource([this] { return jitter_; });
    }
    void TearDown() override { EventRegistry::Instance().Clear(); }

    int Report(int measured) {
        PostEvent(EventId::kTunnelDelay, measured);
        view_.Pump();
        auto calls = view_.CallsOf("ShowCurrentDelay");
        EXPECT_FALSE(calls.empty());
        // The recorded call reads "ShowCurrentDelay(N)"; skipping its 17 characters leaves "N)",
        // and std::stoi stops at the closing parenthesis.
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
    // Each shown value is the base for the next row, so the rows only hold in this order: 300 is
    // judged against 23, giving 23 + 5 = 28.
    for (const auto& step : steps) {
        EXPECT_EQ(Report(step.measured), step.shown) << "measured " << step.measured;
        EXPECT_EQ(proc_.last_shown_delay(), step.shown);
    }
}

TEST_F(MainProcTest, DefaultJitterStaysWithinSevenMilliseconds) {
    MainProc fresh;
    // Clearing drops the fixture's proc_ handlers, so only fresh receives the reports below and
    // its default jitter is the one exercised.
    EventRegistry::Instance().Clear();
    fresh.RegisterHandlers();
    for (int i = 0; i < 50; ++i) {
        Event_Zq report(EventId::kTunnelDelay, 10000);
        // No pump follows: the shown delay is read right after Dispatch, as the handler has
        // already run inside the call.
        EventRegistry::Instance().Dispatch(&report);
        int shown = fresh.last_shown_delay();
        // A drop to 10 is shown at once and puts the base back to 10, so every round measures the
        // jitter alone: 10000 from 10 shows 10 plus jitter, hence the range 10 to 17.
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

#include "app/startup_worker.h"
#include "support/fake_timers.h"

namespace orvane {
namespace {

class StartupStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventRegistry::Instance().Clear();
        proc_.RegisterHandlers();
    }
    void TearDown() override { EventRegistry::Instance().Clear(); }

    std::string Status(int status) {
        testing::internal::CaptureStdout();
        PostEvent(EventId::kStartupStatus, status);
        view_.Pump();
        return testing::internal::GetCapturedStdout();
    }

    test::RecordingView view_;
    // Declared before proc_, so it is built before the proc and destroyed after it; it records
    // each timer's period and lets a test fire one by hand.
    test::FakeTimers timers_;
    MainProc proc_;
    std::vector<std::string> hooks_called_;
};

// The begin and latest statuses only print, and 99 matches no status and prints nothing; none of
// the three touches the view.
TEST_F(StartupStatusTest, ConsoleLinesOfTheQuietStatuses) {
    EXPECT_EQ(Status(StartupStatus::kBegin), "Begin initialize ...  \n");
    EXPECT_EQ(Status(StartupStatus::kLatest), "Already is the latest version ！");
    EXPECT_EQ(Status(99), "");
    EXPECT_TRUE(view_.Calls().empty());
}

TEST_F(StartupStatusTest, FailedStartShowsTheErrorAndEndsTheProgram) {
    EXPECT_EQ(Status(StartupStatus::kFailed), "Initialize failed ！ \n");
    EXPECT_EQ(view_.Calls(),
              (std::vector<std::string>{
                  "ShowMessage(Initialize error ，please restart and try again ！,0,0)",
                  "CloseMainWindow()"}));
}

TEST_F(StartupStatusTest, ReadyStartsPeriodicWorkThenFillsTheWindowsInOrder) {
    auto& h = proc_.hooks();
    // note builds a hook that appends its label, so hooks_called_ shows which hooks ran and in
    // what order.
    auto note = [this](const char* what) { return [this, what] { hooks_called_.push_back(what); }; };
    h.start_push_watchdog = note("watchdog");
    h.probe_zones = note("probe");
    h.send_heartbeat = note("heartbeat");
    h.heartbeat_interval_s = [] { return 30; };
    h.bind_page_address = [] { return std::string("http://127.0.0.1:18080/bind"); };
    h.clean_user_games = note("clean");
    h.notice_text = [] { return std::string("公告"); };
    h.load_purchase_page = note("purchase");
    h.start_picture_downloader = note("pictures");
    h.auto_sign_in = note("signin");

    // The heartbeat hook is missing from the expected list: the ready status only starts its
    // timer, and the heartbeat runs when that timer fires.
    EXPECT_EQ(Status(StartupStatus::kReady), "Initialize success \n");
    EXPECT_EQ(hooks_called_, (std::vector<std::string>{"watchdog", "probe", "clean", "purchase",
                                                       "pictures", "signin"}));
    EXPECT_EQ(view_.Calls(), (std::vector<std::string>{
                                 "OpenWebView(http://127.0.0.1:18080/bind,0)", "ShowHotGames()",
                                 "ShowUserGames()", "ShowAccountState(2,公告)",
                                 "CloseStartScreen()"}));
    // The zone timer period is 60 s; the heartbeat period is the hook's 30 seconds times 1000.
    EXPECT_EQ(timers_.Period(proc_.zone_timer()), 60000);
    EXPECT_EQ(timers_.Period(proc_.heartbeat_timer()), 30000);
    // Firing the zone timer probes the zones again and firing the heartbeat timer sends one, so
    // the last two recorded hooks are probe, then heartbeat.
    timers_.Fire(proc_.zone_timer());
    timers_.Fire(proc_.heartbeat_timer());
    EXPECT_EQ(hooks_called_.back(), "heartbeat");
    EXPECT_EQ(hooks_called_[hooks_called_.size() - 2], "probe");

    proc_.KillTimers();
    EXPECT_EQ(timers_.Count(), 0u);
}

TEST_F(StartupStatusTest, MissingHeartbeatIntervalMakesNoRunawayTimer) {
    proc_.hooks().send_heartbeat = [] {};
    proc_.hooks().heartbeat_interval_s = [] { return 0; };
    Status(StartupStatus::kReady);
    // An interval of 0 leaves the heartbeat timer id at 0, meaning no timer was set.
    EXPECT_EQ(proc_.heartbeat_timer(), 0);
}

TEST_F(StartupStatusTest, AHugeHeartbeatIntervalIsCutToADayInsteadOfOverflowing) {
    proc_.hooks().send_heartbeat = [] {};
    proc_.hooks().heartbeat_interval_s = [] { return 2147483; };  // * 1000 > INT_MAX
    Status(StartupStatus::kReady);
    ASSERT_NE(proc_.heartbeat_timer(), 0);
    // The expected period is one day, 86,400,000 ms, rather than the hook's value times 1000.
    EXPECT_EQ(timers_.Period(proc_.heartbeat_timer()), 86400 * 1000);
}

TEST_F(StartupStatusTest, EmergencyUpdateOpensThePageShutsDownAndCloses) {
    proc_.hooks().open_update_page = [this] { hooks_called_.push_back("page"); };
    proc_.hooks().shutdown_core = [this] { hooks_called_.push_back("shutdown"); };
    EXPECT_EQ(Status(StartupStatus::kEmergencyUpdate), "Emergency update ！");
    // The update page opens before the core shuts down, and closing the main window is the only
    // view call.
    EXPECT_EQ(hooks_called_, (std::vector<std::string>{"page", "shutdown"}));
    EXPECT_EQ(view_.Calls(), (std::vector<std::string>{"CloseMainWindow()"}));
}

}  // namespace
}  // namespace orvane
