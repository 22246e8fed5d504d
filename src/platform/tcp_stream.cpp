/*
 * Wraps one non-blocking IPv4 TCP socket. Connect, Send and WaitReadable wait through the wait
 * helpers, which give up on a timeout or a wake event. Each failure leaves an errno in error_.
 * Receive never waits, so a reader pairs WaitReadable with Receive and checks nothing_waiting to
 * tell "not yet" from a real error.
 */
#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::platform {

TcpStream::~TcpStream() { Close(); }

void TcpStream::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool TcpStream::Open() {
    Close();
    // Non-blocking for good: the connect waits in poll, and so does every
    // later wait.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

bool TcpStream::Connect(const std::string& address, uint16_t port, int timeout_ms,
                        const WakeEvent* cancel) {
    if (fd_ < 0 && !Open()) return false;
    const int fd = fd_;
    // Any failure closes the socket, so the next Connect makes a fresh one. errno is read as the
    // argument before Close() runs, so close cannot change the reported error.
    auto fail = [&](int error) {
        Close();
        error_ = error;
        return false;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (port == 0 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return fail(EINVAL);
    // A non-blocking connect usually returns EINPROGRESS. Once the socket is writable, SO_ERROR
    // holds the connect's real result. A connect that returns 0 succeeds at once.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        switch (WaitWritable(fd, cancel, timeout_ms)) {
            case WaitOutcome::kWoken:
                return fail(ECANCELED);
            case WaitOutcome::kTimedOut:
                return fail(ETIMEDOUT);
            case WaitOutcome::kFailed:
                return fail(errno);
            case WaitOutcome::kReady:
                break;
        }
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(errno);
        if (error != 0) return fail(error);
    }
    error_ = 0;
    return true;
}

std::size_t TcpStream::Send(const void* data, std::size_t size, int timeout_ms,
                            const WakeEvent* cancel) {
    if (fd_ < 0) {
        error_ = EBADF;
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE. The timeout applies to
        // each wait for room, not to the whole send.
        const ssize_t n = send(fd_, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitOutcome room = WaitWritable(fd_, cancel, timeout_ms);
            if (room == WaitOutcome::kReady) continue;
            error_ = room == WaitOutcome::kTimedOut ? ETIMEDOUT
                     : room == WaitOutcome::kWoken  ? ECANCELED
                                                    : errno;
            break;
        }
        // A send of 0 bytes while bytes remain is reported as EPIPE.
        error_ = n < 0 ? errno : EPIPE;
        break;
    }
    return sent;
}

WaitOutcome TcpStream::WaitReadable(int timeout_ms, const WakeEvent* wake) {
    const WaitOutcome outcome = platform::WaitReadable(fd_, wake, timeout_ms);
    if (outcome == WaitOutcome::kFailed) error_ = errno;
    return outcome;
}

bool TcpStream::nothing_waiting() const { return error_ == EAGAIN; }

long TcpStream::Receive(void* buffer, std::size_t size) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = recv(fd_, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // EWOULDBLOCK is stored as EAGAIN, so nothing_waiting needs only one comparison.
    if (n < 0) error_ = errno == EWOULDBLOCK ? EAGAIN : errno;
    return static_cast<long>(n);
}

}  // namespace orvane::platform
