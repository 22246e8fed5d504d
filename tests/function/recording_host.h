// A program host for the library's jobs that keeps what they post instead of
// handing it to windows: the reports in order, each with its outcome. A
// window it is told is gone refuses posts, as a closed window does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/function_abi.h"
#include "core/progress_record.h"

namespace orvane::test {

struct PostedReport {
    void* window = nullptr;
    int msg = 0;
    int value = 0;
    std::string text;
    int stage = 0;
    int outcome = 0;
};

class RecordingHost {
  public:
    RecordingHost() { Current() = this; }
    ~RecordingHost() { Current() = nullptr; }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    const OrvaneFunctionHost* host() const { return &kHost; }

    // Posts to this window are refused from now on.
    void CloseWindow(void* window) {
        std::lock_guard lock(mutex_);
        closed_.push_back(window);
    }

    std::vector<PostedReport> Reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    // Waits until a report with an outcome of 0 or 1 came, at most timeout.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] {
            for (const PostedReport& report : reports_) {
                if (report.outcome == kOutcomeSuccess || report.outcome == kOutcomeFailure) {
                    return true;
                }
            }
            return false;
        });
    }
    // The first report with an outcome of 0 or 1 (a default one when none).
    PostedReport End() const {
        std::lock_guard lock(mutex_);
        for (const PostedReport& report : reports_) {
            if (report.outcome == kOutcomeSuccess || report.outcome == kOutcomeFailure) {
                return report;
            }
        }
        return PostedReport{nullptr, 0, 0, "", 0, -1};
    }

  private:
    static RecordingHost*& Current() {
        static RecordingHost* current = nullptr;
        return current;
    }

    static int Post(void* window, int msg, std::uintptr_t wparam, std::intptr_t lparam,
                    void (*)(std::uintptr_t, std::intptr_t)) {
        RecordingHost* self = Current();
        if (self == nullptr) return 0;
        std::lock_guard lock(self->mutex_);
        for (void* closed : self->closed_) {
            if (closed == window) return 0;
        }
        const auto* record = reinterpret_cast<const ProgressRecord*>(wparam);
        self->reports_.push_back(PostedReport{window, msg, record->value, record->text,
                                              record->stage, static_cast<int>(lparam)});
        // Delivered: the record is the receiver's, as a window's handler
        // deletes it.
        delete record;
        self->changed_.notify_all();
        return 1;
    }

    static constexpr OrvaneFunctionHost kHost{&RecordingHost::Post};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PostedReport> reports_;
    std::vector<void*> closed_;
};

}  // namespace orvane::test
