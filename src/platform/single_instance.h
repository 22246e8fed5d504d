// One running instance per machine and instance name. A lock file held with
// flock() marks the running instance (the kernel drops it when the process
// dies, so a crash never blocks the next start), and a local socket of the
// same name lets a later start ask the running one to bring its window
// forward.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvane::platform {

class SingleInstance {
public:
    enum class Result {
        kFirst,           // we are the instance; keep the object alive
        kAlreadyRunning,  // another process holds the name
        kError,           // no lock could be made (see error)
    };

    // Tries to become the instance called `name` (letters, digits, "_", "-",
    // "."; no separators). folder: where the lock and socket live; empty
    // means RuntimeFolder().
    static Result Acquire(const std::string& name, std::unique_ptr<SingleInstance>& out,
                          std::string& error, const std::string& folder = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Accepts requests of later starts. on_raise runs on a listener thread
    // and returns whether a window was there to bring forward; the asking
    // process learns that answer.
    bool Listen(std::function<bool()> on_raise);

private:
    SingleInstance() = default;
    void Serve();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_[2] = {-1, -1};
    std::string socket_path_;
    std::function<bool()> on_raise_;
    std::thread listener_;
};

// Asks the running instance of `name` to bring its window forward. True when
// it answered that it did; false when nobody answered or it had no window.
bool AskRunningInstanceToRaise(const std::string& name, const std::string& folder = {},
                               int timeout_ms = 2000);

}  // namespace orvane::platform
