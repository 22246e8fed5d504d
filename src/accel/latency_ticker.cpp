/*
 * Counts consecutive unanswered echoes to the tunnel's node and posts each tick's echo time. The
 * meter is made lazily on the first Tick, from the factory when one is set.
 */
#include "accel/latency_ticker.h"

#include "core/event.h"

namespace orvane {

LatencyTicker::LatencyTicker(std::unique_ptr<EchoMeter> meter) : meter_(std::move(meter)) {}

LatencyTicker::LatencyTicker(EchoMeterFactory make_meter) : make_meter_(std::move(make_meter)) {}

void LatencyTicker::Reset(const std::string& node) {
    node_ = node;
    silent_ = 0;
}

void LatencyTicker::Tick() {
    if (!meter_) meter_ = make_meter_ ? make_meter_() : MakeIcmpEchoMeter();
    Record(meter_ ? meter_->Measure(node_) : std::nullopt);
}

void LatencyTicker::TickUnanswered() { Record(std::nullopt); }

// Example: five silent ticks leave silent_ at 5 with no report. The sixth makes it 6 and posts
// kBadNode before the delay, which then reads kUnreachableLatency.
void LatencyTicker::Record(std::optional<int32_t> echo) {
    if (echo) {
        silent_ = 0;
    } else {
        ++silent_;
    }
    if (silent_ > kSilentTicksTolerated) PostEvent(EventId::kBadNode, 0, node_);
    PostEvent(EventId::kTunnelDelay, echo.value_or(kUnreachableLatency), node_);
}

}  // namespace orvane
