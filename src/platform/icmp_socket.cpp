#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace orvane::platform {

namespace {

// Refusals after which the next kind is worth a try: no right to this kind,
// or a kernel without it.
bool Refused(int error) {
    return error == EACCES || error == EPERM || error == EPROTONOSUPPORT ||
           error == ESOCKTNOSUPPORT || error == EAFNOSUPPORT;
}

}  // namespace

const char* IcmpSocketKindName(IcmpSocketKind kind) {
    switch (kind) {
        case IcmpSocketKind::kPing:
            return "ping";
        case IcmpSocketKind::kRaw:
            return "raw";
        case IcmpSocketKind::kNone:
            break;
    }
    return "none";
}

IcmpSocket::IcmpSocket() : IcmpSocket({IcmpSocketKind::kPing, IcmpSocketKind::kRaw}) {}

IcmpSocket::IcmpSocket(std::initializer_list<IcmpSocketKind> tries) {
    for (IcmpSocketKind kind : tries) {
        if (kind == IcmpSocketKind::kNone) continue;
        if (Open(kind)) {
            open_error_.clear();
            error_ = 0;
            return;
        }
        if (!open_error_.empty()) open_error_ += "; ";
        open_error_ += std::string(IcmpSocketKindName(kind)) + " socket: " + std::strerror(error_) +
                       " (errno " + std::to_string(error_) + ")";
        if (!Refused(error_)) break;
    }
    if (open_error_.empty()) open_error_ = "no ICMP socket kind was tried";
}

bool IcmpSocket::Open(IcmpSocketKind kind) {
    const int type = kind == IcmpSocketKind::kPing ? SOCK_DGRAM : SOCK_RAW;
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    if (kind == IcmpSocketKind::kPing) {
        // Binding now makes the kernel pick the identifier at once, so that
        // it is known before the first request goes out.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t length = sizeof(local);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            error_ = errno;
            close(fd);
            return false;
        }
        ping_identifier_ = ntohs(local.sin_port);
        // The reply's IP header stays in the kernel; its TTL comes as a
        // control message instead.
        const int on = 1;
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
    } else {
        // Every raw ICMP socket gets a copy of every ICMP datagram the host
        // receives. Only echo replies can be ours; let the kernel drop the
        // rest (on loopback that includes our own requests) before queueing.
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
    }
    // The time each datagram arrived, as ping measures its replies.
    const int stamp = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof(stamp));
    // A node list's replies can come back in one burst; the kernel caps the
    // size for us where it must.
    const int receive_buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    fd_ = fd;
    kind_ = kind;
    return true;
}

IcmpSocket::~IcmpSocket() {
    if (fd_ >= 0) close(fd_);
}

bool IcmpSocket::SendTo(uint32_t address_be, const uint8_t* data, std::size_t size) {
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = 0;
    to.sin_addr.s_addr = address_be;
    ssize_t sent;
    do {
        sent = sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        error_ = errno;
        return false;
    }
    return static_cast<std::size_t>(sent) == size;
}

WaitOutcome IcmpSocket::Wait(int timeout_ms, const WakeEvent* wake) {
    const WaitOutcome outcome = platform::WaitReadable(fd_, wake, timeout_ms);
    if (outcome == WaitOutcome::kFailed) error_ = errno;
    return outcome;
}

long IcmpSocket::Receive(uint8_t* buffer, std::size_t size) {
    const std::optional<IcmpDatagram> datagram = ReceiveFrom(buffer, size);
    return datagram ? static_cast<long>(datagram->size) : -1;
}

std::optional<IcmpDatagram> IcmpSocket::ReceiveFrom(uint8_t* buffer, std::size_t size) {
    if (fd_ < 0) return std::nullopt;
    sockaddr_in from{};
    iovec part{buffer, size};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int)) * 2 + CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(fd_, &message, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        return std::nullopt;
    }
    // The stamp is of the wall clock; its age, read against the same clock
    // at once, is what carries over to the caller's steady one.
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME, &read_at);
    IcmpDatagram datagram;
    datagram.size = static_cast<std::size_t>(got);
    datagram.from_be = from.sin_addr.s_addr;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL &&
            header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(header), sizeof(ttl));
            datagram.ttl = ttl;
        } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
                   header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec arrived{};
            std::memcpy(&arrived, CMSG_DATA(header), sizeof(arrived));
            const auto age = std::chrono::seconds(read_at.tv_sec - arrived.tv_sec) +
                             std::chrono::nanoseconds(read_at.tv_nsec - arrived.tv_nsec);
            // A clock set back meanwhile gives no age.
            if (age.count() >= 0) datagram.age = age;
        }
    }
    if (kind_ == IcmpSocketKind::kRaw && datagram.size >= 9) datagram.ttl = buffer[8];
    return datagram;
}

std::optional<uint32_t> ParseDottedQuad(const char* text) {
    if (text == nullptr) return std::nullopt;
    in_addr address{};
    if (inet_aton(text, &address) == 0) return std::nullopt;
    return address.s_addr;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

NetworkNamespaceId CurrentNetworkNamespace() {
    struct stat ns {};
    if (stat("/proc/thread-self/ns/net", &ns) != 0) return {};
    return {static_cast<uint64_t>(ns.st_dev), static_cast<uint64_t>(ns.st_ino)};
}

}  // namespace orvane::platform
