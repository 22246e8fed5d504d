// orvane: the client program.
#include <string>

#include "app/service_startup.h"
#include "core/log.h"
#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_web.h"
#include "platform/console.h"
#include "ui/cui_main.h"

int main() {
    using namespace orvane;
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
    main_window->Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
    XRunXCGUI();
    main_window->FrameExit();
    SetView(nullptr);
    XWeb_UnInit();
    return 0;
}
