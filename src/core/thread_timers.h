// Timers without a window whose callbacks run on the user-interface thread.
// The toolkit provides them; the logic reaches them through this pointer,
// set once at start-up like the view pointer.
#pragma once

#include <functional>

namespace orvane {

class ThreadTimers {
public:
    virtual ~ThreadTimers() = default;
    // Calls callback every period_ms on the user-interface thread. Returns
    // the timer's id (never 0), or 0 when it could not be made.
    virtual int SetTimer(int period_ms, std::function<void()> callback) = 0;
    // Stops the timer; an unknown id is ignored.
    virtual void KillTimer(int id) = 0;
};

void SetThreadTimers(ThreadTimers* timers);
ThreadTimers* Timers();

}  // namespace orvane
