// The traffic tick of a connected tunnel: the bytes its adapter sent and
// received since the previous tick, shown as event 23.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/interface_counters.h"

namespace orvane {

class TrafficTicker {
public:
    using CounterReader = std::function<std::optional<platform::ByteCounters>(uint32_t if_index)>;

    // reader: where the counters come from; empty reads the interface table.
    explicit TrafficTicker(CounterReader reader = {});

    // A new tunnel: the previous counters start again from zero.
    void Reset();
    // One tick for the tunnel's interface (-1 when it has none): posts the
    // differences to the previous tick and keeps the new counters. Without
    // an interface, or without counters, the new counters read as zero, so
    // the tick posts the negated previous values (shown as 0).
    void Tick(int if_index);

private:
    CounterReader reader_;
    int64_t sent_ = 0;
    int64_t received_ = 0;
};

}  // namespace orvane
