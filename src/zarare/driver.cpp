/*
 * Runs the driver program's redirection from start to undo. Run::Execute reads the password,
 * deciphers the inputs, takes the instance lock (ending an older run), clears leftovers, records
 * its state and ranks the candidate nodes by echo time. Redirect then starts a relay, loads the
 * nftables rules and policy routing and moves the game's processes into the game group. Loop waits
 * on the end event, process events and the relay's output, switches candidates when the relay or
 * the echo watch reports a failed node, and rescans processes and reports flow on timers. Every
 * path after the lock ends in Finish, which undoes the run; RunStop uses the same undo for a run
 * that ended without it.
 */
#include "zarare/driver.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "accel/latency_probe.h"
#include "core/deployment.h"
#include "platform/cgroup2.h"
#include "platform/driver_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/signals.h"
#include "platform/udp_socket.h"
#include "platform/wake_event.h"
#include "zarare/cgroups.h"
#include "zarare/inputs.h"
#include "zarare/nft_rules.h"
#include "zarare/node_check.h"
#include "zarare/policy_routing.h"
#include "zarare/process_match.h"
#include "zarare/process_table.h"
#include "zarare/relay.h"
#include "zarare/reports.h"

namespace orvane::zarare {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kProgramName = "ZARare";

// Set by the signal watch; the loop ends on it and undoes the run.
platform::WakeEvent& EndRequested() {
    // A function-local static is made on its first call, which WatchTerminationSignals forces
    // before the handler can reach it.
    static platform::WakeEvent requested;
    return requested;
}
// Used only to name the signal in the message that ends the loop.
std::atomic<int> g_end_signal{0};
constexpr std::size_t kMaxPassword = 128;

// How often the processes are looked through, the flow and addresses told,
// and the node's echo checked.
constexpr milliseconds kScanPeriod{400};
constexpr milliseconds kReportPeriod{3000};
constexpr milliseconds kWatchPeriod{3000};
// Echoes the node may miss in a row, and relay errors within a while, before
// the next candidate takes over.
constexpr int kMaxMissedEchoes = 3;
constexpr int kMaxRelayErrors = 3;
constexpr milliseconds kRelayErrorWindow{10000};
// The candidates' echo: rounds and the wait of each.
constexpr int kEchoRounds = 2;
constexpr uint32_t kEchoWaitMs = 800;
// The node check: connecting, then listening for an answer it must not give.
constexpr int kConnectMs = 2000;
constexpr int kListenMs = 800;
// A run that holds the lock is given this long to end after SIGTERM.
constexpr int kEndRunMs = 10000;

bool g_verbose = false;

void Say(const std::string& text) {
    // stdout is flushed on every call, even when nothing is printed. Complain always writes, to
    // stderr.
    if (g_verbose) std::fprintf(stdout, "%s: %s\n", kProgramName, text.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str());
}

std::string Errno(int error) { return std::strerror(error); }

// Datagrams to the client's notice port, from one socket for the whole run:
// the client knows the driver program's messages by the socket.
class Notice {
  public:
    // Port 0 leaves the socket closed, so every Send does nothing.
    explicit Notice(uint16_t port) : port_(port) {
        if (port_ != 0) socket_.Open();
    }

    void Send(const std::string& report) {
        // Reports longer than kReportLimit are dropped whole, not cut.
        if (!socket_.valid() || report.size() > kReportLimit) return;
        Say("tell " + report);
        socket_.SendTo(report.data(), report.size(), "127.0.0.1", port_);
    }

  private:
    uint16_t port_;
    platform::UdpSocket socket_;
};

std::optional<std::string> ReadPassword(int fd, std::string& why) {
    std::string password;
    char buffer[256];
    for (;;) {
        // Reads until end of file, retrying on EINTR; the descriptor is closed on every path.
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "no password on descriptor " + std::to_string(fd) + ": " + Errno(errno);
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        password.append(buffer, static_cast<std::size_t>(got));
        // Stops once past 128 bytes so an endless writer cannot grow the buffer; a 256-byte first
        // read ends here and fails the size check.
        if (password.size() > kMaxPassword) break;
    }
    close(fd);
    // A trailing newline counts as a control character, so the writer must send the bare password.
    const bool printable = std::none_of(password.begin(), password.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (password.empty() || password.size() > kMaxPassword || !printable) {
        why = "the password must be 1 to 128 printable characters";
        // A refused password is overwritten before the string is freed.
        std::fill(password.begin(), password.end(), '\0');
        return std::nullopt;
    }
    return password;
}

// The program's own start time, for telling older runs from newer ones.
uint64_t OwnStartTime() {
    const auto self = platform::DescribeProcess(getpid());
    // Gives 0 when the process cannot be described.
    return self ? self->start_time : 0;
}

bool IsDriverProgram(const platform::ProcessRecord& process) {
    std::string file = process.program;
    constexpr std::string_view kDeleted = " (deleted)";
    // A path ending in " (deleted)", as shown for a replaced program file, still matches by its
    // file name.
    if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
    return std::filesystem::path(file).filename() == kProgramName;
}

// Ends the run that holds the instance's lock (only when it began before
// `before`, when that is set) and takes the lock. False when a newer run
// holds it or the lock cannot be had.
bool TakeInstance(Instance& instance, std::optional<uint64_t> before, std::string& why) {
    // A zero wait succeeds at once when no run holds the lock.
    if (instance.Lock(0, why)) return true;
    const auto state = instance.ReadState();
    if (state) {
        const auto running = platform::DescribeProcess(state->pid);
        // Both the pid and the start time must match the state, so a reused pid is never
        // signalled; the process must also be this program and not this process.
        if (running && running->start_time == state->start_time && IsDriverProgram(*running) &&
            state->pid != getpid()) {
            // Only RunStop passes a time, its own start: a run that started at 500 found by a stop
            // that started at 400 is left alone, since 500 >= 400.
            if (before && running->start_time >= *before) {
                why = "a newer driver program runs";
                return false;
            }
            Say("ending the run of pid " + std::to_string(state->pid));
            kill(state->pid, SIGTERM);
            // SIGKILL goes only to the same process, still running after the ten-second wait; the
            // final Lock below then waits again.
            if (instance.Lock(kEndRunMs, why)) return true;
            const auto still = platform::DescribeProcess(state->pid);
            if (still && still->start_time == state->start_time) kill(state->pid, SIGKILL);
        }
    }
    // A run that is starting has not written its state yet: it gets the
    // same time to finish or fail.
    return instance.Lock(kEndRunMs, why);
}

bool RunNft(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<std::string> argv = {platform::kNftProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto status = platform::RunProgram(argv, output, 10000);
    // A program that fails to start and a nonzero exit status both count as failure.
    return status && *status == 0;
}

bool ApplyNftScript(const std::string& folder, const std::string& name, const std::string& script) {
    const std::string path = folder + "/" + name + ".nft";
    // The script is written with mode 0600 and removed again, whether or not nft accepted it.
    if (!platform::WriteFileAtomic(path, script, 0600)) return false;
    const bool applied = RunNft({"-f", path});
    platform::RemoveFile(path);
    return applied;
}

std::optional<TableListing> ListTable() {
    std::string output;
    // A JSON listing of the driver's own table, which Report turns into counters and seen
    // addresses.
    if (!RunNft({"-j", "list", "table", kTableFamily, kTableName}, &output)) return std::nullopt;
    return ParseTableListing(output);
}

// The group a process of the game group goes back to: where it came from,
// else where its nearest recorded ancestor came from, else the top of the
// mount.
std::string OriginOf(pid_t pid, const std::map<pid_t, std::string>& origins,
                     const platform::Cgroup2Mount& mount) {
    pid_t current = pid;
    // Walks at most 64 parents and stops at pid 1. The first recorded pid wins, so the child 300
    // of a recorded 200 takes 200's origin.
    for (int depth = 0; depth < 64 && current > 1; ++depth) {
        const auto found = origins.find(current);
        if (found != origins.end()) return found->second;
        const auto entry = ReadProcess(current);
        if (!entry) break;
        current = entry->parent;
    }
    // The fallback is the mount's root, which OriginOf's caller turns into the mount point.
    return mount.root;
}

// Moves every process of the game group back where it came from.
void MoveBack(const GroupLayout& layout, const std::map<pid_t, std::string>& origins) {
    // A process may fork while the others move: a few rounds.
    for (int round = 0; round < 20; ++round) {
        const std::vector<pid_t> members = platform::CgroupMembers(layout.game_folder);
        // Returns as soon as the group is empty; processes still left after 20 rounds stay in it.
        if (members.empty()) return;
        for (pid_t pid : members) {
            const std::string origin = OriginOf(pid, origins, layout.mount);
            const auto folder = platform::Cgroup2Folder(layout.mount, origin);
            // If the origin's folder is gone or the move fails, the process goes to the top of the
            // mount instead.
            if (folder && platform::MoveToCgroup(*folder, pid) == 0) continue;
            platform::MoveToCgroup(layout.mount.mount_point, pid);
        }
    }
}

// Undoes whatever a run changed, as far as it is still there: the table,
// the policy rule and route, the game group (its processes moved back),
// the relay group (its processes ended), the run's private folder and its
// state file.
void Undo(Instance& instance, const GroupLayout& layout, const std::map<pid_t, std::string>& origins,
          const std::string& private_folder) {
    // Each step only complains on failure and the rest still run, so a half-made run is undone as
    // far as possible.
    if (!ApplyNftScript(instance.folder(), instance.name() + "-undo", RemovalScript())) {
        Complain("nftables did not remove table " + std::string(kTableName));
    }
    PolicyRouting routing;
    if (const int error = routing.RemoveMarkRules(kPacketMark, kRouteTable, kRulePriority)) {
        Complain("cannot remove the routing rule: " + Errno(error));
    }
    if (const int error = routing.RemoveLocalRoute(kRouteTable)) {
        Complain("cannot remove the local route: " + Errno(error));
    }
    // Members are moved out before the folders go, since cgroup2 refuses to remove a group that
    // still has processes.
    if (platform::IsDirectory(layout.game_folder)) MoveBack(layout, origins);
    if (!platform::EndCgroupMembers(layout.relay_folder, 5000)) Complain("the relay does not end");
    // The children go before the base folder, which can only be removed once it is empty.
    for (const std::string* folder :
         {&layout.game_folder, &layout.relay_folder, &layout.base_folder}) {
        if (!platform::RemoveCgroup(*folder)) Complain("cannot remove the control group " + *folder);
    }
    if (!private_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(private_folder, ignored);
    }
    // The state goes last, so an undo cut short can be repeated from the same state.
    instance.RemoveState();
}

void UndoLeftovers(Instance& instance, const GroupLayout& layout) {
    const auto state = instance.ReadState();
    // Without a state file there are no origins, and every game process goes back to the top of
    // the mount.
    const std::map<pid_t, std::string> origins = state ? state->origins : std::map<pid_t, std::string>{};
    std::string private_folder = instance.private_folder();
    // The recorded private folder wins over the one this instance would use.
    if (state && !state->private_folder.empty()) private_folder = state->private_folder;
    Undo(instance, layout, origins, private_folder);
}

std::optional<GroupLayout> CurrentLayout(const Instance& instance, std::string& why) {
    const auto mount = platform::CurrentCgroup2Mount();
    if (!mount) {
        why = "no cgroup2 hierarchy is mounted";
        return std::nullopt;
    }
    // The group name is made from the instance name, so each instance has groups of its own.
    return PlanGroups(*mount, "orvane-zarare-" + instance.name(), why);
}

// Watches the chosen node's echo on a thread of its own, so that a slow
// answer never holds up the scan of the processes.
class NodeWatch {
  public:
    // The thread starts in the constructor; stop_, address_ and misses_ are declared before
    // thread_, so they exist by the time Run starts.
    NodeWatch() : thread_([this] { Run(); }) {}
    ~NodeWatch() {
        stop_.Signal();
        thread_.join();
    }
    void Watch(uint32_t address_be) {
        // Misses are reset before the new address, so a count for the old node does not carry
        // over; an address of 0 pauses the pings.
        misses_ = 0;
        address_ = address_be;
    }
    int misses() const { return misses_; }

  private:
    void Run() {
        if (!stop_.valid()) {
            Say("no wake event: the node is not watched");
            return;
        }
        LatencyProbe probe;
        // The stop event's own descriptor is readable once it is signalled.
        while (platform::WaitReadable(stop_.fd(), nullptr,
                                      static_cast<int>(kWatchPeriod.count())) ==
               platform::WaitOutcome::kTimedOut) {
            // The address is read once per round, and a miss counts only if Watch has not changed
            // it meanwhile, so the old node's failure is not charged to the new one.
            const uint32_t address = address_;
            if (address == 0 || !probe.ready()) continue;
            EchoResult result;
            if (probe.Ping(address, &result, 1000)) {
                // Any answer clears the count, so misses counts failures in a row.
                misses_ = 0;
            } else if (address_ == address) {
                ++misses_;
            }
        }
    }

    platform::WakeEvent stop_;
    std::atomic<uint32_t> address_{0};
    std::atomic<int> misses_{0};
    std::thread thread_;
};

// The candidates that answer echoes, quickest first; the others are told
// to the client as failed.
std::vector<Candidate> RankCandidates(const std::vector<Candidate>& candidates,
                                      Notice& notice) {
    LatencyProbe probe;
    if (!probe.ready()) {
        Say("no ICMP socket: the candidates keep their order");
        // Without a probe, every candidate is kept in its given order and none is reported as
        // failed.
        return candidates;
    }
    std::vector<uint32_t> addresses;
    for (const Candidate& candidate : candidates) addresses.push_back(candidate.address_be);
    // Keeps each candidate's lowest time over the rounds: answers of 40 ms and then 35 ms keep 35.
    std::vector<std::optional<uint32_t>> best(candidates.size());
    for (int round = 0; round < kEchoRounds; ++round) {
        const auto results = probe.PingAll(addresses, kEchoWaitMs);
        // Bounded by both sizes in case PingAll returns a different count.
        for (std::size_t i = 0; i < results.size() && i < best.size(); ++i) {
            if (results[i] && (!best[i] || results[i]->rtt_ms < *best[i])) {
                best[i] = results[i]->rtt_ms;
            }
        }
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (best[i]) {
            order.push_back(i);
        } else {
            Say(candidates[i].address + " does not answer echoes");
            notice.Send(RunErrorReport(candidates[i].address));
        }
    }
    // The stable sort keeps the given order for equal times.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return *best[a] < *best[b]; });
    std::vector<Candidate> ranked;
    for (std::size_t i : order) {
        Say(candidates[i].address + ":" + std::to_string(candidates[i].port) + " echo " +
            std::to_string(*best[i]) + " ms");
        ranked.push_back(candidates[i]);
    }
    return ranked;
}

class Run {
  public:
    // line and options are held by reference and must outlive the Run; parent_ is taken now for
    // the loop's "client gone" check.
    Run(const CommandLine& line, const DriverOptions& options)
        : line_(line),
          options_(options),
          notice_(line.notice_port),
          instance_(options.run_folder),
          parent_(getppid()) {}

    int Execute() {
        std::string why;
        // The password is read before the root check, so its descriptor is closed even when the
        // run then gives up.
        const auto password = ReadPassword(line_.password_fd, why);
        if (!password) return GiveUp("驱动程序参数错误：" + why, kExitBadInput);
        password_ = *password;
        if (geteuid() != 0) return GiveUp("驱动程序需要以管理员权限运行", kExitGaveUp);

        DeploymentSettings deployment;
        const std::string deployment_file = DeploymentFilePath(options_.program_folder);
        if (!LoadDeploymentSettings(deployment_file, deployment, why)) {
            return GiveUp("驱动程序读不到部署设置（" + deployment_file + "）：" + why, kExitGaveUp);
        }
        const DriverInputs inputs = DecipherInputs(line_, deployment.driver_key);
        for (const std::string& problem : inputs.problems) Complain(problem);
        if (inputs.candidates.empty()) {
            return GiveUp("没有可用的加速节点：节点信息无法解密", kExitBadInput);
        }
        if (inputs.process_names.empty()) {
            return GiveUp("没有可用的游戏进程名：进程信息无法解密或不是文件名", kExitBadInput);
        }
        candidates_ = inputs.candidates;
        matcher_.emplace(inputs.process_names);
        // Collects up to 64 ancestors, from the parent up to pid 1, and stops on a repeated pid;
        // none of them is ever targeted.
        for (pid_t pid = getppid(); pid > 1 && ancestors_.size() < 64;) {
            const auto entry = ReadProcess(pid);
            if (!entry || !ancestors_.insert(pid).second) break;
            pid = entry->parent;
        }

        // Both programs must be found before anything on the system is changed.
        for (const char* program : {platform::kDriverRelayProgram, platform::kNftProgram}) {
            if (!platform::ResolveCommandLine(program)) {
                return GiveUp(std::string("驱动模式缺少 ") + program +
                                  "（shadowsocks-libev、nftables）",
                              kExitGaveUp);
            }
        }
        const auto layout = CurrentLayout(instance_, why);
        if (!layout) return GiveUp("驱动模式无法使用控制组：" + why, kExitGaveUp);
        layout_ = *layout;

        // No time is given, so a running driver is ended whether it is older or newer.
        if (!TakeInstance(instance_, std::nullopt, why)) {
            return GiveUp("驱动程序已在运行：" + why, kExitGaveUp);
        }
        // Clears what an earlier run left, using its state, before this run writes its own.
        UndoLeftovers(instance_, layout_);
        if (!StartRecord(why)) return Finish(GiveUp("驱动程序无法记录运行状态：" + why, kExitGaveUp));

        notice_.Send(RunNextReport());
        const std::vector<Candidate> ranked = RankCandidates(candidates_, notice_);
        // Kept in a deque so NextCandidate can take from the front.
        ranked_.assign(ranked.begin(), ranked.end());
        return Finish(Redirect());
    }

  private:
    // Each give-up is also sent to the client, and the code is returned so calls can be written as
    // return GiveUp(...).
    int GiveUp(const std::string& text, int code) {
        Complain(text);
        notice_.Send(GiveUpReport(text));
        return code;
    }

    bool StartRecord(std::string& why) {
        state_.pid = getpid();
        state_.start_time = OwnStartTime();
        state_.program = platform::ProgramPath();
        state_.private_folder = instance_.private_folder();
        // The folder is private (0700), and an existing one is reused.
        if (mkdir(state_.private_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make " + state_.private_folder + ": " + Errno(errno);
            return false;
        }
        if (!instance_.WriteState(state_)) {
            why = "cannot write the state file";
            return false;
        }
        return true;
    }

    // Undoes the run and passes its exit status on.
    int Finish(int code) {
        relay_.Stop();
        // The undo runs only under the lock, so a run that never took it does not tear down
        // another run's changes.
        if (instance_.locked()) {
            Undo(instance_, layout_, state_.origins, state_.private_folder);
            instance_.Unlock();
        }
        // The password is wiped on every exit through Finish.
        std::fill(password_.begin(), password_.end(), '\0');
        return code;
    }

    int Redirect() {
        std::string why;
        // Where this process goes back to after starting a relay.
        const auto own_group = GroupOfProcess(getpid());
        const auto home = own_group ? platform::Cgroup2Folder(layout_.mount, *own_group) : std::nullopt;
        if (!home) return GiveUp("驱动程序所在的控制组不在 cgroup2 层级中", kExitGaveUp);
        home_folder_ = *home;
        relay_port_ = FreeLoopbackPort();
        if (relay_port_ == 0) return GiveUp("驱动程序找不到空闲的本地端口", kExitGaveUp);
        if (!MakeGroups(layout_, why)) return GiveUp("驱动模式无法使用控制组：" + why, kExitGaveUp);
        // A relay must be running before any rule or route is set.
        if (!NextCandidate()) return GiveUp("所有加速节点都无法连接", kExitGaveUp);

        RulesetPlan plan;
        plan.cgroup_path = layout_.nft_path;
        plan.relay_cgroup_path = layout_.relay_nft_path;
        plan.cgroup_level = layout_.game_level;
        plan.relay_port = relay_port_;
        // The rules name every candidate, not only the current one, so a later switch needs no new
        // rules.
        for (const Candidate& candidate : candidates_) plan.nodes.push_back(candidate.address);
        const std::string script = RulesetScript(plan);
        if (script.empty()) {
            return GiveUp("驱动模式无法为控制组 " + layout_.nft_path + " 写出规则", kExitGaveUp);
        }
        if (!ApplyNftScript(instance_.folder(), instance_.name(), script)) {
            return GiveUp("nftables 不接受驱动模式的规则", kExitGaveUp);
        }
        PolicyRouting routing;
        // EBADF stands in for a routing object that could not be made; the chain stops at the
        // first error.
        int error = routing.valid() ? 0 : EBADF;
        if (error == 0) error = routing.AddLocalRoute(kRouteTable);
        if (error == 0) error = routing.AddMarkRule(kPacketMark, kRouteTable, kRulePriority);
        if (error != 0) return GiveUp("驱动模式无法设置策略路由：" + Errno(error), kExitGaveUp);

        // The first scan runs before the client is told the run is up.
        MoveGameProcesses();
        notice_.Send(RunOkReport(current_.address));
        Say("redirecting through " + current_.address + ":" + std::to_string(current_.port));
        return Loop();
    }

    // Tries the ranked candidates in turn until one takes the relay; false
    // when none is left.
    bool NextCandidate() {
        while (!ranked_.empty()) {
            const Candidate candidate = ranked_.front();
            ranked_.pop_front();
            notice_.Send(RunNextReport());
            // Each candidate is checked before its relay starts, and the check's reason becomes
            // the complaint if it is refused.
            const NodeVerdict verdict = CheckNode(candidate, password_, kConnectMs, kListenMs);
            std::string why = verdict.reason;
            if (verdict.usable &&
                relay_.Start(candidate, password_, relay_port_, state_.private_folder,
                             layout_.relay_folder, home_folder_, why)) {
                // The error history is cleared and the watch is pointed at the new node.
                current_ = candidate;
                relay_errors_.clear();
                watch_.Watch(candidate.address_be);
                return true;
            }
            Complain(candidate.address + ":" + std::to_string(candidate.port) + ": " + why);
            notice_.Send(RunErrorReport(candidate.address));
        }
        return false;
    }

    // The current node failed: the next one takes over, or the run gives up.
    bool SwitchCandidate(const std::string& why) {
        Complain(current_.address + ":" + std::to_string(current_.port) + ": " + why);
        notice_.Send(RunErrorReport(current_.address));
        relay_.Stop();
        // The watch is paused at address 0 while the next candidates are checked.
        watch_.Watch(0);
        if (!NextCandidate()) return false;
        // The node report is sent only on a switch, not on the first choice.
        notice_.Send(RunNodeReport(current_.address));
        return true;
    }

    bool IsOurs(const std::string& group) const {
        // The run's own group is game_group without its last part: "/x/game" gives "/x", which
        // matches "/x", "/x/game" and "/x/relay".
        const std::string base = layout_.game_group.substr(0, layout_.game_group.rfind('/'));
        return group == base || group.starts_with(base + "/");
    }

    void MoveGameProcesses() {
        const std::vector<ProcessEntry> processes = ListProcesses();
        std::map<pid_t, const ProcessEntry*> by_pid;
        for (const ProcessEntry& entry : processes) by_pid[entry.pid] = &entry;
        std::map<pid_t, bool> targeted;
        const auto is_target = [&](const ProcessEntry& entry) {
            // The game's own processes and their children.
            std::vector<pid_t> chain;
            const ProcessEntry* current = &entry;
            bool result = false;
            for (int depth = 0; depth < 64 && current != nullptr; ++depth) {
                // Each verdict is cached for every pid on the walked chain, so shared ancestors
                // are walked only once per scan.
                const auto known = targeted.find(current->pid);
                if (known != targeted.end()) {
                    result = known->second;
                    break;
                }
                chain.push_back(current->pid);
                // Never this program, what it starts, or those that started
                // it (the client, the helper), whatever their names.
                if (current->pid == getpid() || ancestors_.count(current->pid) != 0) {
                    result = false;
                    break;
                }
                if (matcher_->Matches(current->exe, current->argv0)) {
                    result = true;
                    break;
                }
                // A parent of pid 1, or one missing from the list, ends the walk unmatched.
                if (current->parent <= 1) break;
                const auto parent = by_pid.find(current->parent);
                current = parent == by_pid.end() ? nullptr : parent->second;
            }
            for (pid_t pid : chain) targeted[pid] = result;
            return result;
        };
        bool changed = false;
        for (const ProcessEntry& entry : processes) {
            // Processes with no exe, such as kernel threads, are skipped.
            if (entry.pid <= 1 || entry.pid == getpid() || entry.exe.empty()) continue;
            if (!is_target(entry)) continue;
            const auto group = GroupOfProcess(entry.pid);
            if (!group || IsOurs(*group)) continue;
            // Only what can be moved back.
            if (!platform::Cgroup2Folder(layout_.mount, *group)) continue;
            const int error = platform::MoveToCgroup(layout_.game_folder, entry.pid);
            if (error != 0) {
                // ESRCH means the process exited meanwhile, and that is not reported.
                if (error != ESRCH) Complain("cannot move pid " + std::to_string(entry.pid) + ": " + Errno(error));
                continue;
            }
            Say("pid " + std::to_string(entry.pid) + " (" + entry.exe + ") redirected");
            // The origin is recorded only after a successful move.
            state_.origins[entry.pid] = *group;
            changed = true;
        }
        // Forget processes that are gone.
        for (auto it = state_.origins.begin(); it != state_.origins.end();) {
            // by_pid is this scan's list, so only origins of processes that have gone are dropped.
            if (by_pid.count(it->first) == 0) {
                it = state_.origins.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        // The state is written only when something changed.
        if (changed) instance_.WriteState(state_);
    }

    void Report() {
        const auto listing = ListTable();
        if (!listing) {
            Complain("cannot read the table's counters");
            return;
        }
        const FlowFigures& now = listing->counters;
        const auto since = [](uint64_t current, uint64_t before) {
            // A counter below its last value is taken whole: last 1000 and now 200 give a delta of
            // 200.
            return current >= before ? current - before : current;
        };
        FlowFigures delta;
        delta.tcp_up = since(now.tcp_up, last_.tcp_up);
        delta.udp_up = since(now.udp_up, last_.udp_up);
        delta.tcp_down = since(now.tcp_down, last_.tcp_down);
        delta.udp_down = since(now.udp_down, last_.udp_down);
        last_ = now;
        notice_.Send(FlowReport(delta));
        std::vector<std::string> fresh;
        for (const std::string& address : listing->seen) {
            // Each seen address is told to the client once per run.
            if (told_.insert(address).second) fresh.push_back(address);
        }
        for (const std::string& report : AddressListReports(fresh)) notice_.Send(report);
    }

    // What the relay printed; false when the current node has failed.
    bool ReadRelay() {
        bool fault = false;
        // Read returns false once the relay's output has closed.
        const bool open = relay_.Read([&](const std::string& line) {
            Say("relay: " + line);
            switch (ClassifyRelayLine(line)) {
                case RelayLine::kNodeFault:
                    fault = true;
                    break;
                case RelayLine::kError:
                    relay_errors_.push_back(Clock::now());
                    break;
                case RelayLine::kOther:
                    break;
            }
        });
        // Errors older than ten seconds are dropped, so three must fall within one window to force
        // a switch.
        while (!relay_errors_.empty() && Clock::now() - relay_errors_.front() > kRelayErrorWindow) {
            relay_errors_.pop_front();
        }
        // The relay ending comes first, then a node fault, then the error count.
        if (!open) return SwitchCandidate("the relay ended");
        if (fault) return SwitchCandidate("the node answers with something that is not Shadowsocks");
        if (static_cast<int>(relay_errors_.size()) >= kMaxRelayErrors) {
            return SwitchCandidate("the relay keeps failing to reach the node");
        }
        return true;
    }

    int Loop() {
        ProcessEvents events;
        // With process events a scan follows each program start at once;
        // the timed one only catches what the events could not tell.
        const milliseconds scan_period = events.fd() >= 0 ? kReportPeriod : kScanPeriod;
        // Without events, the loop scans every 400 ms; with them, the timed scan runs only every 3
        // s.
        if (events.fd() < 0) Say("no process events here: scanning every 400 ms");
        auto next_scan = Clock::now() + scan_period;
        auto next_report = Clock::now() + kReportPeriod;
        int code = kExitDone;
        for (;;) {
            // poll skips a negative descriptor, so a missing event source or relay output simply
            // never wakes it.
            std::vector<pollfd> waits = {{EndRequested().fd(), POLLIN, 0}, {events.fd(), POLLIN, 0},
                                         {relay_.output_fd(), POLLIN, 0}};
            const auto now = Clock::now();
            const auto until = std::min(next_scan, next_report);
            // Clamped at 0, so an overdue scan or report runs without waiting.
            const int wait_ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<milliseconds>(until - now).count()));
            const int ready = poll(waits.data(), waits.size(), wait_ms);
            if (ready < 0 && errno != EINTR) {
                Complain("poll: " + Errno(errno));
                break;
            }
            // The end event is looked at first, so a signal wins over any other work in the same
            // round.
            if (waits[0].revents != 0) {
                Say("ending on signal " + std::to_string(g_end_signal.load()));
                break;
            }
            // The client that started us is gone (its children go to
            // another parent).
            if (parent_ > 1 && getppid() != parent_) {
                Say("the client is gone");
                break;
            }
            if (waits[2].revents != 0 && !ReadRelay()) {
                code = GiveUp("所有加速节点都无法连接", kExitGaveUp);
                break;
            }
            if (watch_.misses() >= kMaxMissedEchoes && !SwitchCandidate("the node stopped answering echoes")) {
                code = GiveUp("所有加速节点都无法连接", kExitGaveUp);
                break;
            }
            // A program start seen by the events makes the scan due at once.
            if (waits[1].revents != 0 && events.Drain()) next_scan = Clock::now();
            if (Clock::now() >= next_scan) {
                MoveGameProcesses();
                next_scan = Clock::now() + scan_period;
            }
            if (Clock::now() >= next_report) {
                Report();
                next_report = Clock::now() + kReportPeriod;
            }
        }
        // The code stays kExitDone when the loop ends on a signal, a gone client or a poll error.
        return code;
    }

    const CommandLine& line_;
    const DriverOptions& options_;
    Notice notice_;
    Instance instance_;
    const pid_t parent_;
    std::string password_;
    std::vector<Candidate> candidates_;
    std::deque<Candidate> ranked_;
    std::optional<ProcessMatcher> matcher_;
    std::set<pid_t> ancestors_;
    GroupLayout layout_;
    InstanceState state_;
    Relay relay_;
    uint16_t relay_port_ = 0;
    std::string home_folder_;
    Candidate current_;
    std::deque<Clock::time_point> relay_errors_;
    NodeWatch watch_;
    FlowFigures last_;
    std::set<std::string> told_;
};

}  // namespace

void WatchTerminationSignals() {
    platform::IgnoreBrokenPipe();
    // Makes the event now, before the watch's thread could be the first to construct it.
    EndRequested();  // made before the watch's thread may reach it
    // Where no watch can be set up the signals keep their default action:
    // the run then ends without its undo, which the next start or "stop"
    // does, rather than not ending at all.
    platform::WatchTerminationSignals([](int signal) {
        g_end_signal = signal;
        EndRequested().Signal();
    });
}

void TellGiveUp(uint16_t notice_port, const std::string& text) {
    // A Notice of its own, with a socket opened for this one report.
    Notice(notice_port).Send(GiveUpReport(text));
}

int RunStop(const DriverOptions& options) {
    if (geteuid() != 0) {
        Complain("stop needs root");
        return kExitGaveUp;
    }
    Instance instance(options.run_folder);
    std::string why;
    const auto layout = CurrentLayout(instance, why);
    // Passes its own start time, so only a run that began before this stop is ended.
    if (!TakeInstance(instance, OwnStartTime(), why)) {
        Say(why);
        // A refused stop still exits with kExitDone.
        return kExitDone;
    }
    // Without a layout the lock is still taken and released, but nothing is undone.
    if (layout) {
        UndoLeftovers(instance, *layout);
    } else {
        Complain(why);
    }
    instance.Unlock();
    return kExitDone;
}

int RunDriver(const CommandLine& line, const DriverOptions& options) {
    // Set once for the whole run, before anything says anything.
    g_verbose = line.verbose;
    Run run(line, options);
    return run.Execute();
}

}  // namespace orvane::zarare
