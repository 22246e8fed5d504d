/*
 * Gives threads a wake event built on a non-blocking eventfd, and waits that poll a descriptor
 * together with that event. Signal adds to the event's counter and nothing here reads it back, so
 * once signalled the event stays readable and every later wait ends as kWoken. WaitReadable and
 * WaitWritable share one loop that works out the time left again after each interrupted or empty
 * poll.
 */
#include "platform/wake_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace orvane::platform {

// The counter starts at 0; when eventfd fails, fd_ is -1, so valid() is false and Signal and
// signalled do nothing.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // Only a counter at its maximum refuses; it is signalled then anyway.
    while (write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool WakeEvent::signalled() const {
    if (fd_ < 0) return false;
    // A timeout of 0 only looks; because no read drains the counter, the answer stays true once
    // Signal has run.
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

namespace {

WaitOutcome Wait(int fd, short events, const WakeEvent* wake, int timeout_ms) {
    if (fd < 0) {
        errno = EBADF;
        return WaitOutcome::kFailed;
    }
    const bool watch_wake = wake != nullptr && wake->valid();
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a poll cut short by EINTR goes on with only the time that is
    // left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd entries[2] = {{fd, events, 0}, {watch_wake ? wake->fd() : -1, POLLIN, 0}};
        const int ready = poll(entries, watch_wake ? 2 : 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitOutcome::kFailed;
        }
        // The wake event is checked before the descriptor, so a signalled event wins even when
        // both are ready.
        if (watch_wake && entries[1].revents != 0) return WaitOutcome::kWoken;
        if (ready == 0) {
            if (timeout_ms >= 0 && Clock::now() >= deadline) return WaitOutcome::kTimedOut;
            continue;
        }
        // POLLNVAL means fd is not an open descriptor.
        if ((entries[0].revents & POLLNVAL) != 0) {
            errno = EBADF;
            return WaitOutcome::kFailed;
        }
        return WaitOutcome::kReady;
    }
}

}  // namespace

WaitOutcome WaitReadable(int fd, const WakeEvent* wake, int timeout_ms) {
    return Wait(fd, POLLIN, wake, timeout_ms);
}

WaitOutcome WaitWritable(int fd, const WakeEvent* wake, int timeout_ms) {
    return Wait(fd, POLLOUT, wake, timeout_ms);
}

}  // namespace orvane::platform
