// The start-up worker: contacts the service before the user can do
// anything, and reports its progress as event 6 with a start-up status.
#pragma once

#include <atomic>
#include <string>

#include "app/clock.h"
#include "core/event.h"

namespace orvane {

// Start-up statuses carried by event 6.
namespace StartupStatus {
inline constexpr int kBegin = 0;
inline constexpr int kFailed = 1;
inline constexpr int kReady = 2;
inline constexpr int kLatest = 8;
inline constexpr int kEmergencyUpdate = 10;
}  // namespace StartupStatus

// The service calls the start-up makes; each call is one attempt and runs on
// the worker thread.
class StartupServices {
public:
    virtual ~StartupServices() = default;
    virtual bool ResolveServiceAddress() = 0;
    // go_on: whether the start may continue (false when an update takes
    // over). Returns whether the check itself succeeded.
    virtual bool CheckForUpdate(bool& go_on) = 0;
    virtual bool LoadClientConfiguration() = 0;
    virtual bool ConnectPushChannel() = 0;
    // action: "reg", "buy" or "forget_pass".
    virtual bool LoadPageAddress(const std::string& action) = 0;
    virtual bool LoadNotice() = 0;
    virtual bool OpenStatistics() = 0;
    virtual bool LoadGameList() = 0;
    virtual void DownloadBanners() = 0;
};

class StartupWorker : public ThreadBase {
public:
    static constexpr int kAddressAttempts = 10;
    static constexpr int kAddressWaitMs = 5000;
    static constexpr int kUpdateAttempts = 10;
    static constexpr int kUpdateWaitMs = 10;
    static constexpr int kConfigurationAttempts = 10;
    static constexpr int kMinorAttempts = 3;
    static constexpr int kGameListAttempts = 10;

    // push_connected: the process-wide flag that records whether the push
    // channel is up.
    StartupWorker(StartupServices& services, Clock& clock, std::atomic<bool>& push_connected);

    // The worker's body: the whole sequence (Start() runs it on a detached
    // thread; the objects must outlive it).
    void Run() override;

private:
    StartupServices& services_;
    Clock& clock_;
    std::atomic<bool>& push_connected_;
};

}  // namespace orvane
