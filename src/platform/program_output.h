// The output of a program we start and watch: a pipe whose write end the
// program gets as its standard output and error. The program's end (the
// last writer gone) is the end of the output, so reading it tells both what
// the program says and when it is gone; every read waits with a deadline and
// a wake event, so the watcher can always be stopped.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wake_event.h"

namespace orvane::platform {

class ProgramOutput {
  public:
    // Makes the pipe; valid() tells whether that worked (errno kept).
    ProgramOutput();
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    bool valid() const { return read_fd_ >= 0; }
    // The descriptor to hand to the program's start; -1 once closed.
    int write_fd() const { return write_fd_; }
    // For a watcher that waits on it among other descriptors; read it with
    // ReadSome.
    int read_fd() const { return read_fd_; }
    // Once the program holds its copy: from then on only the program keeps
    // the output open.
    void CloseWriteEnd();

    enum class Read {
        kData,      // bytes were appended
        kEnded,     // the program (every writer) is gone, or the pipe broke
        kWoken,     // the wake event was signalled
        kTimedOut,  // nothing came within the time
    };
    // Appends at most max_bytes of what the program wrote to out, waiting up
    // to timeout_ms (negative: no limit) for something to come.
    Read ReadSome(std::string& out, std::size_t max_bytes, const WakeEvent* wake, int timeout_ms);

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

}  // namespace orvane::platform
