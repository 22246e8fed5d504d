// Thread timers that fire only when the test says so.
#pragma once

#include <functional>
#include <map>

#include "core/thread_timers.h"

namespace orvane::test {

class FakeTimers : public ThreadTimers {
public:
    FakeTimers() { SetThreadTimers(this); }
    ~FakeTimers() override {
        if (Timers() == this) SetThreadTimers(nullptr);
    }

    int SetTimer(int period_ms, std::function<void()> callback) override {
        int id = next_id_++;
        timers_[id] = Timer{period_ms, std::move(callback)};
        return id;
    }
    void KillTimer(int id) override { timers_.erase(id); }

    bool Running(int id) const { return timers_.count(id) != 0; }
    int Period(int id) const { return Running(id) ? timers_.at(id).period_ms : -1; }
    std::size_t Count() const { return timers_.size(); }
    // Runs the timer's callback once, as its period elapsing would.
    void Fire(int id) {
        if (Running(id)) timers_.at(id).callback();
    }

private:
    struct Timer {
        int period_ms;
        std::function<void()> callback;
    };
    std::map<int, Timer> timers_;
    int next_id_ = 1;
};

}  // namespace orvane::test
