// The tunnel's echo tick: the delay of every tick, and the report of a node
// that stopped answering.
#include "accel/latency_ticker.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/recording_view.h"

namespace orvane {
namespace {

// Echo times the test decides; nullopt is a tick without reply.
class ScriptedMeter : public EchoMeter {
public:
    explicit ScriptedMeter(std::deque<std::optional<int32_t>>* script) : script_(script) {}
    std::optional<int32_t> Measure(const std::string& ip) override {
        last_ip = ip;
        std::optional<int32_t> next = script_->front();
        script_->pop_front();
        return next;
    }
    std::string last_ip;

private:
    std::deque<std::optional<int32_t>>* script_;
};

struct Sink : EventReceiver {
    Sink() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kTunnelDelay, &Sink::OnDelay);
        Bind(EventId::kBadNode, &Sink::OnBadNode);
    }
    void OnDelay(Event_Zq* e) { delays.push_back(e->argument); }
    void OnBadNode(Event_Zq* e) { bad.push_back({static_cast<int>(delays.size()), e->text}); }
    std::vector<int> delays;
    std::vector<std::pair<int, std::string>> bad;  // (tick index, node)
};

TEST(LatencyTickerTest, SixSilentTicksReportTheNodeTheSeventhAgain) {
    EventRegistry::Instance().Clear();
    test::RecordingView view;
    Sink sink;
    std::deque<std::optional<int32_t>> script = {
        25, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, 30, std::nullopt};
    auto meter = std::make_unique<ScriptedMeter>(&script);
    ScriptedMeter* seen = meter.get();
    LatencyTicker ticker(std::move(meter));
    ticker.Reset("127.0.0.11");
    for (int i = 0; i < 10; ++i) ticker.Tick();
    view.Pump();
    EXPECT_EQ(seen->last_ip, "127.0.0.11");
    EXPECT_EQ(sink.delays, (std::vector<int>{25, 500, 500, 500, 500, 500, 500, 500, 30, 500}));
    // The sixth and seventh silent ticks in a row (ticks 7 and 8) report the
    // node, each before its own delay; an answer starts the count again.
    ASSERT_EQ(sink.bad.size(), 2u);
    EXPECT_EQ(sink.bad[0], (std::pair<int, std::string>{6, "127.0.0.11"}));
    EXPECT_EQ(sink.bad[1], (std::pair<int, std::string>{7, "127.0.0.11"}));
    EXPECT_EQ(ticker.silent_ticks(), 1);
    EventRegistry::Instance().Clear();
}

}  // namespace
}  // namespace orvane
