/*
 * Sets up process signal handling. SIGPIPE is ignored, and SIGINT, SIGTERM and SIGHUP are taken
 * off normal delivery. A detached thread reads those three from a signalfd and calls the handler
 * with each signal's number.
 */
#include "platform/signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace orvane::platform {

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

bool WatchTerminationSignals(std::function<void(int)> handler) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigset_t old_mask;
    // The mask covers only the calling thread and the threads it starts later. This must run
    // before other threads exist, or one of them may take the signal itself.
    if (pthread_sigmask(SIG_BLOCK, &mask, &old_mask) != 0) return false;
    const int fd = signalfd(-1, &mask, SFD_CLOEXEC);
    if (fd < 0) {
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        return false;
    }
    // Lives as long as the process: a signal may come at any moment.
    std::thread([fd, handler = std::move(handler)] {
        for (;;) {
            signalfd_siginfo info{};
            const ssize_t got = read(fd, &info, sizeof(info));
            if (got == static_cast<ssize_t>(sizeof(info))) {
                handler(static_cast<int>(info.ssi_signo));
            } else if (got < 0 && errno != EINTR) {
                return;
            }
        }
    }).detach();
    return true;
}

}  // namespace orvane::platform
