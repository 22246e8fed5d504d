// orvane: the client program.
#include <atomic>
#include <cstdlib>
#include <string>

#include "app/service_startup.h"
#include "core/log.h"
#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_web.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "ui/cui_main.h"

namespace {

std::atomic<orvane::CUi_Main*> g_main_window{nullptr};

// Signal thread: SIGINT, SIGTERM and SIGHUP end the client the way its exit
// does, tunnels and all; once is enough.
void EndOnSignal(int) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) return;
    orvane::CUi_Main* main_window = g_main_window.load();
    // Before the window there is nothing to take down.
    if (main_window == nullptr ||
        !XC_CallOnUiThread([main_window] { main_window->EndOnSignal(); })) {
        std::_Exit(0);
    }
}

}  // namespace

int main() {
    using namespace orvane;
    // First, before any thread starts: they inherit the blocked signals.
    platform::IgnoreBrokenPipe();
    platform::WatchTerminationSignals(EndOnSignal);
    // The file is "orvane-client" only because the resource folder beside
    // it is called "orvane".
    XC_SetProgramName("orvane");
    // The web engine starts before the first window. What it says about
    // itself reaches the log once the log folder is known.
    XWeb_Init([](const std::string& line) {
        platform::ConsoleWrite(line + "\n");
        KeepStartNote(line);
    });
    // The start-up services and the main window live until the process
    // ends: a worker may still be using them while it unwinds.
    static StartupServices* services = MakeClientStartupServices().release();
    static auto* main_window = new CUi_Main(services);
    g_main_window = main_window;
    main_window->Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
    XRunXCGUI();
    main_window->FrameExit();
    SetView(nullptr);
    XWeb_UnInit();
    return 0;
}
