// The acceleration panel of the main window: starting, accelerating and the
// node page.
#include "platform/console.h"
#include "ui/cui_main.h"

namespace orvane {

void CUi_Main::SetUpAccelerationPanel() {}

bool CUi_Main::OnPanelClick(HELE element) {
    if (element == net_monitor_button_) {
        platform::ConsoleWrite("网络监控\n");
        return true;
    }
    if (element == driver_radio_ || element == standby_radio_) {
        platform::ConsoleWrite(element == driver_radio_ ? "驱动模式\n" : "备用模式\n");
        return true;
    }
    return false;
}

bool CUi_Main::OnPanelTimer(unsigned) { return false; }

void CUi_Main::StartFromMyGames(int, int, const std::string&) {}

void CUi_Main::ShowCurrentDelay(int) {}

void CUi_Main::ShowAccelerationResult(int) {}

void CUi_Main::UpdateNodeDelay(int, int) {}

void CUi_Main::FillNodeTable(const std::string&) {}

void CUi_Main::ShowTraffic(std::string, std::string) {}

}  // namespace orvane
