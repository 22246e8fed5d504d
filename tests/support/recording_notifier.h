// Records what a tunnel protocol reports through its notifier, on whatever
// thread it reports, and lets a test wait for the reports it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accel/iprotocol.h"

namespace orvane::test {

struct Report {
    int result = 0;
    std::optional<std::string> message;  // nullopt for a null message
    bool operator==(const Report&) const = default;
};

class RecordingNotifier {
public:
    Notifier Callback() {
        return [this](int result, const char* message) {
            std::lock_guard lock(mutex_);
            reports_.push_back(
                Report{result, message ? std::optional<std::string>(message) : std::nullopt});
            changed_.notify_all();
        };
    }

    // Waits until count reports arrived; true when they did in time.
    bool WaitFor(std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<int> results() const {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (const Report& report : reports_) out.push_back(report.result);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

}  // namespace orvane::test
