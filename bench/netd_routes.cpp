// Installing a game's routes without root: 10 000 routes through the route
// manager's backend in a process of an ordinary user, which hands them to a
// real orvane-netd in batched requests, against the same backend adding them
// in-process as root, in one run. One bench process does it all inside a
// private network namespace made at start: it starts the helper (as root,
// with its socket in a temporary folder and the group 64123 admitted) and
// forks the caller, which becomes user 64124 in that group and makes its
// tun device through the helper. Each side has a tun device of its own with
// the tunnel's address on it; the routes are removed between rounds. Both
// sides go through SystemRouteBackend().AddRoutes and end in the same kernel
// work, one netlink request per route, each waited for: in-process that is
// the bench's own RouteSocket; through the helper the caller sends requests
// of 512 routes (the next one sent while the helper works on the one before)
// and the helper does the same per-route requests on its socket. Needs
// root (CAP_SYS_ADMIN, CAP_NET_ADMIN, CAP_SETUID). Prints the rate of each
// and the ratio; the goal is a helper rate of at least 0.8 times the
// in-process one.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accel/route_manager.h"
#include "bench_summary.h"
#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/route_socket.h"

namespace {

constexpr int kRoutes = 10000;
constexpr const char* kIp = "/bin/ip";
constexpr const char* kAlias = "TAP-Windows Adapter V9";
// Ids no account of the machine uses.
constexpr gid_t kGroup = 64123;
constexpr uid_t kCaller = 64124;
constexpr uint32_t kMetric = 20;

constexpr const char* kOwnDevice = "orvb0";  // in-process, made with ip
constexpr const char* kOwnAddress = "10.250.0.2";
constexpr const char* kHelperDevice = "orvb1";  // made by the helper for the caller
constexpr const char* kHelperAddress = "10.251.0.2";

// What the bench asks of its caller process, one byte each; the caller
// answers one byte, 0 when every route succeeded.
constexpr char kAddBatch = 'a';
constexpr char kDeleteAll = 'd';
constexpr char kQuit = 'q';

std::string g_folder;
pid_t g_helper = -1;
pid_t g_caller = -1;
int g_to_caller = -1;
int g_from_caller = -1;
std::vector<orvane::RouteRequest> g_own_routes;

bool Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kIp};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto status = orvane::platform::RunProgram(argv, nullptr, 120000);
    return status && *status == 0;
}

// 10.x.y.0/24 for the first side, 11.x.y.0/24 for the other: equal
// destinations and metrics on two devices would clash in the one table.
std::vector<orvane::RouteRequest> Requests(int first_octet, uint32_t if_index,
                                           const char* next_hop) {
    std::vector<orvane::RouteRequest> requests;
    requests.reserve(kRoutes);
    for (int i = 0; i < kRoutes; ++i) {
        requests.push_back({if_index,
                            std::to_string(first_octet) + "." + std::to_string(i / 256) + "." +
                                std::to_string(i % 256) + ".0",
                            orvane::PrefixMask(24), kMetric, next_hop});
    }
    return requests;
}

// --- the caller, an ordinary user ----------------------------------------------

bool ReadByte(int fd, char& byte) {
    ssize_t got;
    do {
        got = read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

bool WriteByte(int fd, char byte) {
    ssize_t put;
    do {
        put = write(fd, &byte, 1);
    } while (put < 0 && errno == EINTR);
    return put == 1;
}

// How many failed; the first failure's code is printed.
int Failures(const std::vector<int>& codes) {
    int failures = 0;
    for (int code : codes) {
        if (code != 0 && failures++ == 0) std::fprintf(stderr, "first failure: error %d\n", code);
    }
    return failures;
}

// Makes its device through the helper, tells the bench, and then serves the
// bench's commands until told to stop.
int Caller(const std::string& socket, int commands, int answers) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const gid_t groups[] = {kGroup};
    if (setgroups(1, groups) != 0 || setgid(static_cast<gid_t>(kCaller)) != 0 ||
        setuid(kCaller) != 0) {
        std::fprintf(stderr, "caller: could not become user %u\n", kCaller);
        return 2;
    }
    setenv(orvane::platform::kNetdSocketVariable, socket.c_str(), 1);
    int unavailable = 0;
    orvane::platform::NetdClient* helper = orvane::platform::ProcessNetdClient(&unavailable);
    if (!helper) {
        std::fprintf(stderr, "caller: the helper cannot be used (%d)\n", unavailable);
        return 3;
    }
    if (const int error = helper->CreateTun(kHelperDevice, kAlias); error != 0) {
        std::fprintf(stderr, "caller: the helper made no device (%d)\n", error);
        return 4;
    }
    char byte = 0;
    // The bench brings the device up and gives it its address.
    if (!WriteByte(answers, 0) || !ReadByte(commands, byte)) return 5;
    const uint32_t index = if_nametoindex(kHelperDevice);
    const std::vector<orvane::RouteRequest> requests = Requests(11, index, kHelperAddress);
    std::vector<orvane::platform::Ipv4Route> kernel_routes;
    for (const orvane::RouteRequest& request : requests) {
        orvane::platform::Ipv4Route route;
        route.destination_be = *orvane::platform::ParseNetdAddress(request.network);
        route.prefix_length = 24;
        route.if_index = index;
        route.metric = kMetric;
        kernel_routes.push_back(route);
    }
    orvane::RouteBackend& backend = orvane::SystemRouteBackend();
    orvane::platform::RouteSocket deleting;
    while (ReadByte(commands, byte) && byte != kQuit) {
        int failures = 0;
        if (byte == kAddBatch) {
            failures = Failures(backend.AddRoutes(requests));
        } else if (byte == kDeleteAll) {
            // Those not there (the first round) say ESRCH; nothing else may fail.
            for (int code : deleting.DeleteBatch(kernel_routes)) {
                failures += code != 0 && code != ESRCH;
            }
        } else {
            failures = 1;
        }
        if (failures != 0) std::fprintf(stderr, "caller: %d routes failed\n", failures);
        if (!WriteByte(answers, failures == 0 ? 0 : 1)) return 6;
    }
    return 0;
}

bool AskCaller(char command) {
    char answer = 1;
    return WriteByte(g_to_caller, command) && ReadByte(g_from_caller, answer) && answer == 0;
}

// --- the rounds ------------------------------------------------------------------

void InProcess(benchmark::State& state) {
    orvane::RouteBackend& backend = orvane::SystemRouteBackend();
    for (auto _ : state) {
        state.PauseTiming();
        if (!Ip({"-4", "route", "flush", "dev", kOwnDevice, "proto", "static"})) {
            state.SkipWithError("ip route flush failed");
            return;
        }
        state.ResumeTiming();
        if (Failures(backend.AddRoutes(g_own_routes)) != 0) {
            state.SkipWithError("routes refused in-process");
            return;
        }
    }
}
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void HelperRounds(benchmark::State& state, char command) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!AskCaller(kDeleteAll)) {
            state.SkipWithError("the caller could not remove its routes");
            return;
        }
        state.ResumeTiming();
        if (!AskCaller(command)) {
            state.SkipWithError("routes refused through the helper");
            return;
        }
    }
}

void ThroughHelper(benchmark::State& state) { HelperRounds(state, kAddBatch); }
BENCHMARK(ThroughHelper)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);

// --- setting up and ending -------------------------------------------------------

bool StartHelper(const std::string& socket) {
    std::fflush(stdout);
    g_helper = fork();
    if (g_helper < 0) return false;
    if (g_helper == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string gid = std::to_string(kGroup);
        execl(ORVANE_NETD, ORVANE_NETD, "--socket", socket.c_str(), "--gid", gid.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        orvane::platform::NetdClient probe;
        if (probe.Connect(socket)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool StartCaller(const std::string& socket) {
    int commands[2];
    int answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return false;
    if (pipe2(answers, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    g_caller = fork();
    if (g_caller < 0) return false;
    if (g_caller == 0) {
        close(commands[1]);
        close(answers[0]);
        _exit(Caller(socket, commands[0], answers[1]));
    }
    close(commands[0]);
    close(answers[1]);
    g_to_caller = commands[1];
    g_from_caller = answers[0];
    char byte = 1;
    if (!ReadByte(g_from_caller, byte) || byte != 0) return false;
    return Ip({"addr", "add", std::string(kHelperAddress) + "/24", "dev", kHelperDevice}) &&
           Ip({"link", "set", kHelperDevice, "up"}) && WriteByte(g_to_caller, 'g');
}

bool SetUp() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "needs root: no private network namespace could be made\n");
        return false;
    }
    char pattern[] = "/tmp/orvane_netd_bench_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    g_folder = pattern;
    // The caller, another user, must reach the socket inside.
    chmod(g_folder.c_str(), 0755);
    const std::string socket = g_folder + "/run/netd.sock";
    if (!StartHelper(socket)) {
        std::fprintf(stderr, "the helper %s did not start\n", ORVANE_NETD);
        return false;
    }
    if (!Ip({"tuntap", "add", "dev", kOwnDevice, "mode", "tun"}) ||
        !Ip({"addr", "add", std::string(kOwnAddress) + "/24", "dev", kOwnDevice}) ||
        !Ip({"link", "set", kOwnDevice, "up"})) {
        std::fprintf(stderr, "could not set up the in-process device\n");
        return false;
    }
    g_own_routes = Requests(10, if_nametoindex(kOwnDevice), kOwnAddress);
    if (!StartCaller(socket)) {
        std::fprintf(stderr, "the caller could not make its device through the helper\n");
        return false;
    }
    return true;
}

void TearDown() {
    if (g_caller > 0) {
        WriteByte(g_to_caller, kQuit);
        waitpid(g_caller, nullptr, 0);
    }
    if (g_helper > 0) {
        kill(g_helper, SIGTERM);
        waitpid(g_helper, nullptr, 0);
    }
    if (!g_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A caller that has gone shows as a failed write, not as a dead bench.
    signal(SIGPIPE, SIG_IGN);
    if (!SetUp()) {
        TearDown();
        return 1;
    }
    std::map<std::string, double> seconds;
    const bool ran = orvane::bench::RunBenchmarks(&argc, argv, seconds);
    TearDown();
    if (!ran) return 1;
    auto rate = [&](const char* name) -> double {
        auto found = seconds.find(name);
        return found == seconds.end() ? -1.0 : kRoutes / found->second;
    };
    const double own = rate("InProcess");
    const double helper = rate("ThroughHelper");
    std::printf("\n%d routes, routes per second: in-process %.0f, through the helper %.0f\n",
                kRoutes, own, helper);
    if (own > 0 && helper > 0) {
        std::printf("helper/in-process rate ratio: %.2f (goal >= 0.80)\n", helper / own);
    }
    return 0;
}
