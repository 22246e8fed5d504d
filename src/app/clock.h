// Waiting, behind an interface so that tests can replace the passing of
// time (the start-up waits up to 50 s when the service is unreachable).
#pragma once

#include <chrono>

namespace orvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The real clock.
Clock& SystemClock();

}  // namespace orvane
