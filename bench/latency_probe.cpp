// The latency probe against iputils ping in one run: N echo exchanges with
// 127.0.0.1, one at a time (each waits for its reply before the next goes
// out). ping's flood mode is the peer that works the same way; its paced
// form (-i 0.002) is timed too, to show what the interval floor costs.
// Needs an ICMP socket: a ping socket (net.ipv4.ping_group_range admits the
// group) or a raw one (CAP_NET_RAW). Prints which, the time per probe of
// each and the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "accel/latency_probe.h"
#include "bench_summary.h"
#include "platform/icmp_socket.h"
#include "platform/process.h"

namespace {

constexpr int kProbes = 2000;
constexpr int kPacedProbes = 200;
constexpr const char* kPing = "/usr/bin/ping";
constexpr const char* kTarget = "127.0.0.1";

void OurProbe(benchmark::State& state) {
    orvane::LatencyProbe probe;
    if (!probe.ready()) {
        state.SkipWithError("no ICMP socket (ping sockets closed to this group, no CAP_NET_RAW)");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kProbes; ++i) {
            orvane::EchoResult result;
            if (!probe.Ping(kTarget, &result, 500)) {
                state.SkipWithError("a probe got no reply");
                return;
            }
            benchmark::DoNotOptimize(result.rtt_ms);
        }
    }
}
BENCHMARK(OurProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void RunPing(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        std::string output;
        const auto status = orvane::platform::RunProgram(argv, &output, 60000);
        if (!status || *status != 0) {
            state.SkipWithError("ping failed or is missing");
            return;
        }
    }
}

void PingFlood(benchmark::State& state) {
    RunPing(state, {kPing, "-f", "-q", "-c", std::to_string(kProbes), kTarget});
}
BENCHMARK(PingFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PingPaced(benchmark::State& state) {
    RunPing(state, {kPing, "-q", "-i", "0.002", "-c", std::to_string(kPacedProbes), kTarget});
}
BENCHMARK(PingPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> seconds;
    if (!orvane::bench::RunBenchmarks(&argc, argv, seconds)) return 1;
    auto per_probe = [&](const char* name, int probes) -> double {
        auto found = seconds.find(name);
        return found == seconds.end() ? -1.0 : found->second / probes * 1e6;
    };
    std::printf("\nsocket kind: %s\n",
                orvane::platform::IcmpSocketKindName(orvane::LatencyProbe().kind()));
    const double ours = per_probe("OurProbe", kProbes);
    const double flood = per_probe("PingFlood", kProbes);
    const double paced = per_probe("PingPaced", kPacedProbes);
    std::printf("\nper probe to %s (us): ours %.1f, ping -f %.1f, ping -i 0.002 %.1f\n", kTarget,
                ours, flood, paced);
    if (ours > 0 && flood > 0) std::printf("ours/ping -f ratio: %.2f\n", ours / flood);
    if (ours > 0 && paced > 0) std::printf("ours/ping -i 0.002 ratio: %.3f\n", ours / paced);
    return 0;
}
