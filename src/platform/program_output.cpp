/*
 * Wraps one close-on-exec pipe. The write end is handed to a started program and then dropped with
 * CloseWriteEnd. ReadSome waits on the read end with WaitReadable before each read. A zero-byte
 * read, which comes only once every holder of the write end has closed it, ends the output.
 */
#include "platform/program_output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform {

ProgramOutput::ProgramOutput() {
    int ends[2] = {-1, -1};
    // On failure both ends stay -1 and valid() is false; O_CLOEXEC keeps the ends out of other
    // programs started later.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_fd_ = ends[0];
    write_fd_ = ends[1];
}

ProgramOutput::~ProgramOutput() {
    CloseWriteEnd();
    if (read_fd_ >= 0) close(read_fd_);
}

void ProgramOutput::CloseWriteEnd() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
}

ProgramOutput::Read ProgramOutput::ReadSome(std::string& out, std::size_t max_bytes,
                                            const WakeEvent* wake, int timeout_ms) {
    if (read_fd_ < 0 || max_bytes == 0) return Read::kEnded;
    for (;;) {
        switch (WaitReadable(read_fd_, wake, timeout_ms)) {
            case WaitOutcome::kWoken:
                return Read::kWoken;
            case WaitOutcome::kTimedOut:
                return Read::kTimedOut;
            case WaitOutcome::kFailed:
                return Read::kEnded;
            case WaitOutcome::kReady:
                break;
        }
        const std::size_t had = out.size();
        // out grows by max_bytes for the read and then shrinks to what arrived, so a failed read
        // adds nothing.
        out.resize(had + max_bytes);
        const ssize_t n = read(read_fd_, out.data() + had, max_bytes);
        out.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return Read::kData;
        // EINTR and EAGAIN go back to waiting; a zero read or any other error ends the output.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return Read::kEnded;
    }
}

}  // namespace orvane::platform
