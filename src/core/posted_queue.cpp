/*
 * Carries posted view messages from any thread to the owner thread. PostEvent and PostLog wrap an
 * owned record in a Message, and Push appends it under the mutex. Pump then takes one message at a
 * time and hands its pointer to the matching window handler. Once Close has set the closed flag,
 * Push refuses, and the refused record is freed with its Message.
 */
#include "core/posted_queue.h"

#include "core/log.h"

namespace orvane {

bool PostedQueue::Push(Message message) {
    // Notified under the lock: once the owner has taken the message it may
    // destroy the queue, and a poster must not touch it after that.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
    ready_.notify_one();
    return true;
}

void PostedQueue::PostEvent(std::unique_ptr<Event_Zq> event) {
    if (!event) return;
    Push(Message{kMsgGlobalEvent, std::move(event), nullptr});
}

void PostedQueue::PostLog(int message, std::unique_ptr<LogRecord> record) {
    if (!record) return;
    Push(Message{message, nullptr, std::move(record)});
}

std::size_t PostedQueue::Pump() {
    std::size_t ran = 0;
    for (;;) {
        Message message;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            // The lock is dropped before the handler runs, so a handler may post again; that
            // message is then picked up by this same loop.
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        switch (message.number) {
            // Each handler takes ownership, hence release; an unknown number falls to default and
            // its pointers are freed with message.
            case kMsgGlobalEvent: OnGlobalEvent(message.event.release()); break;
            case kMsgLogPrint: OnLogPrint(message.record.release()); break;
            case kMsgUILogPrint: OnUILogPrint(message.record.release()); break;
            default: break;
        }
        ++ran;
    }
}

std::size_t PostedQueue::WaitAndPump(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // The predicate ignores spurious wakes, and closed_ ends the wait early.
        ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
    }
    return Pump();
}

void PostedQueue::Close() {
    // Queued messages are moved out here and destroyed only after the lock is released, when
    // dropped goes out of scope.
    std::deque<Message> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
}

std::size_t PostedQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace orvane
