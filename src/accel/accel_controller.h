// The acceleration controller: brings a game's tunnel up and down and keeps
// the state the windows and the core shutdown read.
#pragma once

#include <atomic>
#include <string>

namespace orvane {

enum class AccelState : int {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kDisconnecting = 3,
};

class AccelController {
public:
    // Start-up: remembers the program folder the controller's helpers live
    // in (monitor program, tunnel programs, route cache).
    void Prepare(const std::string& program_folder);

    // Ends every running monitor program of the product; returns how many.
    int EndMonitorPrograms();

    AccelState state() const { return state_.load(); }
    bool IsConnected() const { return state() == AccelState::kConnected; }

    // Stops a running acceleration and tears its tunnel down; returns
    // whether it was connected.
    bool StopForShutdown();

    const std::string& program_folder() const { return program_folder_; }

private:
    std::atomic<AccelState> state_{AccelState::kIdle};
    std::string program_folder_;
};

}  // namespace orvane
