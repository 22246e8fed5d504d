// What the monitor makes of its probes and of the client's latency: the
// samples, the values a sample is shown as, and the bar graph's scale and
// geometry. Plain arithmetic, no threads, no toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "accel/latency_probe.h"

namespace orvane::monitor {

// A probe without a usable reply counts as this; a remote part of exactly
// this marks the path beyond the router as lost.
inline constexpr int32_t kNoAnswerMs = 500;
inline constexpr uint32_t kProbeTimeoutMs = 500;

// The newest samples each view shows.
inline constexpr int kOneMinuteBars = 20;
inline constexpr int kFiveMinuteBars = 100;
inline constexpr int kTenMinuteBars = 200;

// The graph's scale steps and the scale before any sample.
inline constexpr int kScaleStep = 40;
// The largest multiple of the step a 32-bit axis label holds.
inline constexpr int kScaleLimit = 2147483640;

// Above these a bar is drawn in the alert colours.
inline constexpr int32_t kLocalAlertMs = 40;
inline constexpr int32_t kRemoteAlertMs = 400;

struct LatencySample {
    int32_t local_ms = 0;   // this computer to the router
    int32_t remote_ms = 0;  // everything beyond the router
    bool operator==(const LatencySample&) const = default;
};

// The latency of one probe: the echo time when the probe succeeded with
// payload in its reply, else the no-answer latency.
int32_t ProbeLatency(bool succeeded, const EchoResult& result);

// The sample while an acceleration runs, from the router's echo time and
// the latency the client shows.
LatencySample ProxyingSample(int32_t router_ms, int32_t client_ms);

enum class LatencyGrade { kGood, kFair, kPoor };
// 0..120 good, 121..200 fair, anything else (negative too) poor.
LatencyGrade GradeOf(int64_t current_ms);

// One sample as the window shows it.
struct ShownValues {
    int64_t current_ms = 0;  // local + remote
    LatencyGrade grade = LatencyGrade::kPoor;
    // Computer -> router, router -> node, node -> game server.
    int64_t hop_latency_ms[3] = {};
    int hop_loss[3] = {};
    int loss_rate = 0;  // 0 or 100
};
ShownValues ShowValuesOf(const LatencySample& sample);

// The vertical scale for the shown samples: the largest local + remote
// rounded up to a multiple of 40 (a multiple stays as it is); 40 when that
// is 0 or less, at most kScaleLimit.
int ScaleFor(std::span<const LatencySample> shown);

struct BarGeometry {
    int gap = 1;
    int width = 0;
};
// Half the graph's width goes to the gaps between the bars, shared equally;
// when that leaves no whole pixel per bar, each gap is one pixel.
BarGeometry BarGeometryFor(int graph_width, int bars);

// One bar: the local part at the bottom, the remote part stacked on it.
// Rectangles are in the graph's own coordinates; an empty part has an
// empty rectangle.
struct BarRects {
    int left = 0;
    int top_local = 0;
    int local_height = 0;
    bool local_alert = false;
    int top_remote = 0;
    int remote_height = 0;
    bool remote_alert = false;
    bool operator==(const BarRects&) const = default;
};
// The bars of the shown samples (given oldest first), returned newest
// first: the newest bar's left is W - g - w, each older one g + w further
// left.
// Parts higher than the graph are not cut here (the picture clips them).
std::vector<BarRects> LayOutBars(std::span<const LatencySample> shown, const BarGeometry& geometry,
                                 int graph_width, int graph_height, int scale);

// The columns of the graph, [left, right), whose picture differs between
// two layouts of its bars (newest first in both, bars bar_width wide): a
// bar that came, went, grew, shrank or changed colour. Nothing else of the
// graph needs drawing again.
struct ColumnSpan {
    int left = 0;
    int right = 0;
    bool operator==(const ColumnSpan&) const = default;
};
std::vector<ColumnSpan> ChangedColumns(std::span<const BarRects> before,
                                       std::span<const BarRects> after, int bar_width);

}  // namespace orvane::monitor
