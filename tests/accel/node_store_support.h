// What the node store's tests share: a receiver that hands events 10 and 19
// to a store the way MainProc and LoginProc do, and echo times fed by the
// test in place of ICMP probes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/node_store.h"
#include "core/event.h"
#include "support/recording_view.h"

namespace orvane::test {

class NodeStoreReceiver : public EventReceiver {
  public:
    explicit NodeStoreReceiver(NodeStore& store) : EventReceiver(kMainProcOwner), store_(store) {
        Bind(EventId::kProbeLatency, &NodeStoreReceiver::OnProbeLatency);
        Bind(EventId::kNodeList, &NodeStoreReceiver::OnNodeList);
    }
    void OnProbeLatency(Event_Zq* event) {
        if (const auto* probe = dynamic_cast<const ProbeLatencyEvent*>(event)) {
            probes.push_back(*probe);
        }
        ++handled;
        store_.HandleProbeLatency(*event);
    }
    void OnNodeList(Event_Zq* event) {
        ++handled;
        store_.HandleNodeList(*event);
    }

    // Pumps the view until count events have been handled in all.
    void HandleEvents(RecordingView& view, int count) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (handled < count && std::chrono::steady_clock::now() < deadline) {
            view.WaitAndPump(50ms);
        }
        ASSERT_EQ(handled, count);
    }

    // User-interface thread only.
    std::vector<ProbeLatencyEvent> probes;
    int handled = 0;

  private:
    NodeStore& store_;
};

// Echo times by address; an address not in the table gets no reply. Every
// probe thread's meter reads the table as it was when the thread started.
class EchoTimes {
  public:
    void Set(std::map<std::string, int32_t> times) {
        std::lock_guard lock(state_->mutex);
        state_->times = std::move(times);
    }
    int MetersMade() const { return state_->meters_made.load(); }

    EchoMeterFactory Factory() const {
        return [state = state_] {
            ++state->meters_made;
            std::lock_guard lock(state->mutex);
            return std::make_unique<TableMeter>(state->times);
        };
    }

  private:
    class TableMeter : public EchoMeter {
      public:
        explicit TableMeter(std::map<std::string, int32_t> times) : times_(std::move(times)) {}
        std::optional<int32_t> Measure(const std::string& ip) override {
            auto found = times_.find(ip);
            if (found == times_.end()) return std::nullopt;
            return found->second;
        }

      private:
        std::map<std::string, int32_t> times_;
    };
    struct State {
        std::mutex mutex;
        std::map<std::string, int32_t> times;
        std::atomic<int> meters_made{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until no probe thread runs any more.
inline void WaitForProbeThreads() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 500 && ProbeThreadsRunning() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ProbeThreadsRunning(), 0);
}

}  // namespace orvane::test
