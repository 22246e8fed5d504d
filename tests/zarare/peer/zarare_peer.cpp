// The game server and the game of the driver-mode system tests:
//   zarare_peer serve ADDRESS TCP_PORT UDP_PORT
//   zarare_peer ask ADDRESS TCP_PORT UDP_PORT FILE
//   zarare_peer babble ADDRESS PORT
// "ask" makes a fresh TCP connection and a datagram from a fresh socket
// every 100 ms and appends what the server saw to FILE, one line each:
// "tcp <address>" / "udp <address>" ("-" when nothing came back). Copied
// under the game's name, it is the game; under another, an ordinary program.
// "babble" plays a node gone wrong: whatever comes on TCP or UDP at the
// port is answered with bytes that mean nothing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/driver_peer.h"

namespace {

int Ask(const std::string& address, uint16_t tcp_port, uint16_t udp_port, const char* file) {
    const int out = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return 5;
    for (;;) {
        const auto tcp = orvane::test::AskTcp(address, tcp_port);
        const auto udp = orvane::test::AskUdp(address, udp_port, 1000);
        const std::string lines =
            "tcp " + tcp.value_or("-") + "\n" + "udp " + udp.value_or("-") + "\n";
        if (write(out, lines.data(), lines.size()) < 0) return 6;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string Noise() {
    std::string noise(96, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 37 + 11);
    return noise;
}

int Babble(const std::string& address, uint16_t port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in local = orvane::test::PeerAddress(address, port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(listener, 16) != 0) {
        return 3;
    }
    const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(datagrams, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return 4;
    std::thread([datagrams] {
        char buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            if (recvfrom(datagrams, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                         &size) < 0) {
                continue;
            }
            const std::string noise = Noise();
            sendto(datagrams, noise.data(), noise.size(), 0,
                   reinterpret_cast<const sockaddr*>(&from), size);
        }
    }).detach();
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd] {
            pollfd wait{fd, POLLIN, 0};
            char buffer[2048];
            if (poll(&wait, 1, 2000) == 1) (void)recv(fd, buffer, sizeof(buffer), 0);
            const std::string noise = Noise();
            orvane::test::SendAll(fd, noise.data(), noise.size());
            close(fd);
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "babble") {
        return Babble(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s serve|ask ADDRESS TCP_PORT UDP_PORT [FILE]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const auto tcp = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto udp = static_cast<uint16_t>(std::atoi(argv[4]));
    if (mode == "serve") return orvane::test::ServeGame(argv[2], tcp, udp);
    if (mode == "ask" && argc == 6) return Ask(argv[2], tcp, udp, argv[5]);
    return 2;
}
