// The acceleration controller: runs one acceleration at a time, from the
// user's start through node selection, the account check and the tunnel's
// own connection work to the connected state, a 3-second watch, and the
// stop. Every protocol outcome becomes one notification result that moves
// the state, reports failures to the service and posts event 9.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "accel/iprotocol.h"
#include "accel/node_store.h"

namespace orvane {

enum class AccelState : int32_t {
    kStarting = 0,
    kConnected = 1,
    kIdle = 4,
    kStopping = 5,
};

// Sub-codes of event 9.
enum ProxyState : int {
    kProxyConnecting = 0,
    kProxyConnected = 1,
    kProxyFailed = 2,
    kProxyStopped = 4,
};

class AccelController {
  public:
    static constexpr std::chrono::milliseconds kWatchPeriod{3000};

    explicit AccelController(NodeStore& nodes);
    ~AccelController();
    AccelController(const AccelController&) = delete;
    AccelController& operator=(const AccelController&) = delete;

    // Start-up: remembers the program folder the controller's helpers live
    // in (monitor program, tunnel programs, route cache).
    void Prepare(const std::string& program_folder);
    const std::string& program_folder() const { return program_folder_; }

    // Installs the protocol object of its mode (its type), with the
    // controller's notifier. The mode-4 object becomes the current one.
    void SetProtocol(std::unique_ptr<IProtocol> protocol);
    // Whether the user is signed in (the account controller's state).
    void SetSignedInCheck(std::function<bool()> check) { signed_in_ = std::move(check); }
    // Tests: the watch period.
    void SetWatchPeriod(std::chrono::milliseconds period) { watch_period_ = period; }

    // User-interface thread. 0 started, 1 not signed in, 3 already running.
    int Start();
    // User-interface thread. force: abort whatever runs. 0 stop under way or
    // done, 1 already idle or stopping, 2 not connected.
    int Stop(bool force);
    // 0 switched, 1 no current protocol, 2 already that mode, 3 not idle,
    // -1 no such mode.
    int SetMode(int mode);
    std::string GetModeName() const;
    std::string GetProtocolName() const;
    int current_mode() const;

    AccelState GetState() const { return state_.load(); }
    AccelState state() const { return GetState(); }
    bool IsConnected() const { return GetState() == AccelState::kConnected; }
    int GetTunnelIfIndex();
    std::string GetNodeIp() const;

    // Every protocol outcome, on whatever thread reports it.
    void Notify(int result, const char* message);

    void StartWatch();
    void StopWatch();
    // Forwarded to the node store (60-second timer).
    void ProbeZones();
    // Aborts the OpenVPN, PPTP and driver tunnels (start-up and shutdown).
    void Cleanup();
    // Core shutdown: stops a running acceleration; true when it was connected.
    bool StopForShutdown();
    // Ends every running monitor program of the product; returns how many.
    int EndMonitorPrograms();

    // Asynchronous reports to the service; answers are not used.
    static void ReportBadNode(const std::string& ip);
    static void UploadLog(const std::string& text, const std::string& type);
    void ReportError(const std::string& message);

  private:
    // One run of the start worker. A forced stop or the shutdown cancels it:
    // from then on it starts no tunnel and reports nothing.
    struct Run {
        bool cancelled = false;  // under run_mutex_
    };
    void RunWorker(const std::shared_ptr<Run>& run);
    // Posts the outcome unless the run was cancelled; false when it was.
    bool NotifyUnlessCancelled(const std::shared_ptr<Run>& run, int result, const char* message);
    void CancelRun();
    bool CheckAccount();
    void UploadDriverRoutes();
    IProtocol* current() const { return current_.load(); }

    NodeStore& nodes_;
    std::atomic<AccelState> state_{AccelState::kIdle};
    std::atomic<IProtocol*> current_{nullptr};
    std::array<std::unique_ptr<IProtocol>, 6> protocols_;
    mutable std::mutex node_mutex_;
    std::string node_ip_;
    std::string program_folder_;
    std::function<bool()> signed_in_;
    std::chrono::milliseconds watch_period_{kWatchPeriod};

    // The watch thread: ends when the stop flag is set.
    struct Watch {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
    };
    std::shared_ptr<Watch> watch_;
    std::thread watch_thread_;

    // The start worker. A new one first waits for the one before it, so two
    // never work at once; the last one is joined by the shutdown.
    std::mutex run_mutex_;  // a run's cancel flag, and its tunnel's start
    std::shared_ptr<Run> run_;
    std::mutex worker_mutex_;
    std::thread worker_;
};

// The catalogue's current game and area, for the node store.
GameArea CurrentGameArea();

// Event 23: the bytes a tunnel sent and received since its previous tick.
void PostTraffic(int64_t sent, int64_t received);
// Reads them back; negative values read as 0.
void ReadTraffic(const Event_Zq& event, int64_t& sent, int64_t& received);

}  // namespace orvane
