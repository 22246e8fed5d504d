// A remote-access dialer the test scripts: it records every dial (with the
// phonebook as it was at the time) and every hang-up, and after a dial plays
// the steps the test chose, from a thread of its own as a real dialer would:
// connection states with delays, an error with its text, silence, or a drop
// of the connection later on. A dial can also be refused at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/remote_access.h"

namespace orvane::test {

class ScriptedDialer : public platform::RemoteAccessDialer {
  public:
    using ms = std::chrono::milliseconds;

    // One step after a dial. Steps run in order; each waits its delay first.
    struct Step {
        enum Kind { kState, kError, kDrop };
        Kind kind = kState;
        uint32_t value = 0;  // the state or the error code
        ms delay{0};
    };
    static Step State(uint32_t state, ms delay = ms(0)) { return {Step::kState, state, delay}; }
    static Step Connected(ms delay = ms(0)) { return State(platform::kRasConnected, delay); }
    static Step Error(uint32_t code, ms delay = ms(0)) { return {Step::kError, code, delay}; }
    // The connection goes away: the disconnect notifications fire.
    static Step Drop(ms delay = ms(0)) { return {Step::kDrop, 0, delay}; }

    struct DialRecord {
        std::string phonebook_path;
        std::string phonebook;  // the file's bytes when it was dialled
        platform::RasDialParams params;
        platform::RasConnection connection = 0;
    };

    // Installs itself as the process-wide dialer; the destructor removes it
    // after its threads have ended.
    ScriptedDialer() { platform::SetRemoteAccessDialer(this); }
    ~ScriptedDialer() override {
        // Threads may start further ones (notifications) while they end.
        for (;;) {
            std::vector<std::thread> batch;
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
                batch.swap(threads_);
            }
            changed_.notify_all();
            if (batch.empty()) break;
            for (std::thread& thread : batch) thread.join();
        }
        if (platform::GetRemoteAccessDialer() == this) platform::SetRemoteAccessDialer(nullptr);
    }
    ScriptedDialer(const ScriptedDialer&) = delete;
    ScriptedDialer& operator=(const ScriptedDialer&) = delete;

    // What the next dials play, one script per dial; a dial without a script
    // hears nothing at all.
    void Script(std::vector<Step> steps) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(steps));
    }
    // The next dial is refused at once with this code.
    void RefuseNextDial(uint32_t code) {
        std::lock_guard lock(mutex_);
        refusal_ = code;
    }
    void SetErrorText(uint32_t code, std::string text) {
        std::lock_guard lock(mutex_);
        texts_[code] = std::move(text);
    }
    // The connection drops now; the notifications come from the dialer's
    // thread.
    void DropConnection(platform::RasConnection connection) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, connection] { Remove(connection); });
    }

    std::vector<DialRecord> Dials() const {
        std::lock_guard lock(mutex_);
        return dials_;
    }
    std::vector<platform::RasConnection> HangUps() const {
        std::lock_guard lock(mutex_);
        return hang_ups_;
    }
    bool WaitForDials(std::size_t count, ms wait = ms(5000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return dials_.size() >= count; });
    }
    bool WaitForDisconnectWatch(ms wait = ms(5000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return watches_ > 0; });
    }

    // --- the dialer ------------------------------------------------------------

    uint32_t Dial(const std::string& phonebook_path, const platform::RasDialParams& params,
                  platform::RasDialCallback callback,
                  platform::RasConnection* connection) override {
        std::ifstream in(phonebook_path, std::ios::binary);
        std::string phonebook((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::lock_guard lock(mutex_);
        DialRecord record{phonebook_path, std::move(phonebook), params, 0};
        if (refusal_ != platform::kRasOk) {
            const uint32_t code = refusal_;
            refusal_ = platform::kRasOk;
            if (connection) *connection = 0;
            dials_.push_back(std::move(record));
            changed_.notify_all();
            return code;
        }
        const platform::RasConnection handle = next_handle_++;
        record.connection = handle;
        if (connection) *connection = handle;
        dials_.push_back(std::move(record));
        connections_[handle] = Connection{params.entry, 0, {}};
        std::vector<Step> steps;
        if (!scripts_.empty()) {
            steps = std::move(scripts_.front());
            scripts_.erase(scripts_.begin());
        }
        threads_.emplace_back([this, handle, steps = std::move(steps),
                               callback = std::move(callback)] { Play(handle, steps, callback); });
        changed_.notify_all();
        return platform::kRasOk;
    }

    uint32_t HangUp(platform::RasConnection connection) override {
        {
            std::lock_guard lock(mutex_);
            hang_ups_.push_back(connection);
        }
        return Remove(connection) ? platform::kRasOk : platform::kRasErrorInvalidHandle;
    }

    std::vector<platform::RasConnectionInfo> EnumConnections() override {
        std::lock_guard lock(mutex_);
        std::vector<platform::RasConnectionInfo> out;
        for (const auto& [handle, connection] : connections_)
            out.push_back({handle, connection.entry});
        return out;
    }

    uint32_t GetConnectStatus(platform::RasConnection connection, uint32_t* state) override {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return platform::kRasErrorInvalidHandle;
        if (state) *state = found->second.state;
        return platform::kRasOk;
    }

    uint32_t NotifyOnDisconnect(platform::RasConnection connection,
                                platform::RasDisconnectCallback callback) override {
        std::lock_guard lock(mutex_);
        ++watches_;
        changed_.notify_all();
        const auto found = connections_.find(connection);
        if (found == connections_.end()) {
            threads_.emplace_back(std::move(callback));
            return platform::kRasOk;
        }
        found->second.on_disconnect.push_back(std::move(callback));
        return platform::kRasOk;
    }

    std::string ErrorText(uint32_t error) override {
        std::lock_guard lock(mutex_);
        const auto found = texts_.find(error);
        return found != texts_.end() ? found->second : platform::RasErrorText(error);
    }

  private:
    struct Connection {
        std::string entry;
        uint32_t state = 0;
        std::vector<platform::RasDisconnectCallback> on_disconnect;
    };

    // The dialer's thread of one dial.
    void Play(platform::RasConnection handle, const std::vector<Step>& steps,
              const platform::RasDialCallback& callback) {
        for (const Step& step : steps) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, step.delay,
                                  [&] { return stopping_ || connections_.count(handle) == 0; });
                if (stopping_ || connections_.count(handle) == 0) return;
                if (step.kind == Step::kState) connections_[handle].state = step.value;
            }
            switch (step.kind) {
                case Step::kState:
                    callback(handle, step.value, platform::kRasOk);
                    break;
                case Step::kError:
                    callback(handle, 0, step.value);
                    break;
                case Step::kDrop:
                    Remove(handle);
                    return;
            }
        }
    }

    // Takes the connection away and fires its disconnect notifications on a
    // thread of the dialer.
    bool Remove(platform::RasConnection connection) {
        std::vector<platform::RasDisconnectCallback> notify;
        {
            std::lock_guard lock(mutex_);
            const auto found = connections_.find(connection);
            if (found == connections_.end()) return false;
            notify = std::move(found->second.on_disconnect);
            connections_.erase(found);
        }
        changed_.notify_all();
        if (!notify.empty()) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([notify = std::move(notify)] {
                for (const auto& callback : notify) callback();
            });
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::vector<Step>> scripts_;
    uint32_t refusal_ = platform::kRasOk;
    std::map<uint32_t, std::string> texts_;
    std::vector<DialRecord> dials_;
    std::vector<platform::RasConnection> hang_ups_;
    std::map<platform::RasConnection, Connection> connections_;
    platform::RasConnection next_handle_ = 100;
    int watches_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::test
