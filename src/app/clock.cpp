/*
 * Supplies the real Clock as one function-local instance whose SleepFor blocks the calling thread
 * for the given time.
 */
#include "app/clock.h"

#include <thread>

namespace orvane {

namespace {
class RealClock final : public Clock {
public:
    void SleepFor(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};
}  // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

}  // namespace orvane
