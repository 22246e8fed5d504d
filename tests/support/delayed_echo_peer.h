// A second network namespace joined to the current one by a veth pair, whose
// echo replies come late. This kernel has no netem to delay a link, so the
// peer turns its own echo replies off and a responder process answers each
// echo request itself after the delay:
//
//   [current namespace]  orvp0 10.200.0.1/24
//          |  veth
//   [peer namespace]     orvp1 10.200.0.2/24, plus 10.200.0.10 onward when asked
//                        icmp_echo_ignore_all=1; the responder sends each
//                        reply `delay` after its request came in, with the
//                        request's identifier, sequence and payload, from
//                        the address the request was sent to
//
// The caller must already be in a network namespace of its own (a test body
// run by RunInNamespace, a benchmark that unshared at start): the pair is
// added there. The peer namespace lives as long as the responder, which ends
// when its owner goes, so nothing is left behind.
//
// Links without the test framework: benchmarks use it too.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/netns.h"

namespace orvane::test {

inline constexpr const char* kEchoPeerIp = "/bin/ip";
inline constexpr const char* kEchoPeerLocalAddress = "10.200.0.1";
inline constexpr const char* kEchoPeerAddress = "10.200.0.2";
inline constexpr int kEchoPeerMaxExtraAddresses = 200;

struct DelayedEchoOptions {
    std::chrono::microseconds delay{20000};
    // Further addresses of the peer, 10.200.0.10 onward, answered the same way.
    int extra_addresses = 0;
    // Before each real reply, one sent at once that differs only in its
    // identifier: a prober must wait past it for its own.
    bool decoy_first = false;
};

namespace echo_peer_detail {

// Plain RFC 1071 sum over the wire bytes, kept apart from the probe's own so
// that the peer does not lean on the code it checks.
inline uint16_t WireChecksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < size) sum += static_cast<uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

inline void SealIcmp(std::vector<uint8_t>& icmp) {
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = WireChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
}

// ICMP_FILTER of <linux/icmp.h>, whose includes clash with the libc's.
constexpr int kIcmpFilter = 1;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

inline bool RunIp(const std::vector<std::string>& arguments, std::string* error) {
    std::vector<std::string> argv = {kEchoPeerIp};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto status = platform::RunProgram(argv, nullptr, 10000);
    if (status && *status == 0) return true;
    std::string line;
    for (const std::string& part : argv) line += (line.empty() ? "" : " ") + part;
    *error = "failed: " + line;
    return false;
}

inline bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line from the responder ("" when it closed its end or took too long).
inline std::string ReadLine(int fd, int timeout_ms) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "";
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        if (c == '\n') return line;
        line += c;
    }
}

struct Pending {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to{};
    in_addr from{};
    std::vector<uint8_t> icmp;
};

// Sends the reply from the address the request was sent to, as a host with
// several addresses does: a prober of many addresses tells the replies apart
// by their source.
inline void SendFrom(int sock, const Pending& reply) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<uint8_t*>(reply.icmp.data()), reply.icmp.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&reply.to);
    message.msg_namelen = sizeof(reply.to);
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = reply.from;
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    while (sendmsg(sock, &message, 0) < 0 && errno == EINTR) {
    }
}

// The responder's loop; returns when the owner closes its end of control_fd.
inline void ServeDelayedEchoes(int sock, int control_fd, const DelayedEchoOptions& options) {
    using Clock = std::chrono::steady_clock;
    std::deque<Pending> pending;  // every reply waits equally long: due times rise
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        timespec wait{};
        timespec* wait_for = nullptr;
        if (!pending.empty()) {
            const auto left = std::max(Clock::duration::zero(), pending.front().due - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            wait_for = &wait;
        }
        pollfd fds[2] = {{sock, POLLIN, 0}, {control_fd, POLLIN, 0}};
        const int ready = ppoll(fds, 2, wait_for, nullptr);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[1].revents != 0) return;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            for (;;) {
                const ssize_t got = recv(sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                const Clock::time_point arrived = Clock::now();
                const auto size = static_cast<std::size_t>(got);
                const std::size_t ip_header = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
                if (ip_header < 20 || size < ip_header + 8) continue;
                if (buffer[ip_header] != kEchoRequest || buffer[ip_header + 1] != 0) continue;
                Pending reply;
                reply.due = arrived + options.delay;
                reply.to.sin_family = AF_INET;
                std::memcpy(&reply.to.sin_addr, &buffer[12], 4);
                std::memcpy(&reply.from, &buffer[16], 4);
                reply.icmp.assign(buffer.begin() + static_cast<std::ptrdiff_t>(ip_header),
                                  buffer.begin() + got);
                reply.icmp[0] = kEchoReply;
                if (options.decoy_first) {
                    Pending decoy = reply;
                    decoy.icmp[4] ^= 0x5A;  // identifier, whichever byte order its sender used
                    decoy.icmp[5] ^= 0xA5;
                    SealIcmp(decoy.icmp);
                    SendFrom(sock, decoy);
                }
                SealIcmp(reply.icmp);
                pending.push_back(std::move(reply));
            }
        }
        const Clock::time_point now = Clock::now();
        while (!pending.empty() && pending.front().due <= now) {
            SendFrom(sock, pending.front());
            pending.pop_front();
        }
    }
}

// A raw socket that reads only echo requests; -1 with the reason.
inline int OpenEchoRequestSocket(std::string* why) {
    const int sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0) {
        *why = std::string("raw socket: ") + std::strerror(errno);
        return -1;
    }
    const uint32_t only_requests = ~(1u << kEchoRequest);
    if (setsockopt(sock, SOL_RAW, kIcmpFilter, &only_requests, sizeof(only_requests)) != 0) {
        *why = std::string("ICMP filter: ") + std::strerror(errno);
        close(sock);
        return -1;
    }
    return sock;
}

// A responder child and the owner's ends of its two pipes: it reports on
// one, the owner says "go" (or goes away) on the other.
struct ResponderProcess {
    pid_t pid = -1;
    int report_fd = -1;
    int control_fd = -1;
};

// Forks a child that runs body(report_fd, control_fd), which never returns.
// False with the reason when a pipe or the fork cannot be made.
template <class Body>
inline bool ForkResponder(Body body, ResponderProcess& out, std::string* error) {
    int report[2];
    int control[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(control, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {report[0], report[1], control[0], control[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        close(control[1]);
        body(report[1], control[0]);
        _exit(1);
    }
    close(report[1]);
    close(control[0]);
    out = {pid, report[0], control[1]};
    return true;
}

using IpCommands = std::vector<std::vector<std::string>>;

// The devices the setup brings up, loopback aside.
inline std::vector<std::string> DevicesSetUp(const IpCommands& setup) {
    std::vector<std::string> devices;
    for (const auto& command : setup) {
        if (command.size() == 4 && command[0] == "link" && command[1] == "set" &&
            command[3] == "up" && command[2] != "lo") {
            devices.push_back(command[2]);
        }
    }
    return devices;
}

// One hop's responder: a namespace of its own, set up with the ip commands
// once the owner has put its devices in; reports "unshared", then "ready" or
// "error: ...", then "carrying" once its devices pass packets (their other
// ends may only come up after "ready", in another hop), one line each.
[[noreturn]] inline void RunHop(int report_fd, int control_fd, const DelayedEchoOptions& options,
                                bool forward, const IpCommands& setup) {
    auto fail = [&](const std::string& why) {
        WriteAll(report_fd, "error: " + why + "\n");
        _exit(1);
    };
    if (unshare(CLONE_NEWNET) != 0) fail(std::string("unshare: ") + std::strerror(errno));
    if (!WriteAll(report_fd, "unshared\n")) _exit(1);
    char go = 0;
    if (read(control_fd, &go, 1) != 1) _exit(0);  // the owner gave up
    if (!WriteProcSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
        fail("cannot turn off the kernel's echo replies");
    }
    if (forward && !WriteProcSetting("/proc/sys/net/ipv4/ip_forward", "1")) {
        fail("cannot turn forwarding on");
    }
    std::string error;
    for (const auto& command : setup) {
        if (!RunIp(command, &error)) fail(error);
    }
    std::string why;
    const int sock = OpenEchoRequestSocket(&why);
    if (sock < 0) fail(why);
    if (!WriteAll(report_fd, "ready\n")) _exit(1);
    for (const std::string& device : DevicesSetUp(setup)) {
        if (!WaitForLinkCarrying(device)) fail(device + " never came to carry packets");
    }
    if (!WriteAll(report_fd, "carrying\n")) _exit(1);
    close(report_fd);
    // The replies must leave on time on a busy machine too, or the path's
    // delay changes from one echo to the next and two tools measuring it a
    // moment apart see different paths. Where real-time scheduling is not
    // allowed the responder runs as it is.
    sched_param priority{};
    priority.sched_priority = 1;
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
    ServeDelayedEchoes(sock, control_fd, options);
    close(sock);
    _exit(0);
}

using Hop = ResponderProcess;

// Reads the hop's next report line: true when it is the expected one,
// otherwise the line itself (an "error: ..." from the hop) or, when none
// came in time, silent as the reason.
inline bool ExpectReport(const Hop& hop, const char* expected, int timeout_ms, const char* silent,
                         std::string* error) {
    const std::string line = ReadLine(hop.report_fd, timeout_ms);
    if (line == expected) return true;
    *error = line.empty() ? silent : line;
    return false;
}

// Forks the hop and waits for it to have its namespace; the owner then puts
// its devices in and calls GoHop. On failure EndHop still cleans up.
inline bool StartHop(Hop& hop, const DelayedEchoOptions& options, bool forward,
                     const IpCommands& setup, std::string* error) {
    if (!ForkResponder(
            [&](int report_fd, int control_fd) {
                RunHop(report_fd, control_fd, options, forward, setup);
            },
            hop, error)) {
        return false;
    }
    return ExpectReport(hop, "unshared", 10000, "responder did not start", error);
}

inline bool GoHop(Hop& hop, std::string* error) {
    if (!WriteAll(hop.control_fd, "g")) {
        *error = "responder went away";
        return false;
    }
    return ExpectReport(hop, "ready", 30000, "responder did not get ready", error);
}

// Once every hop is ready: waits until the hop's devices carry packets.
inline bool AwaitHopCarrying(Hop& hop, std::string* error) {
    const bool carrying =
        ExpectReport(hop, "carrying", 40000, "responder's links did not come up", error);
    close(hop.report_fd);
    hop.report_fd = -1;
    return carrying;
}

// The owner's own device, likewise.
inline bool AwaitOwnCarrying(const std::string& device, std::string* error) {
    if (WaitForLinkCarrying(device)) return true;
    *error = device + " never came to carry packets";
    return false;
}

// The responder ends when it sees its control pipe close.
inline void EndHop(Hop& hop) {
    if (hop.report_fd >= 0) close(hop.report_fd);
    if (hop.control_fd >= 0) close(hop.control_fd);
    if (hop.pid > 0) {
        int status = 0;
        while (waitpid(hop.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    hop = Hop{};
}

}  // namespace echo_peer_detail

class DelayedEchoPeer {
  public:
    // Makes the pair and starts the responder; nullptr with the reason in
    // *error when any step fails.
    static std::unique_ptr<DelayedEchoPeer> Start(const DelayedEchoOptions& options,
                                                  std::string* error) {
        using namespace echo_peer_detail;
        if (options.extra_addresses < 0 || options.extra_addresses > kEchoPeerMaxExtraAddresses) {
            *error = "too many extra addresses";
            return nullptr;
        }
        IpCommands setup = {{"addr", "add", std::string(kEchoPeerAddress) + "/24", "dev", "orvp1"}};
        for (int i = 0; i < options.extra_addresses; ++i) {
            setup.push_back(
                {"addr", "add", "10.200.0." + std::to_string(10 + i) + "/24", "dev", "orvp1"});
        }
        setup.push_back({"link", "set", "orvp1", "up"});
        std::unique_ptr<DelayedEchoPeer> peer(new DelayedEchoPeer(options));
        // On failure the destructor ends the responder.
        if (!StartHop(peer->hop_, options, false, setup, error) ||
            !RunIp({"link", "add", "orvp0", "type", "veth", "peer", "name", "orvp1", "netns",
                    std::to_string(peer->hop_.pid)},
                   error) ||
            !RunIp({"addr", "add", std::string(kEchoPeerLocalAddress) + "/24", "dev", "orvp0"},
                   error) ||
            !RunIp({"link", "set", "orvp0", "up"}, error) || !GoHop(peer->hop_, error) ||
            !AwaitHopCarrying(peer->hop_, error) || !AwaitOwnCarrying("orvp0", error)) {
            return nullptr;
        }
        return peer;
    }

    ~DelayedEchoPeer() { echo_peer_detail::EndHop(hop_); }

    DelayedEchoPeer(const DelayedEchoPeer&) = delete;
    DelayedEchoPeer& operator=(const DelayedEchoPeer&) = delete;

    // 10.200.0.10 onward, as many as were asked for.
    std::vector<std::string> ExtraAddresses() const {
        std::vector<std::string> addresses;
        for (int i = 0; i < options_.extra_addresses; ++i) {
            addresses.push_back("10.200.0." + std::to_string(10 + i));
        }
        return addresses;
    }

  private:
    explicit DelayedEchoPeer(const DelayedEchoOptions& options) : options_(options) {}

    echo_peer_detail::Hop hop_;
    DelayedEchoOptions options_;
};

// The echo times iputils ping printed ("... time=20.1 ms"), in ms.
inline std::vector<double> PingTimes(const std::string& output) {
    std::vector<double> times;
    std::size_t at = 0;
    while ((at = output.find("time=", at)) != std::string::npos) {
        at += 5;
        char* end = nullptr;
        const double ms = std::strtod(output.c_str() + at, &end);
        if (end != output.c_str() + at) times.push_back(ms);
    }
    return times;
}

// Median of the samples (the mean of the middle two for an even count); 0
// for none.
inline double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

}  // namespace orvane::test
