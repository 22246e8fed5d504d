// A dial backend that records what the dialer asks of it and brings nothing
// up: every dial with its entry, parameters and handle, every hang-up. The
// test decides whether a dial is refused and can drop the connection as if
// the tunnel had gone down by itself.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/dial_backend.h"

namespace orvane::test {

class RecordingDialBackend : public platform::DialBackend {
  public:
    struct DialCall {
        platform::PhonebookEntry entry;
        platform::RasDialParams params;
        platform::RasConnection connection = 0;
    };

    // What the next dials return; kRasOk brings the connection "up".
    void RefuseDials(uint32_t error) {
        std::lock_guard lock(mutex_);
        dial_result_ = error;
    }
    // The connection ends by itself (the backend runs nothing any more).
    void Drop() {
        std::vector<platform::RasDisconnectCallback> waiting;
        {
            std::lock_guard lock(mutex_);
            active_ = 0;
            waiting.swap(on_disconnect_);
        }
        for (auto& callback : waiting) callback();
    }
    std::vector<DialCall> dials() const {
        std::lock_guard lock(mutex_);
        return dials_;
    }
    std::vector<platform::RasConnection> hang_ups() const {
        std::lock_guard lock(mutex_);
        return hang_ups_;
    }
    // Plays a state to the last dial's callback.
    void Report(uint32_t state, uint32_t error) {
        platform::RasDialCallback callback;
        platform::RasConnection connection;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
            connection = active_;
        }
        if (callback) callback(connection, state, error);
    }

    uint32_t Dial(const platform::PhonebookEntry& entry, const platform::RasDialParams& params,
                  platform::RasConnection connection, platform::RasDialCallback callback) override {
        std::lock_guard lock(mutex_);
        dials_.push_back(DialCall{entry, params, connection});
        if (dial_result_ != platform::kRasOk) return dial_result_;
        active_ = connection;
        callback_ = std::move(callback);
        return platform::kRasOk;
    }
    uint32_t HangUp(platform::RasConnection connection) override {
        std::lock_guard lock(mutex_);
        hang_ups_.push_back(connection);
        if (connection == 0 || connection != active_) return platform::kRasErrorInvalidHandle;
        active_ = 0;
        return platform::kRasOk;
    }
    uint32_t GetConnectStatus(platform::RasConnection connection, uint32_t* state) override {
        std::lock_guard lock(mutex_);
        if (connection == 0 || connection != active_) return platform::kRasErrorInvalidHandle;
        *state = platform::kRasConnected;
        return platform::kRasOk;
    }
    uint32_t NotifyOnDisconnect(platform::RasConnection connection,
                                platform::RasDisconnectCallback callback) override {
        std::lock_guard lock(mutex_);
        if (connection == 0 || connection != active_) return platform::kRasErrorInvalidHandle;
        on_disconnect_.push_back(std::move(callback));
        return platform::kRasOk;
    }
    platform::RasConnection ActiveConnection() override {
        std::lock_guard lock(mutex_);
        return active_;
    }

  private:
    mutable std::mutex mutex_;
    uint32_t dial_result_ = platform::kRasOk;
    platform::RasConnection active_ = 0;
    platform::RasDialCallback callback_;
    std::vector<platform::RasDisconnectCallback> on_disconnect_;
    std::vector<DialCall> dials_;
    std::vector<platform::RasConnection> hang_ups_;
};

}  // namespace orvane::test
