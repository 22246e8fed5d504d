// Background jobs of the function library (downloads, unpacking,
// installation). Each job runs on its own thread; finished threads are
// joined when the programs report a success (ordinal 8), and every job is
// asked to stop and joined before the library is unloaded.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvane::function {

class JobRegistry {
public:
    // A job checks the token at its pauses and returns soon after a stop is
    // requested. It reports its own failures (message 2026) and must not
    // throw.
    using Job = std::function<void(std::stop_token)>;

    // The library's jobs.
    static JobRegistry& Instance();

    JobRegistry() = default;
    // Requests a stop of every job and waits for all of them.
    ~JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Any thread. Starts the job on a new thread.
    void Launch(Job job);
    // Any thread. Joins the jobs that have returned; running jobs are left
    // alone. Returns how many were released.
    int ReapFinished();
    // Jobs launched and not yet reaped.
    std::size_t count() const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    mutable std::mutex mutex_;
    std::list<Entry> jobs_;
};

}  // namespace orvane::function
