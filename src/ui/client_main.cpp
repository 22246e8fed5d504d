// orvane: the client program.
#include "framework/xcgui/xcgui.h"
#include "app/service_startup.h"
#include "ui/cui_main.h"

int main() {
    using namespace orvane;
    // The start-up services and the main window live until the process
    // ends: a worker may still be using them while it unwinds.
    static StartupServices* services = MakeClientStartupServices().release();
    static auto* main_window = new CUi_Main(services);
    main_window->Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
    XRunXCGUI();
    main_window->FrameExit();
    SetView(nullptr);
    return 0;
}
