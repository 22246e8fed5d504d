#include "accel/accel_controller.h"

#include "platform/process.h"

namespace orvane {

void AccelController::Prepare(const std::string& program_folder) {
    program_folder_ = program_folder;
    state_ = AccelState::kIdle;
}

int AccelController::EndMonitorPrograms() {
    if (program_folder_.empty()) return 0;
    return platform::EndProductProcesses("monitor.exe", program_folder_, true);
}

bool AccelController::StopForShutdown() {
    AccelState was = state_.exchange(AccelState::kIdle);
    return was == AccelState::kConnected;
}

}  // namespace orvane
