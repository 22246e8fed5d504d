// The client's main controller: start-up status, the tunnel's reports and the
// periodic work that starts once the client is ready. Owner number 2 in the
// event registry.
#pragma once

#include <functional>

#include "core/event.h"

namespace orvane {

class MainProc : public EventReceiver {
public:
    // Delay shown before the first report arrives.
    static constexpr int kInitialShownDelay = 10;
    // A measured delay more than this above the last shown one is smoothed.
    static constexpr int kDelayJump = 8;

    MainProc();

    // Start-up: binds this controller's event handlers (after LoginProc's).
    void RegisterHandlers();

    // User-interface thread. A tunnel measured its echo time (argument, ms):
    // a sudden rise is shown as the last shown delay plus a small jitter.
    void OnTunnelDelay(Event_Zq* event);

    int last_shown_delay() const { return last_shown_delay_; }

    // Source of the 0..7 jitter; by default a generator seeded with the
    // monotonic clock.
    void SetJitterSource(std::function<int()> source) { jitter_ = std::move(source); }

private:
    int last_shown_delay_ = kInitialShownDelay;
    std::function<int()> jitter_;
};

}  // namespace orvane
