#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace orvane::platform {

void ConsoleWrite(std::string_view text) {
    // Anything another part printed through stdio comes first.
    std::fflush(stdout);
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking output that is full: wait a little for room,
            // but a reader that never reads must not stop the program.
            pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) > 0) continue;
        }
        return;  // closed or broken output: trace lines are not worth failing for
    }
}

void ConsolePrintf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    ConsoleWrite(line);
}

bool OpenConsole() {
    std::fflush(stdout);
    std::fflush(stderr);
    const bool out_tty = isatty(STDOUT_FILENO) == 1;
    const bool err_tty = isatty(STDERR_FILENO) == 1;
    bool reached = out_tty && err_tty;
    if (!reached) {
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            reached = (out_tty || dup2(tty, STDOUT_FILENO) >= 0) &&
                      (err_tty || dup2(tty, STDERR_FILENO) >= 0);
            close(tty);
        }
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return reached;
}

}  // namespace orvane::platform
