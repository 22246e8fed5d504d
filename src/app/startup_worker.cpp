/*
 * Runs the start-up in a fixed order: address, update check, configuration, push channel, page
 * addresses, notice, statistics, then the game list. It posts event 6 with kBegin first, then
 * either kFailed or kReady. Required steps end the run with kFailed once their retries run out.
 * The minor steps only log a failure, and the push channel's result is only stored in the shared
 * flag.
 */
#include "app/startup_worker.h"

#include "core/event.h"
#include "core/log.h"

namespace orvane {

namespace {

void PostStatus(int status) { PostEvent(EventId::kStartupStatus, status); }

// Tries up to `attempts` times; true on the first success. between() runs
// after each failure but the last.
template <class Attempt, class Between>
bool Retry(int attempts, Attempt attempt, Between between) {
    for (int i = 0; i < attempts; ++i) {
        if (attempt()) return true;
        if (i + 1 < attempts) between();
    }
    return false;
}

template <class Attempt>
bool Retry(int attempts, Attempt attempt) {
    return Retry(attempts, attempt, [] {});
}

}  // namespace

StartupWorker::StartupWorker(StartupServices& services, Clock& clock,
                             std::atomic<bool>& push_connected)
    : services_(services), clock_(clock), push_connected_(push_connected) {}

void StartupWorker::Run() {
    PostStatus(StartupStatus::kBegin);

    bool resolved = Retry(
        kAddressAttempts, [&] { return services_.ResolveServiceAddress(); },
        [&] { clock_.SleepFor(std::chrono::milliseconds(kAddressWaitMs)); });
    if (!resolved) return PostStatus(StartupStatus::kFailed);

    bool go_on = false;
    bool checked = Retry(kUpdateAttempts, [&] {
        // Reset on each attempt, so a failed attempt's value cannot let the start go on.
        go_on = false;
        if (services_.CheckForUpdate(go_on)) return true;
        LogToFile("Failed to detect update information ！");
        return false;
    }, [&] { clock_.SleepFor(std::chrono::milliseconds(kUpdateWaitMs)); });
    if (!checked) return PostStatus(StartupStatus::kFailed);
    // When an update takes over, nothing is posted after kBegin.
    if (!go_on) return;  // an update takes over

    // Without a between step, attempts follow one another with no wait.
    if (!Retry(kConfigurationAttempts, [&] { return services_.LoadClientConfiguration(); })) {
        return PostStatus(StartupStatus::kFailed);
    }

    push_connected_ = services_.ConnectPushChannel();

    for (const char* action : {"reg", "buy", "forget_pass"}) {
        bool loaded = Retry(kMinorAttempts, [&] { return services_.LoadPageAddress(action); });
        // Of the three page addresses, only a failed "forget_pass" is logged.
        if (!loaded && std::string(action) == "forget_pass") {
            LogToConsole("get URL of forget password error！");
        }
    }
    if (!Retry(kMinorAttempts, [&] { return services_.LoadNotice(); })) {
        LogToConsole("get URL of account error ！");
    }
    if (!Retry(kMinorAttempts, [&] { return services_.OpenStatistics(); })) {
        LogToConsole("post open count error ！");
    }

    if (!Retry(kGameListAttempts, [&] { return services_.LoadGameList(); })) {
        return PostStatus(StartupStatus::kFailed);
    }

    // kReady is posted before the banner download, so the user interface does not wait for the
    // banners.
    PostStatus(StartupStatus::kReady);
    services_.DownloadBanners();
}

}  // namespace orvane
