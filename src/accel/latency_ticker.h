// The echo-time tick of a connected tunnel: one echo to the node per tick,
// shown as event 11; a node that stays silent for more than five ticks in a
// row is reported (event 24) on that tick and on every further silent one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "accel/node_store.h"

namespace orvane {

class LatencyTicker {
public:
    // Silent ticks tolerated before the node is reported.
    static constexpr int kSilentTicksTolerated = 5;

    // meter: how echoes are measured; null measures with ICMP.
    explicit LatencyTicker(std::unique_ptr<EchoMeter> meter = nullptr);
    // make_meter makes the meter on the first tick's thread, the only one
    // that uses it; empty measures with ICMP.
    explicit LatencyTicker(EchoMeterFactory make_meter);

    // A new tunnel to this node: the silence count starts again.
    void Reset(const std::string& node);
    // One tick: measures, reports a node silent too long, posts the echo time.
    void Tick();
    // One tick without measuring, when the tunnel itself is known to be gone:
    // counts as an echo that got no reply.
    void TickUnanswered();

    int silent_ticks() const { return silent_; }

private:
    void Record(std::optional<int32_t> echo);

    EchoMeterFactory make_meter_;
    std::unique_ptr<EchoMeter> meter_;  // made on the first tick
    std::string node_;
    int silent_ = 0;
};

}  // namespace orvane
