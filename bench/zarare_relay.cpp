// The driver program's redirection against a plain ss-local SOCKS5 client
// to the same node, in one run:
//   - latency: the median round trip of a 64-byte message over one
//     established TCP connection to the game server's echo service; what a
//     path adds is its round trip less that of the direct path;
//   - throughput: 32 MiB over one TCP connection to the game server, each
//     way, the best of five.
// The three paths are measured in turn, in short batches, so that a busy
// moment of the machine falls on all of them alike.
// The game is a copy of this program started as "orvbenchgame", which the
// driver program redirects; the SOCKS5 and direct runs use "orvbenchplain".
//
// Network (tests/support/driver_topology.h), made at start in a network
// namespace of this process's own, with a control group of its own bound
// over the cgroup2 hierarchy (tests/support/cgroup_view.h):
//
//   [bench]  the driver program, ss-local, the game
//      orvzc0 ---- [node: ss-server 10.208.0.2:8388] ---- [game server 10.99.1.5]
//      orvzc1 --------------------------------------------/   (direct)
//
// Needs root, ss-server, ss-redir, ss-local and nft; without them prints
// why and ends with status 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "core/ticket_cipher.h"
#include "platform/driver_program.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/udp_socket.h"
#include "support/cgroup_view.h"
#include "support/driver_peer.h"
#include "support/driver_topology.h"
#include "support/test_deployment.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

constexpr const char* kPassword = "test1234";
constexpr const char* kGameName = "orvbenchgame";
constexpr const char* kPlainName = "orvbenchplain";
constexpr uint16_t kSocksPort = 10808;
// Round trips: batches of this many, in turn.
constexpr int kBatch = 200;
constexpr int kBatches = 25;
constexpr std::size_t kMessage = 64;
constexpr unsigned long long kBulk = 32ull << 20;
constexpr int kBulkRounds = 5;

struct Figures {
    double rtt_us = 0;
    double up_mbps = 0;
    double down_mbps = 0;
};

// --- the measuring side (a child process) -----------------------------------

// A TCP connection to the game server with the request line sent: directly
// (the redirection, if any, happens underneath) or through SOCKS5.
int Open(bool socks, const std::string& request) {
    if (!socks) return test::OpenRequest(test::kDriverGameServer, test::kGameTcpPort, request, 10000);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const sockaddr_in proxy = test::PeerAddress("127.0.0.1", kSocksPort);
    if (connect(s, reinterpret_cast<const sockaddr*>(&proxy), sizeof(proxy)) != 0) return -1;
    unsigned char reply[16];
    const unsigned char greeting[] = {5, 1, 0};
    if (!test::SendAll(s, reinterpret_cast<const char*>(greeting), sizeof(greeting)) ||
        recv(s, reply, 2, MSG_WAITALL) != 2 || reply[1] != 0) {
        close(s);
        return -1;
    }
    const sockaddr_in game = test::PeerAddress(test::kDriverGameServer, test::kGameTcpPort);
    unsigned char connect_request[10] = {5, 1, 0, 1};
    std::memcpy(connect_request + 4, &game.sin_addr, 4);
    std::memcpy(connect_request + 8, &game.sin_port, 2);
    if (!test::SendAll(s, reinterpret_cast<const char*>(connect_request), sizeof(connect_request)) ||
        recv(s, reply, 10, MSG_WAITALL) != 10 || reply[1] != 0) {
        close(s);
        return -1;
    }
    const std::string line = request + "\n";
    if (!test::SendAll(s, line.data(), line.size())) {
        close(s);
        return -1;
    }
    return s;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Round trips on the open echo connection, in microseconds.
bool RoundTrips(int fd, int count, std::vector<double>& times) {
    char message[kMessage] = {};
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!test::SendAll(fd, message, sizeof(message)) ||
            recv(fd, message, sizeof(message), MSG_WAITALL) != static_cast<ssize_t>(sizeof(message))) {
            return false;
        }
        times.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    return true;
}

std::optional<double> Upload(bool socks) {
    const int fd = Open(socks, "sink " + std::to_string(kBulk));
    if (fd < 0) return std::nullopt;
    std::vector<char> chunk(64 * 1024);
    const auto start = Clock::now();
    for (unsigned long long sent = 0; sent < kBulk; sent += chunk.size()) {
        if (!test::SendAll(fd, chunk.data(), chunk.size())) {
            close(fd);
            return std::nullopt;
        }
    }
    const std::string count = test::ReadToEnd(fd);
    const double seconds = Seconds(Clock::now() - start);
    close(fd);
    if (std::strtoull(count.c_str(), nullptr, 10) != kBulk) return std::nullopt;
    return kBulk / seconds / 1e6;
}

std::optional<double> Download(bool socks) {
    const int fd = Open(socks, "source " + std::to_string(kBulk));
    if (fd < 0) return std::nullopt;
    std::vector<char> chunk(64 * 1024);
    unsigned long long got = 0;
    const auto start = Clock::now();
    for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        got += static_cast<unsigned long long>(n);
    }
    const double seconds = Seconds(Clock::now() - start);
    close(fd);
    if (got != kBulk) return std::nullopt;
    return kBulk / seconds / 1e6;
}

// The child: waits to be in the driver's group when redirected, opens its
// echo connection, says "ready", then runs what standard input asks, one
// line each: "rtt N" (answers the N round trips), "up" and "down" (answer
// MB/s). Ends when its input does.
int Measure(const std::string& how) {
    if (how == "redirect") {
        const bool moved = test::WaitUntil(
            [] {
                return test::ReadWhole("/proc/self/cgroup").find("orvane-zarare-") !=
                       std::string::npos;
            },
            std::chrono::seconds(10));
        if (!moved) return 3;
    }
    const bool socks = how == "socks";
    const int echo = Open(socks, "echo");
    if (echo < 0) return 4;
    std::vector<double> warm;
    if (!RoundTrips(echo, 100, warm)) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        const std::string command(line);
        if (command.rfind("rtt ", 0) == 0) {
            std::vector<double> times;
            if (!RoundTrips(echo, std::atoi(line + 4), times)) return 4;
            for (double t : times) std::printf("%.2f ", t);
            std::printf("\n");
        } else if (command == "up\n" || command == "down\n") {
            const auto rate = command == "up\n" ? Upload(socks) : Download(socks);
            if (!rate) return 5;
            std::printf("%.3f\n", *rate);
        } else {
            return 2;
        }
        std::fflush(stdout);
    }
    close(echo);
    return 0;
}

// --- the bench ----------------------------------------------------------------

// One measuring child and the pipes to it.
class Measurer {
  public:
    Measurer(const std::string& name, const std::string& how) : how_(how) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string self = platform::ProgramPath();
        std::vector<std::string> args = {name, "--measure", how};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        ok_ = spawned == 0 && Line() == "ready";
        if (!ok_) std::fprintf(stderr, "%s %s: did not get ready\n", name.c_str(), how.c_str());
    }
    ~Measurer() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

    // The answer to one command; empty when the child failed.
    std::string Ask(const std::string& command) {
        if (!ok_) return {};
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        const std::string answer = Line();
        if (answer.empty()) {
            ok_ = false;
            std::fprintf(stderr, "%s: \"%s\" failed\n", how_.c_str(), command.c_str());
        }
        return answer;
    }

  private:
    std::string Line() {
        std::string line;
        int c;
        while (from_ && (c = std::fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return line;
    }

    std::string how_;
    pid_t pid_ = 0;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ok_ = false;
};

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The three paths, asked in turn in short batches (the order turning each
// round), so that a busy moment of the machine falls on all of them alike.
bool MeasureAll(std::vector<Measurer*> paths, std::vector<Figures>& figures) {
    figures.assign(paths.size(), Figures{});
    std::vector<std::vector<double>> times(paths.size());
    for (int batch = 0; batch < kBatches; ++batch) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(batch)) % paths.size();
            const std::string answer = paths[i]->Ask("rtt " + std::to_string(kBatch));
            if (answer.empty()) return false;
            const char* p = answer.c_str();
            char* end = nullptr;
            for (double t = std::strtod(p, &end); end != p; t = std::strtod(p, &end)) {
                times[i].push_back(t);
                p = end;
            }
        }
    }
    for (int round = 0; round < kBulkRounds; ++round) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % paths.size();
            const std::string up = paths[i]->Ask("up");
            const std::string down = paths[i]->Ask("down");
            if (up.empty() || down.empty()) return false;
            figures[i].up_mbps = std::max(figures[i].up_mbps, std::atof(up.c_str()));
            figures[i].down_mbps = std::max(figures[i].down_mbps, std::atof(down.c_str()));
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) figures[i].rtt_us = Median(times[i]);
    return true;
}

bool StartSocks(const test::TempFolder& folder, std::optional<pid_t>& pid) {
    folder.Write("ss-local.json",
                 R"({"server": ")" + std::string(test::kDriverNode) + R"(", "server_port": )" +
                     std::to_string(test::kDriverNodePort) + R"(, "password": ")" + kPassword +
                     R"(", "method": "chacha20-ietf-poly1305", "local_address": "127.0.0.1", "local_port": )" +
                     std::to_string(kSocksPort) + "}");
    chmod(folder.File("ss-local.json").c_str(), 0600);
    platform::StartOptions options;
    options.quiet = true;
    pid = platform::StartProgram({"ss-local", "-c", folder.File("ss-local.json"), "--no-delay"}, options);
    return pid && test::WaitUntil(
                      [] {
                          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                          const sockaddr_in to = test::PeerAddress("127.0.0.1", kSocksPort);
                          const bool up = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
                          close(fd);
                          return up;
                      },
                      std::chrono::seconds(10));
}

int Bench() {
    test::DriverTopology net(platform::ProgramPath(), kPassword, /*without_babbler=*/true);
    if (!net.ok()) {
        std::fprintf(stderr, "the network did not come up\n%s", net.Logs().c_str());
        return 1;
    }
    test::TempFolder folder;
    std::optional<pid_t> socks;
    if (!StartSocks(folder, socks)) {
        std::fprintf(stderr, "ss-local did not start\n");
        return 1;
    }

    // The driver program in a program folder of its own.
    std::filesystem::create_directories(folder.File("net"));
    std::filesystem::copy_file(ORVANE_ZARARE, folder.File("net/ZARare"));
    chmod(folder.File("net/ZARare").c_str(), 0755);
    folder.Write("deployment.json", test::TestDeploymentJson("http://127.0.0.1:9/"));
    const TicketCipher cipher(test::kTestDriverKey);
    platform::DriverFields fields;
    fields.node = test::kDriverNode;
    fields.port = test::kDriverNodePort;
    fields.name = "ov_bench";
    fields.password = kPassword;
    fields.udp_cap = fields.tcp_cap = fields.user_cap = fields.time_cap = "0";
    fields.apps = {cipher.Encipher(std::string(kGameName) + ".exe")};
    // The client's notice port, where the driver program says it runs.
    platform::UdpSocket notice;
    if (!notice.Open() || !notice.Bind("127.0.0.1", platform::kDriverNoticePort) ||
        !notice.SetReceiveTimeout(1000)) {
        std::fprintf(stderr, "cannot listen on the notice port %d: socket error %d\n",
                     platform::kDriverNoticePort, notice.last_error());
        return 1;
    }
    int error = 0;
    const auto driver =
        platform::StartDriverProgram(folder.File("net/ZARare"), fields, folder.File("net"), true, &error);
    bool running = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20);
         driver && !running && Clock::now() < deadline;) {
        char message[600];
        const long got = notice.Receive(message, sizeof(message));
        running = got > 0 && std::string(message, static_cast<std::size_t>(got)).find("runOK") !=
                                 std::string::npos;
    }
    if (!running) {
        std::fprintf(stderr, "the driver program did not start: %s\n", std::strerror(error));
        return 1;
    }

    std::vector<Figures> figures;
    bool measured = false;
    {
        Measurer direct(kPlainName, "direct");
        Measurer redirected(kGameName, "redirect");
        Measurer proxied(kPlainName, "socks");
        measured = direct.ok() && redirected.ok() && proxied.ok() &&
                   MeasureAll({&direct, &redirected, &proxied}, figures);
    }
    if (socks) kill(*socks, SIGTERM);
    // The driver program undoes its work before the bench's control group
    // and namespace go.
    platform::StopDriverProgram(folder.File("net/ZARare"), folder.File("net"), "ZARare.exe");
    const std::string state = std::string(test::kViewRunFolder) + "/net-" +
                              std::to_string(test::NetworkNamespaceOf("/proc/self/ns/net")) + ".json";
    test::WaitUntil(
        [&] {
            return platform::FindProductProcesses("ZARare", folder.File("net")).empty() &&
                   !std::filesystem::exists(state);
        },
        std::chrono::seconds(20));
    if (!measured) return 1;
    const Figures* direct = &figures[0];
    const Figures* redirected = &figures[1];
    const Figures* proxied = &figures[2];

    const double added_redirect = redirected->rtt_us - direct->rtt_us;
    const double added_socks = proxied->rtt_us - direct->rtt_us;
    std::printf("round trip (64 bytes, median of %d): direct %.1f us, redirected %.1f us, ss-local SOCKS5 %.1f us\n",
                kBatch * kBatches, direct->rtt_us, redirected->rtt_us, proxied->rtt_us);
    std::printf("latency added: redirected %.1f us, ss-local %.1f us, ratio %.2f (goal <= 1.10)\n",
                added_redirect, added_socks, added_redirect / added_socks);
    std::printf("throughput up (MB/s): direct %.1f, redirected %.1f, ss-local %.1f, ratio %.2f (goal >= 0.90)\n",
                direct->up_mbps, redirected->up_mbps, proxied->up_mbps,
                redirected->up_mbps / proxied->up_mbps);
    std::printf("throughput down (MB/s): direct %.1f, redirected %.1f, ss-local %.1f, ratio %.2f (goal >= 0.90)\n",
                direct->down_mbps, redirected->down_mbps, proxied->down_mbps,
                redirected->down_mbps / proxied->down_mbps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure") return Measure(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "serve") {
        return test::ServeGame(argv[2], static_cast<uint16_t>(std::atoi(argv[3])),
                               static_cast<uint16_t>(std::atoi(argv[4])));
    }
    if (geteuid() != 0) {
        std::printf("bench_zarare_relay: needs root (network namespaces, control groups); skipped\n");
        return 0;
    }
    if (!test::ShadowsocksInstalled() || !platform::ResolveCommandLine("ss-local")) {
        std::printf("bench_zarare_relay: needs shadowsocks-libev and nftables; skipped\n");
        return 0;
    }
    // A network namespace of our own, and there a control group of our own.
    if (unshare(CLONE_NEWNET) != 0 || !test::LoopbackUp()) {
        std::printf("bench_zarare_relay: no private network namespace could be made; skipped\n");
        return 0;
    }
    test::TestCgroup group;
    if (!group.ok()) {
        std::printf("bench_zarare_relay: no control group could be made; skipped\n");
        return 0;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (!test::EnterCgroupView(group)) _exit(2);
        const int result = Bench();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    group.Remove();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return code;
}
