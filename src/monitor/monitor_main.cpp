// monitor: the network monitor program, started by the client beside it.
#include <atomic>
#include <cstdlib>

#include "framework/xcgui/xcgui.h"
#include "monitor/cui_netmonitor.h"
#include "monitor/monitor_context.h"
#include "platform/signals.h"

namespace {

std::atomic<orvane::CUi_NetMonitor*> g_window{nullptr};

// Signal thread: the client ends its monitors at shutdown; the window then
// closes as its close button would close it, and the program ends with 0.
void EndOnSignal(int) {
    orvane::CUi_NetMonitor* window = g_window.load();
    if (window == nullptr || !XC_CallOnUiThread([window] { window->Close(0); })) std::_Exit(0);
}

}  // namespace

int main() {
    using namespace orvane;
    platform::IgnoreBrokenPipe();
    platform::WatchTerminationSignals(EndOnSignal);
    XC_SetProgramName("monitor");
    auto* window = new CUi_NetMonitor();
    g_window = window;
    window->Startup(kNetMonitorLayout, kNetMonitorTitle, nullptr, 1, 1, kNetMonitorInstanceName, 0);
    XRunXCGUI();
    g_window = nullptr;
    // Nothing may reach the window once it is gone.
    monitor::SetMonitorView(nullptr);
    monitor::MonitorContext::Instance().StopLink();
    window->FrameExit();
    delete window;
    return 0;
}
