// The client's logic objects, created on first use and destroyed at process
// exit in reverse order: LoginProc, the acceleration controller, MainProc.
#pragma once

#include <atomic>
#include <string>

#include "account/login_proc.h"
#include "accel/accel_controller.h"
#include "app/main_proc.h"

namespace orvane {

class ClientCore {
public:
    static ClientCore& Instance();

    // Start-up step 3: the controller prepares itself, the log goes beside
    // the program (or to the user's folder when the program folder is not
    // writable).
    void Prepare(const std::string& program_folder);
    // Start-up step 4: LoginProc binds first, then MainProc.
    void RegisterHandlers();
    // The orderly end: timers, monitor programs and acceleration, the push
    // channel, then the settings file.
    void Shutdown();

    LoginProc& login() { return login_; }
    AccelController& accel() { return accel_; }
    MainProc& main() { return main_; }
    // Whether the push channel is connected (written by the start-up worker
    // and the watchdog).
    std::atomic<bool>& push_connected() { return login_.push().connected(); }
    const std::string& program_folder() const { return program_folder_; }

private:
    ClientCore() = default;

    LoginProc login_;
    AccelController accel_{NodeStore::Instance()};
    MainProc main_;
    std::string program_folder_;
    bool shut_down_ = false;
};

}  // namespace orvane
