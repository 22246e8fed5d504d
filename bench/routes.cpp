// Installing a game's routes: 10 000 routes through AddRoute (one routing
// socket kept open, one acknowledged request per route) against iproute2's
// "ip -batch" with the same routes, in one run. Everything happens in a
// private network namespace made at start, on a veth pair of its own, and
// the routes are flushed between rounds. Needs root (CAP_SYS_ADMIN and
// CAP_NET_ADMIN). Prints the rate of each and the ratio.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "accel/route_manager.h"
#include "bench_summary.h"
#include "platform/process.h"

namespace {

constexpr int kRoutes = 10000;
constexpr const char* kIp = "/bin/ip";
constexpr const char* kDevice = "orvb0";
constexpr const char* kAddress = "10.250.0.2";
constexpr uint32_t kMetric = 20;

struct Range {
    std::string network;
    std::string mask;
};

std::vector<Range> g_ranges;
std::string g_batch_file;
uint32_t g_index = 0;

bool Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kIp};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto status = orvane::platform::RunProgram(argv, nullptr, 120000);
    return status && *status == 0;
}

bool FlushRoutes() { return Ip({"-4", "route", "flush", "table", "main", "proto", "static"}); }

void OurAddRoute(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!FlushRoutes()) {
            state.SkipWithError("ip route flush failed");
            return;
        }
        state.ResumeTiming();
        int failures = 0;
        for (const Range& range : g_ranges) {
            if (orvane::AddRoute(g_index, range.network, range.mask, kMetric, kAddress) != 0) {
                ++failures;
            }
        }
        if (failures != 0) {
            state.SkipWithError("AddRoute refused routes");
            return;
        }
    }
}
BENCHMARK(OurAddRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void IpBatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!FlushRoutes()) {
            state.SkipWithError("ip route flush failed");
            return;
        }
        state.ResumeTiming();
        if (!Ip({"-batch", g_batch_file})) {
            state.SkipWithError("ip -batch failed");
            return;
        }
    }
}
BENCHMARK(IpBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// A namespace of our own with one veth pair whose first end carries the
// tunnel's address, as a tunnel adapter would.
bool MakeTopology() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "needs root: no private network namespace could be made\n");
        return false;
    }
    if (!Ip({"link", "add", kDevice, "type", "veth", "peer", "name", "orvb1"}) ||
        !Ip({"addr", "add", std::string(kAddress) + "/24", "dev", kDevice}) ||
        !Ip({"link", "set", kDevice, "up"}) || !Ip({"link", "set", "orvb1", "up"})) {
        std::fprintf(stderr, "could not set up the veth pair\n");
        return false;
    }
    g_index = if_nametoindex(kDevice);
    return g_index != 0;
}

bool MakeRoutes() {
    char pattern[] = "/tmp/orvane_routes_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return false;
    close(fd);
    g_batch_file = pattern;
    std::ofstream batch(g_batch_file);
    for (int i = 0; i < kRoutes; ++i) {
        Range range{"10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0",
                    orvane::PrefixMask(24)};
        batch << "route add " << range.network << "/24 dev " << kDevice << " proto static metric "
              << kMetric << "\n";
        g_ranges.push_back(std::move(range));
    }
    return static_cast<bool>(batch.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (!MakeTopology() || !MakeRoutes()) return 1;
    std::map<std::string, double> seconds;
    const bool ran = orvane::bench::RunBenchmarks(&argc, argv, seconds);
    unlink(g_batch_file.c_str());
    if (!ran) return 1;
    auto rate = [&](const char* name) -> double {
        auto found = seconds.find(name);
        return found == seconds.end() ? -1.0 : kRoutes / found->second;
    };
    const double ours = rate("OurAddRoute");
    const double ip = rate("IpBatch");
    std::printf("\n%d routes, routes per second: ours %.0f, ip -batch %.0f\n", kRoutes, ours, ip);
    if (ours > 0 && ip > 0) std::printf("ours/ip -batch rate ratio: %.2f\n", ours / ip);
    return 0;
}
