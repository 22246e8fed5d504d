/*
 * Wraps one IPv4 datagram socket descriptor and records each call's failure as a WinSock number in
 * last_error_. Most operations first check that the descriptor is open and fail with EBADF
 * otherwise. Addresses go through ToAddress, and both receive paths share ReceiveRaw, which
 * retries on EINTR. A successful call does not clear last_error_, which keeps the previous
 * failure.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace orvane::platform {
namespace {

// Linear lookup from errno to WinSock number; EMFILE and ENFILE both give 10024, and ETIMEDOUT
// shares kWsaTimedOut with the EAGAIN case.
constexpr std::array<std::pair<int, int>, 32> kWinsockErrors = {{
    {EINTR, 10004},        {EBADF, 10009},
    {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},
    {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},
    {ENETRESET, 10052},    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENFILE, 10024},
}};

bool ToAddress(const char* text, uint16_t port, sockaddr_in& out) {
    // Zeroed first; the port goes in network byte order, and a null or unparseable text returns
    // false, which callers record as EINVAL.
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return text != nullptr && inet_aton(text, &out.sin_addr) != 0;
}

}  // namespace

int WinsockErrorFromErrno(int error) {
    // A blocking receive that runs out of its time-out is WinSock's time-out.
    if (error == EAGAIN || error == EWOULDBLOCK) return kWsaTimedOut;
    // The first match wins; an errno absent from the table, ENOENT for example, is returned
    // unchanged.
    for (const auto& [from, to] : kWinsockErrors) {
        if (from == error) return to;
    }
    return error;
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Fail(int error) { last_error_ = WinsockErrorFromErrno(error); }

bool UdpSocket::Open() {
    // Closing first means a second Open never leaves the old descriptor open.
    Close();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool UdpSocket::Bind(const char* address, uint16_t port) {
    if (fd_ < 0) {
        Fail(EBADF);
        return false;
    }
    sockaddr_in local;
    if (!ToAddress(address, port, local)) {
        Fail(EINVAL);
        return false;
    }
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

long UdpSocket::SendTo(const void* data, std::size_t size, const char* address, uint16_t port) {
    if (fd_ < 0) {
        Fail(EBADF);
        return -1;
    }
    sockaddr_in to;
    if (!ToAddress(address, port, to)) {
        Fail(EINVAL);
        return -1;
    }
    ssize_t sent;
    do {
        sent = sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(sent);
}

long UdpSocket::ReceiveRaw(void* buffer, std::size_t size, int flags, sockaddr_in& from) {
    if (fd_ < 0) {
        Fail(EBADF);
        return -1;
    }
    // Zeroed so that a datagram without an IPv4 sender leaves sin_family at 0, which
    // ReceiveWaiting checks before reading the address.
    from = sockaddr_in{};
    socklen_t from_size = sizeof(from);
    ssize_t got;
    do {
        got = recvfrom(fd_, buffer, size, flags, reinterpret_cast<sockaddr*>(&from), &from_size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(got);
}

long UdpSocket::Receive(void* buffer, std::size_t size, std::string* from_address,
                        uint16_t* from_port) {
    sockaddr_in from;
    // With flags 0 this blocks until a datagram arrives or the SO_RCVTIMEO time-out ends; a
    // time-out fails with EAGAIN, recorded as kWsaTimedOut.
    const long got = ReceiveRaw(buffer, size, 0, from);
    if (got < 0) return -1;
    if (from_address != nullptr) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        *from_address = text;
    }
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return got;
}

bool UdpSocket::SetReceiveTimeout(int timeout_ms) {
    if (fd_ < 0) {
        Fail(EBADF);
        return false;
    }
    timeval timeout{};
    // 0 or a negative value leaves the timeval zero, which disables the time-out; 2500 ms gives 2
    // s and 500000 us.
    if (timeout_ms > 0) {
        timeout.tv_sec = timeout_ms / 1000;
        timeout.tv_usec = (timeout_ms % 1000) * 1000;
    }
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool UdpSocket::WaitReadable(int timeout_ms) {
    // Unlike most other calls, this one records no EBADF.
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    int ready;
    do {
        // A negative time-out becomes 0, a single check, whereas in Wait a negative value means no
        // limit.
        ready = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        Fail(errno);
        return false;
    }
    // poll can return with only POLLERR or POLLHUP set, and that counts as not readable.
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

WaitOutcome UdpSocket::Wait(int timeout_ms, const WakeEvent* wake) {
    const WaitOutcome outcome = platform::WaitReadable(fd_, wake, timeout_ms);
    // The errno recorded is the one platform::WaitReadable leaves on failure.
    if (outcome == WaitOutcome::kFailed) Fail(errno);
    return outcome;
}

std::optional<UdpSocket::Datagram> UdpSocket::ReceiveWaiting(void* buffer, std::size_t size) {
    sockaddr_in from;
    // MSG_DONTWAIT makes an empty queue fail with EAGAIN, so last_error is then kWsaTimedOut; with
    // MSG_TRUNC a UDP recvfrom returns the datagram's full length even when it was cut.
    const long got = ReceiveRaw(buffer, size, MSG_DONTWAIT | MSG_TRUNC, from);
    if (got < 0) return std::nullopt;
    Datagram datagram;
    datagram.sent_size = static_cast<std::size_t>(got);
    // A 1500-byte datagram read into a 1024-byte buffer gives sent_size 1500 and size 1024.
    datagram.size = datagram.sent_size < size ? datagram.sent_size : size;
    if (from.sin_family == AF_INET) {
        datagram.from_be = from.sin_addr.s_addr;
        datagram.from_port = ntohs(from.sin_port);
    }
    return datagram;
}

void UdpSocket::Close() {
    // fd_ becomes -1, so a second Close or the destructor does nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

uint16_t UdpSocket::local_port() const {
    if (fd_ < 0) return 0;
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace orvane::platform
