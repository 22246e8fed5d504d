// A tunnel protocol the test drives: it records what the controller asks of
// it and reports the outcomes the test chooses through the controller's
// notifier.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "accel/accel_controller.h"
#include "accel/iprotocol.h"
#include "core/event.h"

namespace orvane::test {

class TestProtocol : public IProtocol {
public:
    explicit TestProtocol(int type) : IProtocol(type) {}

    // Connect leaves the stored notifier alone; outcomes reach the controller only when the test
    // calls Report.
    void SetNotifier(Notifier notifier) override { notifier_ = std::move(notifier); }
    // The fields and the count are set under the mutex before the wake, so a WaitForConnects woken
    // here always sees the new address and credentials.
    void Connect(const std::u16string& ip, int port, const std::u16string& user,
                 const std::u16string& password) override {
        std::lock_guard lock(mutex_);
        ip_ = ip;
        port_ = port;
        user_ = user;
        password_ = password;
        ++connects_;
        changed_.notify_all();
    }
    // Counts every call and hands back disconnect_accepted, so a test can make the controller meet
    // a refused disconnect.
    bool Disconnect() override {
        ++disconnects;
        return disconnect_accepted;
    }
    // Stays false whatever outcome has been reported.
    bool IsConnected() override { return false; }
    void Abort() override { ++aborts; }
    int GetTunnelIfIndex() override { return 7; }
    // Each tick posts one tunnel delay event with the fixed value 42.
    void TickLatency() override {
        ++latency_ticks;
        PostEvent(EventId::kTunnelDelay, 42);
    }
    // Each tick posts the same fixed pair of traffic figures, 1000 and -5.
    void TickTraffic() override {
        ++traffic_ticks;
        PostTraffic(1000, -5);
    }
    std::string CollectedGameAddresses() override { return collected; }

    // Reports an outcome as the tunnel's own threads would.
    void Report(int result, const char* message = nullptr) { notifier_(result, message); }

    // Waits until Connect has been called count times.
    bool WaitForConnects(int count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a count already reached returns true at
        // once; false only when the wait runs out first.
        return changed_.wait_for(lock, wait, [&] { return connects_ >= count; });
    }
    int connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    std::u16string ip() const {
        std::lock_guard lock(mutex_);
        return ip_;
    }
    int port() const {
        std::lock_guard lock(mutex_);
        return port_;
    }
    std::u16string user() const {
        std::lock_guard lock(mutex_);
        return user_;
    }
    std::u16string password() const {
        std::lock_guard lock(mutex_);
        return password_;
    }

    // Atomics, not under the mutex: the controller's threads bump them while the test reads them.
    std::atomic<int> disconnects{0};
    std::atomic<int> aborts{0};
    std::atomic<int> latency_ticks{0};
    std::atomic<int> traffic_ticks{0};
    std::atomic<bool> disconnect_accepted{true};
    // Plain string with no lock: set it before the controller asks for it.
    std::string collected;

private:
    Notifier notifier_;
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int connects_ = 0;
    std::u16string ip_, user_, password_;
    // -1 until the first Connect.
    int port_ = -1;
};

}  // namespace orvane::test
