// Records what a tunnel protocol reports through its notifier, on whatever
// thread it reports, and lets a test wait for the reports it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "accel/iprotocol.h"

namespace orvane::test {

struct Report {
    int result = 0;
    std::optional<std::string> message;  // nullopt for a null message
    bool operator==(const Report&) const = default;
};

// Readable reports in the failures of EXPECT_EQ.
inline void PrintTo(const Report& report, std::ostream* out) {
    *out << "{" << report.result << ", ";
    if (report.message) {
        *out << '"' << *report.message << '"';
    } else {
        *out << "null";
    }
    *out << "}";
}

class RecordingNotifier {
public:
    static constexpr std::chrono::milliseconds kWait{10000};

    // Runs on the protocol's reporting thread, whichever that is.
    Notifier Callback() {
        return [this](int result, const char* message) {
            std::lock_guard lock(mutex_);
            reports_.push_back(
                Report{result, message ? std::optional<std::string>(message) : std::nullopt});
            changed_.notify_all();
        };
    }

    // Waits until count reports arrived; true when they did in time.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
    }
    // Waits until a report with that result arrived; the first such report,
    // nullopt when none came in time.
    std::optional<Report> WaitForResult(int result, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        std::optional<Report> found;
        changed_.wait_for(lock, timeout, [&] {
            found = FirstLocked(result);
            return found.has_value();
        });
        return found;
    }
    // The message of the first report with that result; nullopt when there is
    // no such report or its message was null.
    std::optional<std::string> MessageOf(int result) const {
        std::lock_guard lock(mutex_);
        const std::optional<Report> found = FirstLocked(result);
        return found ? found->message : std::nullopt;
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
    // Forgets what was reported so far.
    void Clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    std::optional<Report> FirstLocked(int result) const {
        for (const Report& report : reports_) {
            if (report.result == result) return report;
        }
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

}  // namespace orvane::test
