/*
 * Turns probe replies and the client's latency into samples, derives the values and grade the
 * window shows for one sample, and lays out the bar graph. A sample comes from ProbeLatency or
 * ProxyingSample, and ShowValuesOf turns it into the text of the window. ScaleFor, BarGeometryFor
 * and LayOutBars turn the newest samples into rectangles, and ChangedColumns compares two such
 * layouts so that only the differing columns are repainted. The functions keep no state between
 * calls.
 */
#include "monitor/measurement.h"

#include <algorithm>
#include <limits>

namespace orvane::monitor {

namespace {

// Heights can be asked for values far outside the graph; they stay within
// what a pixel count can hold.
int HeightOf(int64_t value_ms, int graph_height, int scale) {
    // The product is taken in 64 bits. Value 500, height 300 and scale 40 give 150000 / 40 = 3750
    // pixels, far above the graph. The clamp keeps even extreme results within half of int's
    // range, so later subtractions such as graph_height - height cannot overflow.
    const int64_t height = value_ms * graph_height / scale;
    return static_cast<int>(
        std::clamp<int64_t>(height, std::numeric_limits<int>::min() / 2,
                            std::numeric_limits<int>::max() / 2));
}

}  // namespace

int32_t ProbeLatency(bool succeeded, const EchoResult& result) {
    // A reply without payload bytes counts as no answer, just like a failed probe.
    if (!succeeded || result.data_bytes == 0) return kNoAnswerMs;
    // Echo times above int32's maximum are capped instead of turning negative in the cast.
    return static_cast<int32_t>(
        std::min<uint32_t>(result.rtt_ms, std::numeric_limits<int32_t>::max()));
}

LatencySample ProxyingSample(int32_t router_ms, int32_t client_ms) {
    // A router without an answer makes the whole sample no-answer. The remote part then equals
    // kNoAnswerMs, which ShowValuesOf reads as the path beyond the router being lost.
    if (router_ms == kNoAnswerMs) return {kNoAnswerMs, kNoAnswerMs};
    // A router time at or above the client's total cannot be a part of that total, so the total is
    // split two thirds local and one third remote: client 100 gives local 66 and remote 34.
    if (router_ms >= client_ms) {
        const int32_t local = (client_ms / 3) * 2;
        return {local, client_ms - local};
    }
    return {router_ms, client_ms};
}

LatencyGrade GradeOf(int64_t current_ms) {
    // Callers pass 64-bit sums, so a no-answer sample of 500 + 500 = 1000 grades poor without
    // overflow.
    if (current_ms >= 0 && current_ms <= 120) return LatencyGrade::kGood;
    if (current_ms >= 121 && current_ms <= 200) return LatencyGrade::kFair;
    return LatencyGrade::kPoor;
}

ShownValues ShowValuesOf(const LatencySample& sample) {
    ShownValues shown;
    // Widened before adding, so two large int32 parts cannot overflow.
    shown.current_ms = static_cast<int64_t>(sample.local_ms) + sample.remote_ms;
    shown.grade = GradeOf(shown.current_ms);
    shown.hop_latency_ms[0] = sample.local_ms;
    shown.hop_loss[0] = 0;
    // Only a remote part of exactly kNoAnswerMs marks loss. The local hop always shows zero loss,
    // and loss_rate stays 0 in every other case.
    if (sample.remote_ms == kNoAnswerMs) {
        shown.hop_latency_ms[1] = kNoAnswerMs;
        shown.hop_latency_ms[2] = kNoAnswerMs;
        shown.hop_loss[1] = 100;
        shown.hop_loss[2] = 100;
        shown.loss_rate = 100;
    } else {
        // The remote part is split two thirds to the node hop and one third to the server hop,
        // each rounded down: remote 91 gives 60 and 30.
        shown.hop_latency_ms[1] = static_cast<int64_t>(sample.remote_ms) * 2 / 3;
        shown.hop_latency_ms[2] = sample.remote_ms / 3;
    }
    return shown;
}

int ScaleFor(std::span<const LatencySample> shown) {
    int64_t largest = 0;
    bool any = false;
    for (const LatencySample& sample : shown) {
        const int64_t sum = static_cast<int64_t>(sample.local_ms) + sample.remote_ms;
        // The any flag takes the first sum even when it is negative, so a list of only negative
        // sums still yields its largest, which the check below replaces with the step.
        if (!any || sum > largest) largest = sum;
        any = true;
    }
    // Nothing positive to show still needs an axis to divide by.
    if (largest <= 0) return kScaleStep;
    // Rounds up to a multiple of the step: a largest sum of 85 gives (85 + 39) / 40 * 40 = 120,
    // while 80 stays 80.
    const int64_t scale = (largest + kScaleStep - 1) / kScaleStep * kScaleStep;
    return static_cast<int>(std::min<int64_t>(scale, kScaleLimit));
}

BarGeometry BarGeometryFor(int graph_width, int bars) {
    BarGeometry geometry;
    if (bars <= 0) return geometry;
    // For example, width 400 with 20 bars keeps 200 pixels for gaps, which gives a gap of 10 and
    // bars (400 - 200) / 20 = 10 wide.
    int kept_for_gaps = graph_width / 2;
    geometry.gap = kept_for_gaps / bars;
    // With too many bars for the width, each gap is one pixel and the bar width can come out 0:
    // width 30 with 100 bars gives (30 - 100) / 100, which truncates to 0.
    if (geometry.gap <= 0) {
        geometry.gap = 1;
        kept_for_gaps = bars;
    }
    geometry.width = std::max(0, (graph_width - kept_for_gaps) / bars);
    return geometry;
}

std::vector<BarRects> LayOutBars(std::span<const LatencySample> shown, const BarGeometry& geometry,
                                 int graph_width, int graph_height, int scale) {
    std::vector<BarRects> bars;
    // A scale of zero or less would divide by zero in HeightOf, so no bars are laid out.
    if (scale <= 0) return bars;
    bars.reserve(shown.size());
    // x runs in 64 bits from the right edge leftwards. With width 400, gap 10 and bar 10, the
    // newest bar starts at 380 and the next at 360.
    int64_t x = static_cast<int64_t>(graph_width) - geometry.gap - geometry.width;
    for (std::size_t i = shown.size(); i-- > 0;) {
        const LatencySample& sample = shown[i];
        BarRects bar;
        // Bars far past the left edge are pinned at half of int's minimum instead of wrapping.
        bar.left = static_cast<int>(std::max<int64_t>(x, std::numeric_limits<int>::min() / 2));
        bar.local_height = HeightOf(sample.local_ms, graph_height, scale);
        bar.top_local = graph_height - bar.local_height;
        bar.local_alert = sample.local_ms > kLocalAlertMs;
        // When there is room, the remote part sits one pixel above the local part's top, which
        // leaves a one-pixel line between the two colours.
        const int base = bar.top_local >= 1 ? bar.top_local - 1 : bar.top_local;
        bar.remote_height = HeightOf(sample.remote_ms, graph_height, scale);
        bar.top_remote = base - bar.remote_height;
        bar.remote_alert = sample.remote_ms > kRemoteAlertMs;
        bars.push_back(bar);
        x -= geometry.gap + geometry.width;
    }
    return bars;
}

std::vector<ColumnSpan> ChangedColumns(std::span<const BarRects> before,
                                       std::span<const BarRects> after, int bar_width) {
    std::vector<ColumnSpan> changed;
    auto add = [&](const BarRects& bar) {
        const ColumnSpan span{bar.left, bar.left + bar_width};
        // Only a span identical to the one just added is merged, and zero-width spans are skipped.
        if (span.right > span.left && (changed.empty() || !(changed.back() == span))) {
            changed.push_back(span);
        }
    };
    for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        const BarRects* was = i < before.size() ? &before[i] : nullptr;
        const BarRects* is = i < after.size() ? &after[i] : nullptr;
        // With unchanged geometry, index i holds the same column in both layouts, so equal entries
        // need no repaint. For any other entry, both its old and its new column are added.
        if (was != nullptr && is != nullptr && *was == *is) continue;
        if (was != nullptr) add(*was);
        if (is != nullptr) add(*is);
    }
    return changed;
}

}  // namespace orvane::monitor
