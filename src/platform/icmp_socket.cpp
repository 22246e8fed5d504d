#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::platform {

IcmpSocket::IcmpSocket() {
    fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    // Every raw ICMP socket gets a copy of every ICMP datagram the host
    // receives, and with many probes at once each queue fills with the others'
    // traffic. Only echo replies can be ours; let the kernel drop the rest
    // (on loopback that includes our own requests) before it is queued.
    icmp_filter filter{};
    filter.data = ~(1U << ICMP_ECHOREPLY);
    setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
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

bool IcmpSocket::WaitReadable(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0) {
        // An interrupted wait counts as a wait without data; the caller's
        // time-out check decides what follows.
        error_ = errno;
        return false;
    }
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

long IcmpSocket::Receive(uint8_t* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    ssize_t got;
    do {
        got = recv(fd_, buffer, size, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        return -1;
    }
    return static_cast<long>(got);
}

std::optional<uint32_t> ParseDottedQuad(const char* text) {
    if (text == nullptr) return std::nullopt;
    in_addr address{};
    if (inet_aton(text, &address) == 0) return std::nullopt;
    return address.s_addr;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace orvane::platform
