// From probes and the client's latency to samples, from a sample to what the
// window shows, and the graph's scale and bars.
#include "monitor/measurement.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace orvane::monitor {
namespace {

// A reply counts only when the probe succeeded and the reply carried data: rtt 17 with 32 data
// bytes gives 17, while a failed probe or an empty reply gives kNoAnswerMs.
TEST(MonitorMeasurementTest, ProbeLatencyCountsOnlyRepliesWithPayload) {
    EchoResult reply;
    reply.rtt_ms = 17;
    reply.data_bytes = 32;
    EXPECT_EQ(ProbeLatency(true, reply), 17);
    EXPECT_EQ(ProbeLatency(false, reply), kNoAnswerMs);
    reply.data_bytes = 0;
    EXPECT_EQ(ProbeLatency(true, reply), kNoAnswerMs);
}

// One input pair of router and client milliseconds for ProxyingSample, with the local and remote
// split it must produce.
struct ProxyingCase {
    int32_t router_ms;
    int32_t client_ms;
    LatencySample expected;
};

// When the router is at least as slow as the client's whole path, the client's figure is split
// into two thirds local and the rest remote. For example, 30 becomes 20 and 10, and 1 becomes 0
// and 1. A faster router keeps both values as they are.
TEST(MonitorMeasurementTest, ProxyingSample) {
    const std::vector<ProxyingCase> cases = {
        {45, 30, {20, 10}},    // the router looks slower than the whole path
        {5, 30, {5, 30}},      // the router, then what the client reports
        {3, 1, {0, 1}},        // integer thirds
        {30, 30, {20, 10}},    // equal counts as slower
        {500, 30, {500, 500}}, // the router did not answer
        {500, 800, {500, 500}},
        {0, 0, {0, 0}},
        {5, INT_MAX, {5, INT_MAX}},
        {5, -9, {-6, -3}},     // a client's odd value is taken as it comes
    };
    for (const ProxyingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.router_ms << " / " << c.client_ms);
        // LatencySample must support == for EXPECT_EQ, so each case compares both fields at once.
        EXPECT_EQ(ProxyingSample(c.router_ms, c.client_ms), c.expected);
    }
}

// Checks what the window shows for one sample: the sum, its grade, three hop latencies, per-hop
// loss and overall loss.
TEST(MonitorMeasurementTest, ShownValues) {
    struct Case {
        LatencySample sample;
        int64_t current;
        LatencyGrade grade;
        int64_t hops[3];
        int loss[3];
        int loss_rate;
    };
    // The cases pin the grade bands: sums up to 120 are good, up to 200 fair, above 200 poor, and
    // a negative sum is also poor. Hops are local, then two thirds and one third of remote; for
    // example, 100 gives 66 and 33. Only a remote of 500 marks the two outer hops and the rate as
    // 100 lost.
    const std::vector<Case> cases = {
        {{5, 30}, 35, LatencyGrade::kGood, {5, 20, 10}, {0, 0, 0}, 0},
        {{20, 100}, 120, LatencyGrade::kGood, {20, 66, 33}, {0, 0, 0}, 0},
        {{21, 100}, 121, LatencyGrade::kFair, {21, 66, 33}, {0, 0, 0}, 0},
        {{100, 100}, 200, LatencyGrade::kFair, {100, 66, 33}, {0, 0, 0}, 0},
        {{1, 200}, 201, LatencyGrade::kPoor, {1, 133, 66}, {0, 0, 0}, 0},
        {{500, 500}, 1000, LatencyGrade::kPoor, {500, 500, 500}, {0, 100, 100}, 100},
        {{7, 500}, 507, LatencyGrade::kPoor, {7, 500, 500}, {0, 100, 100}, 100},
        {{-6, -3}, -9, LatencyGrade::kPoor, {-6, -2, -1}, {0, 0, 0}, 0},
        {{INT_MAX, INT_MAX}, 2LL * INT_MAX, LatencyGrade::kPoor,
         {INT_MAX, 2LL * INT_MAX / 3, INT_MAX / 3}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample.local_ms << ", " << c.sample.remote_ms);
        const ShownValues shown = ShowValuesOf(c.sample);
        EXPECT_EQ(shown.current_ms, c.current);
        EXPECT_EQ(shown.grade, c.grade);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(shown.hop_latency_ms[i], c.hops[i]) << "hop " << i;
            EXPECT_EQ(shown.hop_loss[i], c.loss[i]) << "hop " << i;
        }
        EXPECT_EQ(shown.loss_rate, c.loss_rate);
    }
}

// The scale never drops below 40. A largest sum of 40 keeps 40, 41 moves to 80, 121 to 160, and
// 1000 stays 1000. Very large sums stop at kScaleLimit.
TEST(MonitorMeasurementTest, ScaleFollowsTheLargestSumInView) {
    struct Case {
        std::vector<LatencySample> shown;
        int scale;
    };
    const std::vector<Case> cases = {
        {{}, 40},
        {{{0, 0}, {0, 0}}, 40},
        {{{1, 0}}, 40},
        {{{20, 20}}, 40},
        {{{20, 21}}, 80},
        {{{3, 5}, {40, 0}, {80, 0}}, 80},
        {{{60, 61}}, 160},
        {{{500, 500}}, 1000},
        {{{-50, -50}}, 40},  // nothing positive still divides by 40
        {{{INT_MAX, INT_MAX}}, kScaleLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case of " << c.shown.size() << " samples, scale "
                                        << c.scale);
        EXPECT_EQ(ScaleFor(c.shown), c.scale);
    }
}

TEST(MonitorMeasurementTest, BarGeometry) {
    struct Case {
        int width, bars, gap, bar_width;
    };
    // The per-bar slot is halved into bar and gap: 300 px / 20 bars = 15, giving 7 and 7. The gap
    // never falls below 1, even when the width is zero.
    const std::vector<Case> cases = {
        {300, 20, 7, 7},   {500, 200, 1, 1}, {600, 20, 15, 15}, {600, 100, 3, 3},
        {600, 200, 1, 1},  {100, 200, 1, 0}, {0, 20, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " px, " << c.bars << " bars");
        const BarGeometry geometry = BarGeometryFor(c.width, c.bars);
        EXPECT_EQ(geometry.gap, c.gap);
        EXPECT_EQ(geometry.width, c.bar_width);
    }
}

// LayOutBars returns the newest sample first. Heights are value * height / scale, so 30 and 20
// under scale 80 in 160 px give 60 and 40.
TEST(MonitorMeasurementTest, BarsStackNewestAtTheRight) {
    // (30, 20) under scale 80 in a graph 160 high: 60 at the bottom, one
    // empty row, 40 above it.
    const std::vector<LatencySample> shown = {{10, 0}, {30, 20}};
    const BarGeometry geometry = BarGeometryFor(300, 20);
    const std::vector<BarRects> bars = LayOutBars(shown, geometry, 300, 160, 80);
    ASSERT_EQ(bars.size(), 2u);
    // The newest bar starts one bar and one gap in from the right edge. Each older bar sits a
    // further 14 px to the left.
    EXPECT_EQ(bars[0].left, 300 - 7 - 7);
    EXPECT_EQ(bars[0].local_height, 60);
    EXPECT_EQ(bars[0].top_local, 100);
    EXPECT_EQ(bars[0].remote_height, 40);
    // The remote part ends one row above the local top (100), leaving the empty row between them.
    EXPECT_EQ(bars[0].top_remote + bars[0].remote_height, 99);
    EXPECT_FALSE(bars[0].local_alert);
    EXPECT_EQ(bars[1].left, 300 - 7 - 7 - 14);
    EXPECT_EQ(bars[1].local_height, 20);
    EXPECT_EQ(bars[1].remote_height, 0);

    // Over the alert limits: local above 40, remote above 400.
    const std::vector<LatencySample> alert = {{41, 401}, {40, 400}};
    // The element at [0] is the newest sample {40, 400}, which sits exactly at both limits and is
    // not marked. Only the older {41, 401} raises the alerts.
    const std::vector<BarRects> marked = LayOutBars(alert, geometry, 300, 160, 880);
    EXPECT_FALSE(marked[0].local_alert);
    EXPECT_FALSE(marked[0].remote_alert);
    EXPECT_TRUE(marked[1].local_alert);
    EXPECT_TRUE(marked[1].remote_alert);
}

TEST(MonitorMeasurementTest, OnlyChangedBarsNeedDrawingAgain) {
    // Scale 40 in a graph 300 x 160 with 20 bars of 7 px and gaps of 7 px:
    // the newest bar stands at 286, each older one 14 px further left.
    const BarGeometry geometry = BarGeometryFor(300, 20);
    auto bars = [&](const std::vector<LatencySample>& shown) {
        return LayOutBars(shown, geometry, 300, 160, 40);
    };
    auto column = [](int left) { return ColumnSpan{left, left + 7}; };
    const std::vector<LatencySample> steady(20, LatencySample{5, 25});
    std::vector<LatencySample> grown = steady;
    grown.back() = {5, 26};
    std::vector<LatencySample> older = steady;
    // Index 18 is the second newest sample, so only the column at 272 changes.
    older[18] = {41, 0};
    // With 18 samples instead of 20, the two oldest slots are empty. Filling them changes the
    // columns at 34 and 20, listed from right to left.
    const std::vector<LatencySample> fewer(steady.begin(), steady.begin() + 18);

    struct Case {
        const char* name;
        std::vector<LatencySample> before, after;
        std::vector<ColumnSpan> changed;
    };
    const std::vector<Case> cases = {
        {"the same picture again", steady, steady, {}},
        {"nothing to nothing", {}, {}, {}},
        {"the newest bar grows", steady, grown, {column(286)}},
        {"an older bar changes", steady, older, {column(272)}},
        {"two bars more on the left", fewer, steady, {column(34), column(20)}},
        {"the first bar", {}, {{5, 25}}, {column(286)}},
        {"every bar goes", {{5, 25}, {6, 25}}, {}, {column(286), column(272)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the layouts before and after, and lists the spans that need redrawing in the
        // order the bars are laid out.
        EXPECT_EQ(ChangedColumns(bars(c.before), bars(c.after), geometry.width), c.changed);
    }
    // Bars without width need no drawing.
    EXPECT_TRUE(ChangedColumns(bars(steady), bars(grown), 0).empty());
}

}  // namespace
}  // namespace orvane::monitor
