// Waking a thread that waits on a descriptor: a thread blocked in a read or a
// wait does not notice a flag, nor the closing of the descriptor it waits
// on, so each wait here watches a wake event beside its descriptor.
#pragma once

namespace orvane::platform {

class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the system gave no event (out of descriptors); a wait given
    // an invalid event then waits for its descriptor alone.
    bool valid() const { return fd_ >= 0; }
    // Any thread. Stays signalled: every wait from now on ends at once.
    void Signal();
    bool signalled() const;

    // For the waits of this layer.
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

enum class WaitOutcome {
    kReady,     // the descriptor is readable, at its end, or in error: read it
    kTimedOut,  // the time ran out
    kWoken,     // the wake event was signalled
    kFailed,    // the wait itself failed (errno kept)
};

// Waits until fd is readable (or hung up, or in error), the wake event is
// signalled, or timeout_ms passes (negative: no limit). A wake event that is
// already signalled wins over a ready descriptor. Interrupted waits go on
// with the time that is left. No descriptor (-1) fails with EBADF.
WaitOutcome WaitReadable(int fd, const WakeEvent* wake, int timeout_ms);
// The same for writability (a connect under way, a full send buffer).
WaitOutcome WaitWritable(int fd, const WakeEvent* wake, int timeout_ms);

}  // namespace orvane::platform
