#include "function/job_registry.h"

#include <atomic>
#include <utility>

namespace orvane::function {

JobRegistry& JobRegistry::Instance() {
    static JobRegistry registry;
    return registry;
}

JobRegistry::~JobRegistry() {
    std::list<Entry> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.swap(jobs_);
    }
    for (Entry& entry : jobs) entry.thread.request_stop();
    // The jthreads join as the list goes.
}

void JobRegistry::Launch(Job job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread starts under the lock so that its entry exists before a
    // reaper can look for it.
    jobs_.push_back(Entry{done, std::jthread([job = std::move(job), done](std::stop_token stop) {
                              job(stop);
                              done->store(true, std::memory_order_release);
                          })});
}

int JobRegistry::ReapFinished() {
    std::list<Entry> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            auto next = std::next(it);
            if (it->done->load(std::memory_order_acquire)) {
                finished.splice(finished.end(), jobs_, it);
            }
            it = next;
        }
    }
    // Joining happens outside the lock; these threads have already returned
    // from their job, so it is quick.
    int released = static_cast<int>(finished.size());
    finished.clear();
    return released;
}

std::size_t JobRegistry::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

}  // namespace orvane::function
