/*
 * Dials through the privileged helper: Dial and HangUp send "dial.start" and "dial.stop" calls
 * through the NetdClient, and the helper's "dial" events come back as RAS callbacks. Events land
 * in a bounded queue through the event sink. A pump thread, started by a successful dial, runs
 * PumpEvents, drains the queue and applies the events whose handle matches the current dial.
 * dial_mutex keeps one dial or hang-up at a time, and the pump waits on it so a dial's handle is
 * stored before its reports are matched. End marks the dial over once, runs the disconnect
 * callbacks, and lets the pump thread exit.
 */
#include "platform/dialer_netd.h"

#include <errno.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/netd_client.h"

namespace orvane::platform {
namespace {

// Each PumpEvents waits at most this long, so the pump sees ended or stopping within about 100 ms.
constexpr int kPumpWaitMs = 100;
// Events of a dial whose answer has not been seen yet are kept this long.
constexpr std::size_t kMaxQueued = 256;

// An answer without an integer "code" counts as EIO, so a malformed answer is a failure.
int CodeOf(const Json::Value& answer) {
    return answer["code"].isInt() ? answer["code"].asInt() : EIO;
}

}  // namespace

// Shared so the event sink can hold it weakly: events that come after the backend is gone are
// dropped.
struct NetdDialBackend::State {
    NetdClient* helper = nullptr;
    std::string kind;

    // One dial or hang-up at a time; held across the helper's answer, so
    // that a dial's first reports are matched only once its handle is known.
    std::mutex dial_mutex;

    // The reports the helper sent, as they came.
    std::mutex queue_mutex;
    std::deque<Json::Value> queue;

    // The connection, guarded by mutex; never held while calling back.
    std::mutex mutex;
    RasConnection connection = 0;
    // 0 while no dial was accepted; Dial never stores a handle of 0.
    uint32_t handle = 0;  // the helper's
    RasDialCallback callback;
    uint32_t last_state = 0;
    bool connected = false;
    // Starts true, so until a dial succeeds every query answers kRasErrorInvalidHandle.
    bool ended = true;
    bool hung_up = false;
    std::string device;
    // Swapped out by End and called once, outside the lock.
    std::vector<RasDisconnectCallback> on_disconnect;

    std::atomic<bool> stopping{false};
    // Claimed by Dial with exchange, so one pump thread runs at a time; cleared by the pump under
    // mutex when it stops.
    std::atomic<bool> pumping{false};
    std::thread pump;

    // Once 256 events wait, further ones are dropped without notice.
    void Queue(const Json::Value& event) {
        std::lock_guard lock(queue_mutex);
        if (queue.size() < kMaxQueued) queue.push_back(event);
    }

    // The pump thread: reads the helper's reports while a dial lives and
    // calls back with no lock held.
    void Pump() {
        for (;;) {
            const bool alive = helper->PumpEvents(kPumpWaitMs);
            // Reports already received are applied before a lost helper ends the dial, so their
            // states come first.
            Dispatch();
            if (!alive) Lost();
            std::lock_guard lock(mutex);
            // Checked under mutex because Dial clears ended under it: either this loop sees the
            // new dial and keeps going, or it clears pumping first and Dial starts a fresh thread.
            if (stopping || ended) {
                pumping = false;
                return;
            }
        }
    }

    void Dispatch() {
        std::deque<Json::Value> events;
        {
            std::lock_guard lock(queue_mutex);
            events.swap(queue);
        }
        if (events.empty()) return;
        // Reports come after their dial's answer: a dial still waiting for
        // it is let finish (and its handle known) before they are matched.
        // Not held while calling back, which may hang up.
        { std::lock_guard dial(dial_mutex); }
        for (const Json::Value& event : events) Apply(event);
    }

    void Apply(const Json::Value& event) {
        if (!event["handle"].isUInt() || !event["kind"].isString()) return;
        RasDialCallback report;
        RasConnection of = 0;
        uint32_t state = 0;
        uint32_t error = 0;
        bool gone = false;
        {
            std::lock_guard lock(mutex);
            // Events of an earlier dial, or after the end, fail this check and are ignored.
            if (ended || event["handle"].asUInt() != handle) return;
            of = connection;
            if (event["kind"] == "state" && event["state"].isUInt() && event["error"].isUInt()) {
                state = event["state"].asUInt();
                error = event["error"].asUInt();
                // A report with an error leaves last_state at the last good state, which Lost
                // reports with its failure.
                if (error == kRasOk) {
                    last_state = state;
                    if (state == kRasConnected) {
                        connected = true;
                        if (event["device"].isString()) device = event["device"].asString();
                    }
                }
                // Copied under the lock and called outside it; it is empty after a hang-up, so no
                // report follows one.
                report = callback;
            } else if (event["kind"] == "ended") {
                gone = true;
            } else {
                return;
            }
        }
        if (report) report(of, state, error);
        // An "ended" event closes the dial without a state report.
        if (gone) End();
    }

    // The helper went: it ended the dial with our connection to it.
    void Lost() {
        RasDialCallback report;
        RasConnection of = 0;
        bool was_connected = false;
        uint32_t state = 0;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            report = callback;
            of = connection;
            was_connected = connected;
            state = last_state;
        }
        if (report) {
            // A tunnel that was up reports kRasDisconnected; one still coming up reports its last
            // state with kRasErrorUnrecognizedResponse.
            if (was_connected) {
                report(of, kRasDisconnected, kRasOk);
            } else {
                report(of, state, kRasErrorUnrecognizedResponse);
            }
        }
        End();
    }

    void End() {
        std::vector<RasDisconnectCallback> callbacks;
        {
            std::lock_guard lock(mutex);
            // Only the first call does anything, so the disconnect callbacks run once even when
            // several paths end the dial.
            if (ended) return;
            ended = true;
            connected = false;
            device.clear();
            callbacks.swap(on_disconnect);
        }
        for (auto& callback : callbacks) {
            if (callback) callback();
        }
    }

    // Under dial_mutex.
    void HangUpCurrent() {
        uint32_t stop_handle = 0;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            stop_handle = handle;
            hung_up = true;
            callback = nullptr;  // as in-process: no reports once hung up
        }
        Json::Value args(Json::objectValue);
        args["handle"] = stop_handle;
        // The helper answers once nothing of the dial is left; a helper that
        // is gone took it down already.
        helper->Call("dial.stop", args);
        End();
    }
};

NetdDialBackend::NetdDialBackend(NetdClient& helper, std::string kind)
    : state_(std::make_shared<State>()) {
    state_->helper = &helper;
    state_->kind = std::move(kind);
    std::weak_ptr<State> weak = state_;
    // Registered once for every "dial" event; the weak pointer keeps the sink from holding State
    // alive.
    helper.SetEventSink("dial", [weak](const Json::Value& event) {
        if (auto state = weak.lock()) state->Queue(event);
    });
}

NetdDialBackend::~NetdDialBackend() {
    {
        std::lock_guard dial(state_->dial_mutex);
        // Hang-up first: it sets ended, so the pump leaves its loop by itself, and stopping covers
        // a pump that is between checks.
        state_->HangUpCurrent();
    }
    state_->stopping = true;
    if (state_->pump.joinable()) state_->pump.join();
}

uint32_t NetdDialBackend::Dial(const PhonebookEntry& entry, const RasDialParams& params,
                               RasConnection connection, RasDialCallback callback) {
    std::lock_guard dial(state_->dial_mutex);
    state_->HangUpCurrent();

    Json::Value args(Json::objectValue);
    args["kind"] = state_->kind;
    args["node"] = params.phone_number;
    args["user"] = params.user;
    args["password"] = params.password;
    if (state_->kind == "pptp") {
        args["entry"] = entry.name;
        const long encryption = entry.GetNumber("DataEncryption", -1);
        if (encryption >= 0) args["encryption"] = static_cast<Json::UInt>(encryption);
        const long compression = entry.GetNumber("IpHeaderCompression", -1);
        if (compression >= 0) args["compression"] = static_cast<Json::UInt>(compression);
        const long excluded = entry.GetNumber("ExcludedProtocols", -1);
        if (excluded >= 0) args["excluded"] = static_cast<Json::UInt>(excluded);
    }
    const auto answer = state_->helper->Call("dial.start", args);
    // Once the helper has answered, the copy of the password in args is replaced by as many NUL
    // bytes.
    args["password"] = std::string(params.password.size(), '\0');
    if (!answer) {
        return state_->helper->error_code() == EACCES ? kRasErrorHelperRefused
                                                      : kRasErrorPortNotAvailable;
    }
    const int code = CodeOf(*answer);
    if (code != 0) {
        const Json::Value& ras = (*answer)["result"]["ras_error"];
        // A nonzero ras_error from the helper's backend is passed on as is; otherwise EACCES means
        // refused.
        if (ras.isUInt() && ras.asUInt() != 0) return ras.asUInt();
        return code == EACCES ? kRasErrorHelperRefused : kRasErrorPortNotAvailable;
    }
    const Json::Value& handle = (*answer)["result"]["handle"];
    if (!handle.isUInt() || handle.asUInt() == 0) return kRasErrorPortNotAvailable;
    {
        // Set only once the helper accepted the dial; a failed dial leaves ended true from the
        // hang-up above.
        std::lock_guard lock(state_->mutex);
        state_->connection = connection;
        state_->handle = handle.asUInt();
        state_->callback = std::move(callback);
        state_->last_state = 0;
        state_->connected = false;
        state_->ended = false;
        state_->hung_up = false;
        state_->device.clear();
        state_->on_disconnect.clear();
    }
    if (!state_->pumping.exchange(true)) {
        if (state_->pump.joinable()) state_->pump.join();
        // The raw pointer stays valid because the destructor joins this thread before state_ is
        // released.
        state_->pump = std::thread([state = state_.get()] { state->Pump(); });
    }
    return kRasOk;
}

uint32_t NetdDialBackend::HangUp(RasConnection connection) {
    std::lock_guard dial(state_->dial_mutex);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended || state_->connection != connection) return kRasErrorInvalidHandle;
    }
    state_->HangUpCurrent();
    return kRasOk;
}

uint32_t NetdDialBackend::GetConnectStatus(RasConnection connection, uint32_t* state) {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->connection != connection) return kRasErrorInvalidHandle;
    // Once a connected state was reported, kRasConnected is given even if later error-free states
    // arrived.
    if (state) *state = state_->connected ? kRasConnected : state_->last_state;
    return kRasOk;
}

uint32_t NetdDialBackend::NotifyOnDisconnect(RasConnection connection,
                                             RasDisconnectCallback callback) {
    {
        std::lock_guard lock(state_->mutex);
        // Matches the last dial even after it ended; then the callback runs at once on the
        // caller's thread.
        if (state_->connection != connection) return kRasErrorInvalidHandle;
        if (!state_->ended) {
            state_->on_disconnect.push_back(std::move(callback));
            return kRasOk;
        }
    }
    if (callback) callback();
    return kRasOk;
}

RasConnection NetdDialBackend::ActiveConnection() {
    std::lock_guard lock(state_->mutex);
    return state_->ended ? 0 : state_->connection;
}

std::string NetdDialBackend::TunnelDevice() {
    std::lock_guard lock(state_->mutex);
    // Empty until a connected state arrives; also empty when the helper sent no "device" with it.
    return state_->connected ? state_->device : std::string();
}

}  // namespace orvane::platform
