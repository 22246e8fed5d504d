// A thread-safe queue of posted view messages, drained in posting order on
// the thread that owns the view. Views without a toolkit window (the console
// tools, the tests) carry slots 0 to 2 through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "core/event.h"
#include "core/view_interface.h"

namespace orvane {

class PostedQueue {
public:
    // Any thread. After Close() the record is dropped (the window is gone).
    void PostEvent(std::unique_ptr<Event_Zq> event);
    void PostLog(int message, std::unique_ptr<LogRecord> record);

    // Owner thread: runs the window handler of every queued message
    // (6025 OnGlobalEvent, 6026 OnLogPrint, 6027 OnUILogPrint) in posting
    // order, including messages posted by the handlers themselves.
    // Returns how many ran.
    std::size_t Pump();
    // Waits up to timeout for at least one message, then pumps.
    std::size_t WaitAndPump(std::chrono::milliseconds timeout);

    // Drops everything queued and every later post.
    void Close();
    std::size_t size() const;

private:
    struct Message {
        int number;
        std::unique_ptr<Event_Zq> event;
        std::unique_ptr<LogRecord> record;
    };
    bool Push(Message message);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> queue_;
    bool closed_ = false;
};

}  // namespace orvane
