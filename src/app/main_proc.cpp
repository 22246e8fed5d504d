#include "app/main_proc.h"

#include <chrono>
#include <random>

#include "core/view_interface.h"

namespace orvane {

MainProc::MainProc() : EventReceiver(kMainProcOwner) {
    auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    jitter_ = [engine = std::minstd_rand(seed)]() mutable {
        return static_cast<int>(engine() % 8);
    };
}

void MainProc::RegisterHandlers() { Bind(EventId::kTunnelDelay, &MainProc::OnTunnelDelay); }

void MainProc::OnTunnelDelay(Event_Zq* event) {
    int measured = event->argument;
    int shown = measured;
    if (measured > last_shown_delay_ + kDelayJump) shown = last_shown_delay_ + jitter_() % 8;
    last_shown_delay_ = shown;
    if (ViewInterface* view = View()) view->ShowCurrentDelay(shown);
}

}  // namespace orvane
