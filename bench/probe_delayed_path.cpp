// The latency probe on a path whose echo replies come 20 ms late, against
// its peers in one run:
//   - 50 addresses measured at once, by the node store's one probe thread
//     for a node list (all echoes outstanding together on the shared echo
//     engine), against fping -C 1 -i 1 over the same 50 addresses: time
//     until every address is measured;
//   - the median echo time of sequential probes against ping's median.
//
// Topology, made at start inside a network namespace of this process's own
// (support/delayed_echo_peer.h):
//
//   [bench namespace]  orvp0 10.200.0.1/24   probes, ping, fping
//          |  veth
//   [peer namespace]   orvp1 10.200.0.2/24 and 10.200.0.10 .. 10.200.0.59,
//                      every echo answered by the responder after 20 ms
//
// Needs root; without it prints why and ends with status 0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/value.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/latency_probe.h"
#include "accel/node_store.h"
#include "bench_summary.h"
#include "platform/process.h"
#include "support/delayed_echo_peer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 50;
constexpr int kMedianSamples = 50;
constexpr const char* kMedianInterval = "0.1";
constexpr auto kMedianSpacing = std::chrono::milliseconds(100);
constexpr const char* kPing = "/usr/bin/ping";
constexpr const char* kFping = "/usr/bin/fping";
constexpr const char* kPeer = orvane::test::kEchoPeerAddress;

std::vector<std::string> g_addresses;

// What the probe threads of one round measured.
struct Tally {
    std::mutex mutex;
    std::condition_variable done;
    int measured = 0;
    int answered = 0;
};

// The client's ICMP meter, counting what it measures.
class TallyMeter : public orvane::EchoMeter {
  public:
    explicit TallyMeter(std::shared_ptr<Tally> tally)
        : tally_(std::move(tally)), meter_(orvane::MakeIcmpEchoMeter()) {}

    std::optional<int32_t> Measure(const std::string& ip) override {
        const std::optional<int32_t> echo = meter_->Measure(ip);
        {
            std::lock_guard lock(tally_->mutex);
            ++tally_->measured;
            if (echo) ++tally_->answered;
        }
        tally_->done.notify_all();
        return echo;
    }

    std::vector<std::optional<int32_t>> MeasureAll(const std::vector<std::string>& ips) override {
        std::vector<std::optional<int32_t>> echoes = meter_->MeasureAll(ips);
        {
            std::lock_guard lock(tally_->mutex);
            tally_->measured += static_cast<int>(echoes.size());
            for (const auto& echo : echoes) tally_->answered += echo ? 1 : 0;
        }
        tally_->done.notify_all();
        return echoes;
    }

  private:
    std::shared_ptr<Tally> tally_;
    std::unique_ptr<orvane::EchoMeter> meter_;
};

void ProbeFiftyAtOnce(benchmark::State& state) {
    orvane::NodeStore store;
    store.SetCurrentAreaSource([] { return orvane::GameArea{1, 1}; });
    Json::Value nodes(Json::arrayValue);
    for (std::size_t i = 0; i < g_addresses.size(); ++i) {
        Json::Value node(Json::objectValue);
        node["id"] = static_cast<int>(i + 1);
        node["ip"] = g_addresses[i];
        nodes.append(node);
    }
    store.StoreNodeList(1, 1, nodes);
    auto tally = std::make_shared<Tally>();
    store.SetEchoMeterFactory([tally] { return std::make_unique<TallyMeter>(tally); });

    for (auto _ : state) {
        {
            std::lock_guard lock(tally->mutex);
            tally->measured = tally->answered = 0;
        }
        store.ProbeNodeList();  // one thread for the whole list
        std::unique_lock lock(tally->mutex);
        tally->done.wait(lock, [&] { return tally->measured == kAddresses; });
        const bool all_answered = tally->answered == kAddresses;
        lock.unlock();
        while (orvane::ProbeThreadsRunning() > 0) std::this_thread::yield();
        if (!all_answered) {
            state.SkipWithError("an address got no reply");
            return;
        }
    }
}
BENCHMARK(ProbeFiftyAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Runs the program with its output thrown away and waits for it; its exit
// status, or -1. Spawned and reaped here so that no polling adds to its time.
int RunQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FpingFifty(benchmark::State& state) {
    std::vector<std::string> argv = {kFping, "-C", "1", "-i", "1"};
    argv.insert(argv.end(), g_addresses.begin(), g_addresses.end());
    for (auto _ : state) {
        // 0 only when every address answered.
        if (RunQuietly(argv) != 0) {
            state.SkipWithError("fping failed, is missing or an address got no reply");
            return;
        }
    }
}
BENCHMARK(FpingFifty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The medians are reported as each benchmark's time per iteration.
void ProbeMedian(benchmark::State& state) {
    orvane::LatencyProbe probe;
    for (auto _ : state) {
        std::vector<double> samples;
        auto next = Clock::now();
        for (int i = 0; i < kMedianSamples; ++i) {
            std::this_thread::sleep_until(next);
            next += kMedianSpacing;
            orvane::EchoResult result;
            if (!probe.Ping(kPeer, &result, orvane::kNoReplyMs)) {
                state.SkipWithError("a probe got no reply");
                return;
            }
            samples.push_back(result.rtt_ms);
        }
        state.SetIterationTime(orvane::test::Median(samples) / 1000.0);
    }
}
BENCHMARK(ProbeMedian)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void PingMedian(benchmark::State& state) {
    for (auto _ : state) {
        std::string output;
        const auto status = orvane::platform::RunProgram(
            {kPing, "-n", "-c", std::to_string(kMedianSamples), "-i", kMedianInterval, kPeer},
            &output, 60000);
        const std::vector<double> samples = orvane::test::PingTimes(output);
        if (!status || *status != 0 || samples.size() != static_cast<std::size_t>(kMedianSamples)) {
            state.SkipWithError("ping failed, is missing or lost replies");
            return;
        }
        state.SetIterationTime(orvane::test::Median(samples) / 1000.0);
    }
}
BENCHMARK(PingMedian)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One probe to every address, so that no timed round pays for resolving
// link addresses.
bool WarmUp() {
    orvane::LatencyProbe probe;
    std::vector<std::string> addresses = g_addresses;
    addresses.push_back(kPeer);
    for (const std::string& address : addresses) {
        orvane::EchoResult result;
        if (!probe.Ping(address.c_str(), &result, orvane::kNoReplyMs)) {
            std::fprintf(stderr, "no reply from %s\n", address.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0 || !orvane::LatencyProbe().ready()) {
        std::printf("skipped: needs root (network namespaces and ICMP sockets)\n");
        return 0;
    }
    // Everything below, ping and fping included, runs in this namespace.
    if (unshare(CLONE_NEWNET) != 0) {
        std::printf("skipped: no private network namespace could be made (%s)\n",
                    std::strerror(errno));
        return 0;
    }
    orvane::test::DelayedEchoOptions options;
    options.extra_addresses = kAddresses;
    std::string error;
    const auto peer = orvane::test::DelayedEchoPeer::Start(options, &error);
    if (!peer) {
        std::fprintf(stderr, "cannot build the 20 ms path: %s\n", error.c_str());
        return 1;
    }
    g_addresses = peer->ExtraAddresses();
    if (!WarmUp()) return 1;

    std::map<std::string, double> seconds;
    if (!orvane::bench::RunBenchmarks(&argc, argv, seconds)) return 1;
    auto ms = [&](const char* name) -> double {
        auto found = seconds.find(name);
        return found == seconds.end() ? -1.0 : found->second * 1e3;
    };
    const double at_once = ms("ProbeFiftyAtOnce");
    const double fping = ms("FpingFifty");
    const double probe_median = ms("ProbeMedian");
    const double ping_median = ms("PingMedian");
    std::printf(
        "\n%d addresses over the 20 ms path, until all are measured (ms): "
        "ours %.1f, fping -C 1 -i 1 %.1f\n",
        kAddresses, at_once, fping);
    if (at_once > 0 && fping > 0) std::printf("ours/fping ratio: %.2f\n", at_once / fping);
    std::printf("median echo time over %d echoes (ms): ours %.2f, ping %.2f, difference %.2f\n",
                kMedianSamples, probe_median, ping_median, probe_median - ping_median);
    if (probe_median > 0 && ping_median > 0) {
        std::printf("ours/ping median ratio: %.3f\n", probe_median / ping_median);
    }
    return 0;
}
