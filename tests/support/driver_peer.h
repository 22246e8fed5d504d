// The two ends of a game's traffic for the driver-mode tests and benches:
// a game server that answers with the source address it saw (TCP and UDP),
// echoes, swallows or sends bulk data, and a client that asks it.
//
// TCP requests are one line: "who" (answer: the source address, then
// close), "echo" (everything after it comes back until the client closes),
// "sink N" (N bytes are read and dropped, then their count goes back:
// proxies seldom carry a half-closed connection), "source N" (N bytes come
// back, then close). A UDP
// datagram "who" gets the source address back; any other datagram comes
// back as it is.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

inline sockaddr_in PeerAddress(const std::string& address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

inline bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads one line (without its newline); false when the connection ended first.
inline bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (line.size() < 256) {
        const ssize_t got = recv(fd, &c, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

inline void ServeConnection(int fd, const sockaddr_in& from) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::string request;
    if (ReadLine(fd, request)) {
        std::vector<char> buffer(64 * 1024);
        if (request == "who") {
            char seen[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, seen, sizeof(seen));
            SendAll(fd, seen, std::strlen(seen));
        } else if (request == "echo") {
            for (;;) {
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || !SendAll(fd, buffer.data(), static_cast<std::size_t>(got))) break;
            }
        } else if (request.rfind("sink ", 0) == 0) {
            const unsigned long long expected = std::strtoull(request.c_str() + 5, nullptr, 10);
            unsigned long long total = 0;
            while (total < expected) {
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                total += static_cast<unsigned long long>(got);
            }
            const std::string count = std::to_string(total);
            SendAll(fd, count.data(), count.size());
        } else if (request.rfind("source ", 0) == 0) {
            unsigned long long left = std::strtoull(request.c_str() + 7, nullptr, 10);
            while (left > 0) {
                const std::size_t chunk = left < buffer.size() ? left : buffer.size();
                if (!SendAll(fd, buffer.data(), chunk)) break;
                left -= chunk;
            }
        }
    }
    close(fd);
}

// Serves address:tcp_port and address:udp_port until the process ends.
inline int ServeGame(const std::string& address, uint16_t tcp_port, uint16_t udp_port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in local = PeerAddress(address, tcp_port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(listener, 64) != 0) {
        return 3;
    }
    const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    local = PeerAddress(address, udp_port);
    if (bind(datagrams, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return 4;
    std::thread([datagrams] {
        std::vector<char> buffer(65536);
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const ssize_t got = recvfrom(datagrams, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (got < 0) continue;
            std::string answer(buffer.data(), static_cast<std::size_t>(got));
            if (answer == "who") {
                char seen[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, seen, sizeof(seen));
                answer = seen;
            }
            sendto(datagrams, answer.data(), answer.size(), 0,
                   reinterpret_cast<const sockaddr*>(&from), size);
        }
    }).detach();
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(ServeConnection, fd, from).detach();
    }
}

// A TCP connection to the game server with the request line sent; -1 when
// it cannot be had within timeout_ms.
inline int OpenRequest(const std::string& address, uint16_t port, const std::string& request,
                       int timeout_ms = 3000) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval timeout{};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const sockaddr_in to = PeerAddress(address, port);
    const std::string line = request + "\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 ||
        !SendAll(fd, line.data(), line.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes.
inline std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The source address the game server saw for a fresh TCP connection, or
// nullopt when it did not answer.
inline std::optional<std::string> AskTcp(const std::string& address, uint16_t port) {
    const int fd = OpenRequest(address, port, "who");
    if (fd < 0) return std::nullopt;
    std::string seen = ReadToEnd(fd);
    close(fd);
    if (seen.empty()) return std::nullopt;
    return seen;
}

// The same for a datagram from a fresh socket.
inline std::optional<std::string> AskUdp(const std::string& address, uint16_t port,
                                         int timeout_ms = 2000) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const sockaddr_in to = PeerAddress(address, port);
    std::optional<std::string> seen;
    if (sendto(fd, "who", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 3) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, timeout_ms) == 1) {
            char buffer[64];
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got > 0) seen = std::string(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return seen;
}

}  // namespace orvane::test
