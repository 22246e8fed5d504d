/*
 * Turns an interface's running byte counters into per-tick differences, posted through
 * PostTraffic, and keeps the last reading between ticks.
 */
#include "accel/traffic_ticker.h"

#include "accel/accel_controller.h"

namespace orvane {

// An empty reader falls back to platform::InterfaceByteCounters.
TrafficTicker::TrafficTicker(CounterReader reader)
    : reader_(reader ? std::move(reader) : CounterReader(platform::InterfaceByteCounters)) {}

void TrafficTicker::Reset() {
    sent_ = 0;
    received_ = 0;
}

void TrafficTicker::Tick(int if_index) {
    platform::ByteCounters now;
    if (if_index != -1) {
        if (auto counters = reader_(static_cast<uint32_t>(if_index))) now = *counters;
    }
    const auto sent = static_cast<int64_t>(now.sent);
    const auto received = static_cast<int64_t>(now.received);
    // Example: a previous sent count of 1000 and a new one of 1500 posts 500.
    PostTraffic(sent - sent_, received - received_);
    sent_ = sent;
    received_ = received;
}

}  // namespace orvane
