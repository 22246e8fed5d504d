/*
 * Runs StartupWorker against ScriptedServices, which records each service call and decides its
 * success by how many times that call has been made. FakeClock records each requested pause
 * instead of waiting. StatusSink stands in for the main proc: it binds kStartupStatus under the
 * main proc's owner id and collects each status argument once view_.Pump() delivers it. The tests
 * check the call order of a full start and the attempts and pauses of each step. They also check
 * what a step that gives up writes to the status list, the console and the log file.
 */
#include "app/startup_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/event.h"
#include "core/log.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

// Service calls that succeed from a given attempt on (0 = never), recording
// the order in which they were made.
class ScriptedServices : public StartupServices {
public:
    // A name missing from the map succeeds on its first attempt; 0 means it never succeeds.
    std::map<std::string, int> succeed_at;  // call name -> attempt that succeeds
    std::vector<std::string> calls;
    bool go_on = true;

    bool ResolveServiceAddress() override { return Attempt("address"); }
    // continue_flag is written only on success; go_on false tells the worker to stop after the
    // update check.
    bool CheckForUpdate(bool& continue_flag) override {
        bool ok = Attempt("update");
        if (ok) continue_flag = go_on;
        return ok;
    }
    bool LoadClientConfiguration() override { return Attempt("init"); }
    bool ConnectPushChannel() override { return Attempt("push"); }
    bool LoadPageAddress(const std::string& action) override { return Attempt("jump:" + action); }
    bool LoadNotice() override { return Attempt("notice"); }
    bool OpenStatistics() override { return Attempt("open"); }
    bool LoadGameList() override { return Attempt("games"); }
    void DownloadBanners() override { calls.push_back("banners"); }

    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }

private:
    // The call is recorded before counting, so Count includes this attempt: with succeed_at 4 the
    // first three attempts fail and the fourth succeeds.
    bool Attempt(const std::string& name) {
        calls.push_back(name);
        auto it = succeed_at.find(name);
        int at = it == succeed_at.end() ? 1 : it->second;
        return at != 0 && Count(name) >= at;
    }
};

class FakeClock : public Clock {
public:
    void SleepFor(std::chrono::milliseconds duration) override { sleeps.push_back(duration.count()); }
    std::vector<long long> sleeps;
};

struct StatusSink : EventReceiver {
    // Binding under kMainProcOwner makes the sink receive the statuses meant for the main proc,
    // which this fixture never creates.
    StatusSink() : EventReceiver(kMainProcOwner) { Bind(EventId::kStartupStatus, &StatusSink::On); }
    void On(Event_Zq* e) { statuses.push_back(e->argument); }
    std::vector<int> statuses;
};

class StartupWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { EventRegistry::Instance().Clear(); }
    void TearDown() override { EventRegistry::Instance().Clear(); }

    // The sink is built before the worker, so it is already bound when the first status is posted.
    // The tests show 0 first, then 2 for a finished start or 1 for one that gave up.
    std::vector<int> Run() {
        StatusSink sink;
        StartupWorker worker(services_, clock_, connected_);
        worker.Run();
        view_.Pump();
        return sink.statuses;
    }

    test::RecordingView view_;
    ScriptedServices services_;
    FakeClock clock_;
    // The worker sets this flag after the push channel connects and clears it when the channel
    // cannot connect.
    std::atomic<bool> connected_{false};
};

TEST_F(StartupWorkerTest, RunsTheWholeSequenceInOrderAndEndsReady) {
    EXPECT_EQ(Run(), (std::vector<int>{0, 2}));
    EXPECT_EQ(services_.calls,
              (std::vector<std::string>{"address", "update", "init", "push", "jump:reg", "jump:buy",
                                        "jump:forget_pass", "notice", "open", "games", "banners"}));
    EXPECT_TRUE(connected_);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(StartupWorkerTest, UnreachableServiceGivesUpAfterTenAttemptsFiveSecondsApart) {
    services_.succeed_at["address"] = 0;
    EXPECT_EQ(Run(), (std::vector<int>{0, 1}));
    EXPECT_EQ(services_.Count("address"), 10);
    EXPECT_EQ(services_.calls.size(), 10u) << "nothing else is tried";
    // Ten attempts leave nine pauses of 5000 ms, because no pause follows the last attempt.
    EXPECT_EQ(clock_.sleeps, std::vector<long long>(9, 5000));
}

TEST_F(StartupWorkerTest, AddressFoundOnALaterAttemptGoesOn) {
    services_.succeed_at["address"] = 4;
    EXPECT_EQ(Run(), (std::vector<int>{0, 2}));
    EXPECT_EQ(clock_.sleeps, std::vector<long long>(3, 5000));
}

TEST_F(StartupWorkerTest, FailedUpdateChecksAreLoggedAndEndTheStart) {
    char folder[] = "/tmp/orvane_startup_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so folder then names the new directory.
    ASSERT_NE(mkdtemp(folder), nullptr);
    SetLogFolder(folder);
    services_.succeed_at["update"] = 0;
    EXPECT_EQ(Run(), (std::vector<int>{0, 1}));
    // The log folder is reset before the file is read and removed, so later tests do not log into
    // it.
    SetLogFolder("");
    EXPECT_EQ(services_.Count("update"), 10);
    // Update retries pause 10 ms, not the address step's 5000.
    EXPECT_EQ(clock_.sleeps, std::vector<long long>(9, 10));
    std::string log;
    FILE* f = fopen((std::string(folder) + "/client.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    log.assign(buffer, fread(buffer, 1, sizeof(buffer), f));
    fclose(f);
    std::filesystem::remove_all(folder);
    size_t lines = 0;
    // Moving at to one past each match counts every occurrence once; only the first 4096 bytes of
    // the log are read.
    for (size_t at = 0; (at = log.find("Failed to detect update information ！", at)) !=
                        std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 10u);
}

TEST_F(StartupWorkerTest, UpdateThatTakesOverStopsWithoutFurtherEvent) {
    services_.go_on = false;
    EXPECT_EQ(Run(), (std::vector<int>{0}));
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"address", "update"}));
}

TEST_F(StartupWorkerTest, AttemptLimitsOfEachStep) {
    struct Case {
        const char* call;
        int attempts;
        std::vector<int> statuses;
        const char* console;  // line written when the step gives up, or ""
    };
    const Case cases[] = {
        {"init", 10, {0, 1}, ""},
        {"jump:reg", 3, {0, 2}, ""},
        {"jump:buy", 3, {0, 2}, ""},
        {"jump:forget_pass", 3, {0, 2}, "get URL of forget password error！\n"},
        {"notice", 3, {0, 2}, "get URL of account error ！\n"},
        {"open", 3, {0, 2}, "post open count error ！\n"},
        {"games", 10, {0, 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh ScriptedServices drops the counts and calls left by the previous case.
        services_ = ScriptedServices();
        services_.succeed_at[c.call] = 0;
        testing::internal::CaptureStdout();
        auto statuses = Run();
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(statuses, c.statuses);
        // Init and games give up after ten attempts and end the start with 1; the page, notice and
        // open steps give up after three and the start still ends ready.
        EXPECT_EQ(services_.Count(c.call), c.attempts);
        EXPECT_EQ(console, c.console);
        // Banners are downloaded only when the start ends ready.
        EXPECT_EQ(services_.Count("banners"), c.statuses.back() == 2 ? 1 : 0);
    }
}

TEST_F(StartupWorkerTest, PushChannelThatCannotConnectDoesNotStopTheStart) {
    services_.succeed_at["push"] = 0;
    connected_ = true;
    EXPECT_EQ(Run(), (std::vector<int>{0, 2}));
    // The push channel gets one attempt, and its failure clears the connected flag set before the
    // run.
    EXPECT_EQ(services_.Count("push"), 1);
    EXPECT_FALSE(connected_);
}

}  // namespace
}  // namespace orvane
