// The monitor's CPU time in the stopped state (measuring the router and the
// last node by itself every 3 s), against a bare Qt window of the same size
// plus `ping -i 3` to the router and to the node: all of them run side by
// side over the same seconds on the path of support/delayed_router_path.h,
// in a private network namespace (needs root), the client's side played by
// the client's own link on port 10067 there. Prints both CPU times and
// their ratio; the goal is at most 1.5.
//
// A few milliseconds of CPU a minute move with whatever else the machine
// does, so the measurement runs in rounds, each with a fresh monitor and
// peer measured over the same seconds, and the median ratio counts.
//
// Run: build/bench/bench_monitor_cpu [seconds] [rounds]   (default 60, 3)
// With ORVANE_BENCH_THREADS=1 it also prints each of the monitor's threads'
// share of the measured seconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_folder.h"
#include "monitor/monitor_test_support.h"
#include "platform/files.h"
#include "support/delayed_router_path.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::string text;
    orvane::platform::ReadWholeFile(path, text);
    return text;
}

// The monitor's window size, from its layout.
bool WindowSize(int* width, int* height) {
    const std::string text = ReadFile(ORVANE_MONITOR_LAYOUT);
    const std::regex window(R"re(<window [^>]*?width="(\d+)" height="(\d+)")re");
    std::smatch found;
    if (!std::regex_search(text, found, window)) return false;
    *width = std::stoi(found[1]);
    *height = std::stoi(found[2]);
    return true;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

struct ThreadTime {
    std::string name;
    double seconds = 0;
};

// Each thread's CPU seconds so far by thread id, from the scheduler's
// nanosecond counts (clock ticks are far too coarse for programs this idle).
std::map<std::string, ThreadTime> ThreadSeconds(pid_t pid) {
    std::map<std::string, ThreadTime> threads;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string stat;
        unsigned long long run_ns = 0;
        if (!orvane::platform::ReadWholeFile(task.path() / "schedstat", stat) ||
            std::sscanf(stat.c_str(), "%llu", &run_ns) != 1) {
            continue;  // the thread ended meanwhile
        }
        ThreadTime& thread = threads[task.path().filename()];
        thread.seconds = static_cast<double>(run_ns) / 1e9;
        orvane::platform::ReadWholeFile(task.path() / "comm", thread.name);
        while (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
    }
    return threads;
}

double CpuSeconds(pid_t pid) {
    double total = 0;
    for (const auto& [id, thread] : ThreadSeconds(pid)) total += thread.seconds;
    return total;
}

struct Round {
    bool ok = false;
    double monitor_cpu = 0;
    double peer_cpu = 0;
    int probes = 0;
};

// One round: a fresh monitor reaches the stopped state, then it and the peer
// (a bare window of its size and the two pings) run side by side over the
// same seconds.
Round RunRound(int seconds, int width, int height) {
    Round round;
    const orvane::test::TempFolder folder;
    const std::string& base = folder.path();
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                          "XDG_RUNTIME_DIR=" + base};
    using orvane::test::StartInOwnSession;
    const pid_t monitor = StartInOwnSession({ORVANE_MONITOR}, env, base + "/monitor.txt");
    if (!orvane::test::FileGetsText(base + "/monitor.txt", "change mode to proxy stoped!", 30s)) {
        std::fprintf(stderr, "the monitor did not reach the stopped state\n");
        End(monitor);
        return round;
    }
    const pid_t window = StartInOwnSession(
        {ORVANE_PEER_WINDOW, std::to_string(width), std::to_string(height)}, env,
        base + "/window.txt");
    const pid_t ping_router = StartInOwnSession(
        {"/usr/bin/ping", "-n", "-i", "3", orvane::test::kPathRouterAddress}, env,
        base + "/ping_router.txt");
    const pid_t ping_node = StartInOwnSession(
        {"/usr/bin/ping", "-n", "-i", "3", orvane::test::kPathNodeAddress}, env,
        base + "/ping_node.txt");
    // Both sides past their start before anything is counted.
    std::this_thread::sleep_for(3s);

    const bool by_thread = std::getenv("ORVANE_BENCH_THREADS") != nullptr;
    std::map<std::string, ThreadTime> threads_before;
    if (by_thread) threads_before = ThreadSeconds(monitor);
    const double monitor_before = CpuSeconds(monitor);
    const double peer_before =
        CpuSeconds(window) + CpuSeconds(ping_router) + CpuSeconds(ping_node);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // A monitor that ended on the way measured nothing.
    if (waitpid(monitor, nullptr, WNOHANG) != 0) {
        std::fprintf(stderr, "the monitor ended during the run:\n%s\n",
                     ReadFile(base + "/monitor.txt").c_str());
        for (pid_t pid : {ping_node, ping_router, window}) End(pid);
        return round;
    }
    round.monitor_cpu = CpuSeconds(monitor) - monitor_before;
    round.peer_cpu =
        CpuSeconds(window) + CpuSeconds(ping_router) + CpuSeconds(ping_node) - peer_before;
    round.probes =
        static_cast<int>(orvane::test::PingTimes(ReadFile(base + "/ping_node.txt")).size());

    if (by_thread) {
        for (const auto& [id, thread] : ThreadSeconds(monitor)) {
            std::printf("  monitor thread %s %s: %.4f s\n", id.c_str(), thread.name.c_str(),
                        thread.seconds - threads_before[id].seconds);
        }
    }
    for (pid_t pid : {ping_node, ping_router, window, monitor}) End(pid);
    round.ok = true;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (geteuid() != 0) {
        std::printf("skipped: needs root (network namespaces)\n");
        return 0;
    }
    if (unshare(CLONE_NEWNET) != 0 || !orvane::test::LoopbackUp()) {
        std::printf("skipped: no private network namespace could be made (%s)\n",
                    std::strerror(errno));
        return 0;
    }
    if (!orvane::test::AllowPingSockets()) {
        std::fprintf(stderr, "cannot allow ping sockets: %s\n", std::strerror(errno));
        return 1;
    }
    std::string error;
    auto path = orvane::test::DelayedRouterPath::Start({}, &error);
    if (!path) {
        std::fprintf(stderr, "cannot build the path: %s\n", error.c_str());
        return 1;
    }
    int width = 0;
    int height = 0;
    if (!WindowSize(&width, &height)) {
        std::fprintf(stderr, "no window size in %s\n", ORVANE_MONITOR_LAYOUT);
        return 1;
    }

    // A client that accelerated toward the node once and stopped.
    orvane::test::ClientLinkPeer client(orvane::kMonitorLinkPort);
    client.Do([](orvane::MonitorLink& link) {
        link.SetProxyInfo(true, 7, orvane::test::kPathNodeAddress, "模式四", "游戏", "区服", "");
        link.SetProxyInfo(false, 0, "", "", "", "", "");
        return true;
    });

    std::vector<double> ratios;
    for (int i = 1; i <= rounds; ++i) {
        const Round round = RunRound(seconds, width, height);
        if (!round.ok) return 1;
        const double ratio = round.monitor_cpu / std::max(round.peer_cpu, 1e-6);
        ratios.push_back(ratio);
        std::printf("round %d: monitor, stopped state, %d s: %.4f s CPU; bare Qt window %dx%d + "
                    "ping -i 3 to router and node (%d echoes each): %.4f s CPU; ratio %.2f\n",
                    i, seconds, round.monitor_cpu, width, height, round.probes, round.peer_cpu,
                    ratio);
        std::fflush(stdout);
    }
    std::printf("ratio monitor / peer, median of %zu rounds: %.2f (goal <= 1.5)\n", ratios.size(),
                orvane::test::Median(ratios));
    return 0;
}
