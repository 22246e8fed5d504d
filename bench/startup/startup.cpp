// From start to ready against the stand-in service on loopback: the client
// until "Initialize success" (its main window with the bind page and the
// purchase page in two web views), against a bare Qt Widgets window loading
// the same two pages in two web views, measured in the same run. Time and
// memory (summed proportional set size of the program and its web engine
// processes, read a few seconds after ready) are printed as ratios.
//
// Run: build/bench/bench_startup [runs]   (default 3; best time, median memory)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kReadyLimit = std::chrono::seconds(120);
constexpr auto kSettle = std::chrono::seconds(3);

struct Sample {
    double seconds = 0;
    long pss_kb = 0;
};

// Parent of every process, to find a program's children.
std::map<pid_t, pid_t> Parents() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return parents;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    closedir(proc);
    return parents;
}

std::vector<pid_t> Tree(pid_t root) {
    const auto parents = Parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

long PssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

// Starts argv with env added, waits for the line on its output, then for
// the settle time; measures and ends the whole tree.
std::optional<Sample> Measure(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::string& ready) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    std::optional<Sample> sample;
    while (Clock::now() - start < kReadyLimit) {
        pollfd in{out[0], POLLIN, 0};
        if (poll(&in, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        if (output.find(ready) != std::string::npos) {
            sample = Sample{std::chrono::duration<double>(Clock::now() - start).count(), 0};
            break;
        }
    }
    if (sample) {
        // Keep draining the output while the pages settle.
        const auto until = Clock::now() + kSettle;
        while (Clock::now() < until) {
            pollfd in{out[0], POLLIN, 0};
            if (poll(&in, 1, 100) > 0) {
                char buffer[4096];
                if (read(out[0], buffer, sizeof buffer) <= 0) break;
            }
        }
        for (pid_t each : Tree(pid)) sample->pss_kb += PssKb(each);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    if (!sample)
        std::fprintf(stderr, "%s: no \"%s\" within the limit\n", argv[0].c_str(), ready.c_str());
    return sample;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string error;
    auto service = orvane::test::StartStandInService(error);
    if (!service) {
        std::fprintf(stderr, "stand-in service: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/orvane_bench_startup_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string runtime = folder + "/run";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    const std::string deployment = folder + "/deployment.json";
    std::ofstream(deployment) << orvane::test::TestDeploymentJson(service->bootstrap_address());
    // The client's program folder, copied so that its settings and log stay
    // out of the build.
    const std::string program = folder + "/bin";
    fs::create_directory(program);
    for (const auto& entry : fs::directory_iterator(ORVANE_BIN_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name == "orvane.ini" || name == "client.log") continue;
        fs::copy(entry.path(), fs::path(program) / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    const char* display = std::getenv("DISPLAY");
    const std::string platform =
        display != nullptr && *display ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=offscreen";
    const std::vector<std::string> env = {platform, "ORVANE_DEPLOYMENT_FILE=" + deployment,
                                          "XDG_RUNTIME_DIR=" + runtime};
    const std::string base = service->base_url();
    std::vector<Sample> client, peer;
    for (int i = 0; i < runs; ++i) {
        if (auto s = Measure({program + "/orvane-client"}, env, "Initialize success")) {
            client.push_back(*s);
        }
        if (auto s = Measure({std::string(ORVANE_BENCH_DIR) + "/bench_peer_webviews",
                              base + "/page/bind", base + "/page/package?session_id="},
                             env, "loaded")) {
            peer.push_back(*s);
        }
    }
    fs::remove_all(folder);
    if (client.empty() || peer.empty()) return 1;

    auto best_time = [](const std::vector<Sample>& s) {
        return std::min_element(s.begin(), s.end(),
                                [](auto& a, auto& b) { return a.seconds < b.seconds; })
            ->seconds;
    };
    auto median_pss = [](std::vector<Sample> s) {
        std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.pss_kb < b.pss_kb; });
        return static_cast<double>(s[s.size() / 2].pss_kb);
    };
    const double ct = best_time(client), pt = best_time(peer);
    const double cm = median_pss(client), pm = median_pss(peer);
    std::printf("start to ready: client %.2f s, bare window with two web views %.2f s\n", ct, pt);
    std::printf("memory (PSS, program and web engine): client %.0f MiB, reference %.0f MiB\n",
                cm / 1024, pm / 1024);
    std::printf("time ratio %.2f (goal <= 1.5), memory ratio %.2f (goal <= 1.3)\n", ct / pt,
                cm / pm);
    return 0;
}
