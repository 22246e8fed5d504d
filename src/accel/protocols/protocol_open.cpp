#include "accel/protocols/protocol_open.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "accel/route_manager.h"
#include "core/guarded.h"
#include "core/log.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/openvpn_command.h"
#include "platform/program_output.h"
#include "platform/text.h"
#include "platform/tun_device.h"

namespace orvane {

namespace {

constexpr const char* kInstallFailedText = "安装虚拟网卡失败！";
constexpr const char* kNoNodeLogText = "Error: node address info error ! ";
constexpr const char* kNoNodeText = "获取加速节点失败 ! ";
constexpr const char* kPipeErrorText = "Error On CreatePipe ";
constexpr const char* kCommandErrorText = "Error On MakeCmd ";
constexpr const char* kStartErrorText = "Error On CreateOpenProcess ";
constexpr const char* kRouteFailedText = "获取路由表信息失败！";
constexpr const char* kEndedEarlyText = "OpenVPN ended before the tunnel came up";
constexpr const char* kDroppedText = "OpenVPN ended while the tunnel was up";
constexpr const char* kCredentialsPrefix = platform::kOpenVpnCredentialsPrefix;
constexpr const char* kProcessRecordName = "orvane-openvpn.pid";

constexpr std::size_t kReadSize = 2048;
// The output kept for the completion search; older output is dropped, but
// never the tail a split completion line may begin in.
constexpr std::size_t kOutputKept = 64 * 1024;

}  // namespace

bool TunAdapter::Install(int* error) {
    return platform::CreatePersistentTun(ProtocolOpen::kDeviceName, ProtocolOpen::kAdapterName,
                                         error);
}

void TunAdapter::Remove() {
    int error = 0;
    if (!platform::RemovePersistentTun(ProtocolOpen::kDeviceName, &error)) {
        char line[160];
        std::snprintf(line, sizeof(line), "Failed to remove the virtual adapter %s: %s",
                      ProtocolOpen::kDeviceName, std::strerror(error));
        LogToFile(line);
    }
}

// One connection attempt: what its thread reports through, and how it is
// stopped. Once silenced, the attempt reports nothing more.
struct ProtocolOpen::Attempt {
    std::mutex mutex;
    bool silenced = false;
    Notifier notifier;
    platform::WakeEvent wake;
    std::string node;
    std::string user;
    std::string password;
    std::string credentials_file;

    ~Attempt() { std::fill(password.begin(), password.end(), '\0'); }

    // Reports unless silenced; the notifier runs under the lock, so that no
    // report can follow a Silence() that returned.
    void Report(int result, const char* message) {
        std::lock_guard lock(mutex);
        if (!silenced && notifier) notifier(result, message);
    }
    void Silence() {
        std::lock_guard lock(mutex);
        silenced = true;
        wake.Signal();
    }
    bool IsSilenced() {
        std::lock_guard lock(mutex);
        return silenced;
    }
    void ForgetCredentials() {
        if (!credentials_file.empty()) platform::RemoveFile(credentials_file);
        credentials_file.clear();
    }
};

ProtocolOpen::ProtocolOpen(NodeStore& nodes, Options options)
    : IProtocol(static_cast<int>(AccelMode::kOpenVpn)),
      nodes_(nodes),
      options_(std::move(options)),
      adapter_(options_.adapter ? options_.adapter : std::make_shared<TunAdapter>()),
      latency_(std::move(options_.echo_meter)),
      traffic_(options_.counters) {}

ProtocolOpen::~ProtocolOpen() {
    Silence();
    if (thread_.joinable()) thread_.join();
}

void ProtocolOpen::SetNotifier(Notifier notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
}

std::string ProtocolOpen::RuntimeFolder() const {
    return options_.runtime_folder.empty() ? platform::RuntimeFolder() : options_.runtime_folder;
}

std::string ProtocolOpen::ProcessRecordPath() const {
    return RuntimeFolder() + "/" + kProcessRecordName;
}

bool ProtocolOpen::MakeCommand(const std::string& node, const std::string& credentials_file,
                               std::vector<std::string>& argv) const {
    const char* protocol = transport_ == 0 ? "tcp" : transport_ == 1 ? "udp" : "";
    return platform::MakeOpenVpnCommand(options_.openvpn_program, node, std::atoi(kRemotePort),
                                        protocol, options_.program_folder + "/bin/cert0901.crt",
                                        credentials_file, argv);
}

void ProtocolOpen::Connect(const std::u16string& ip, int, const std::u16string& user,
                           const std::u16string& password) {
    Notifier notifier;
    {
        std::lock_guard lock(mutex_);
        notifier = notifier_;
    }
    auto report = [&](int result, const char* message) {
        if (notifier) notifier(result, message);
    };
    // A previous attempt still running is stopped first: it must not touch
    // the adapter of this one.
    std::thread previous;
    {
        std::lock_guard lock(mutex_);
        if (attempt_) attempt_->Silence();
        previous = std::move(thread_);
    }
    if (previous.joinable()) previous.join();
    int error = 0;
    if (!adapter_->Install(&error)) {
        char line[160];
        std::snprintf(line, sizeof(line), "Failed to start process of open-driver-installer %d !",
                      error);
        LogToFile(line);
        report(kNotifyFailed, kInstallFailedText);
        return;
    }
    // Here the first candidate that is not black-listed stands in whatever
    // its length.
    const std::string node = nodes_.ReplaceBlackListed(platform::Utf16ToUtf8(ip));
    if (node.size() < 5) {
        LogToFile(kNoNodeLogText);
        report(kNotifyFailed, kNoNodeText);
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->notifier = std::move(notifier);
    attempt->node = node;
    attempt->user = platform::Utf16ToUtf8(user);
    attempt->password = platform::Utf16ToUtf8(password);
    latency_.Reset(node);
    traffic_.Reset();

    std::lock_guard lock(mutex_);
    attempt_ = attempt;
    node_ = node;
    thread_ = std::thread(
        [this, attempt] { RunGuarded("OpenVPN tunnel", [&] { RunConnect(attempt); }); });
}

void ProtocolOpen::Fail(const std::shared_ptr<Attempt>& attempt, int result, const char* message) {
    attempt->ForgetCredentials();
    EndOpenVpn();
    // Nothing is left behind by a failed attempt; a silenced one leaves the
    // clean-up to whoever silenced it.
    if (!attempt->IsSilenced()) adapter_->Remove();
    attempt->Report(result, message);
}

void ProtocolOpen::RunConnect(std::shared_ptr<Attempt> attempt) {
    platform::ProgramOutput output;
    if (!attempt->wake.valid() || !output.valid()) {
        LogToFile(kPipeErrorText);
        Fail(attempt, kNotifyFailed, kPipeErrorText);
        return;
    }
    std::vector<std::string> argv;
    if (!MakeCommand(attempt->node, "", argv)) {
        LogToFile(kCommandErrorText);
        Fail(attempt, kNotifyFailed, kCommandErrorText);
        return;
    }
    platform::OpenVpnStart start;
    start.node = attempt->node;
    start.port = std::atoi(kRemotePort);
    start.protocol = transport_ == 0 ? "tcp" : "udp";
    start.user = attempt->user;
    start.password = attempt->password;
    start.record_path = ProcessRecordPath();
    start.program = options_.openvpn_program;
    start.ca_file = options_.program_folder + "/bin/cert0901.crt";
    start.credentials_folder = RuntimeFolder();
    std::fill(attempt->password.begin(), attempt->password.end(), '\0');
    const auto started = platform::StartOpenVpn(start, output.write_fd(), nullptr);
    std::fill(start.password.begin(), start.password.end(), '\0');
    if (started) attempt->credentials_file = started->credentials_file;
    // Only the program holds the write end now: its end is the output's end.
    output.CloseWriteEnd();
    if (!started) {
        LogToFile(kStartErrorText);
        Fail(attempt, kNotifyFailed, kStartErrorText);
        return;
    }
    if (attempt->IsSilenced()) {
        // Aborted while the program was being started.
        attempt->ForgetCredentials();
        EndOpenVpn();
        return;
    }
    WaitForTunnel(attempt, output);
    attempt->ForgetCredentials();
}

void ProtocolOpen::WaitForTunnel(const std::shared_ptr<Attempt>& attempt,
                                 platform::ProgramOutput& output) {
    using Read = platform::ProgramOutput::Read;
    const auto start = std::chrono::steady_clock::now();
    const std::string completion = kCompletionLine;
    std::string accumulated;
    for (;;) {
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const auto left = options_.up_limit - passed;
        if (left.count() <= 0) {
            Fail(attempt, kNotifyNodeRefused, nullptr);
            return;
        }
        const std::size_t had = accumulated.size();
        const Read read =
            output.ReadSome(accumulated, kReadSize, &attempt->wake, static_cast<int>(left.count()));
        if (read == Read::kWoken || attempt->IsSilenced()) return;
        if (read == Read::kTimedOut) continue;  // the limit is checked at the top
        if (read == Read::kEnded) {
            // The program ended (or its output broke) before the tunnel came
            // up: a wrong account, an unreachable node.
            LogToFile(kEndedEarlyText);
            Fail(attempt, kNotifyNodeRefused, nullptr);
            return;
        }
        const std::size_t n = accumulated.size() - had;
        char head[32];
        std::snprintf(head, sizeof(head), "   size %d\n", static_cast<int>(n));
        platform::ConsoleWrite("pipe :" + accumulated.substr(had) + head);
        if (accumulated.find(completion) == std::string::npos) {
            if (accumulated.size() > kOutputKept) {
                accumulated.erase(0, accumulated.size() - completion.size());
            }
            continue;
        }
        attempt->ForgetCredentials();
        bool routed = false;
        if (options_.setup_routes) {
            routed = options_.setup_routes(attempt->node);
        } else {
            const GameArea area = CurrentGameArea();
            routed =
                SetupGameRoutes(RouteTarget{options_.program_folder, area.game_id, area.area_id},
                                attempt->node, kAdapterName);
        }
        if (attempt->IsSilenced()) return;
        if (!routed) {
            Fail(attempt, kNotifyFailed, kRouteFailedText);
            return;
        }
        attempt->Report(kNotifyConnected, nullptr);
        WatchConnected(attempt, output);
        return;
    }
}

void ProtocolOpen::WatchConnected(const std::shared_ptr<Attempt>& attempt,
                                  platform::ProgramOutput& output) {
    using Read = platform::ProgramOutput::Read;
    // What the program says from now on is not kept: only its end counts.
    std::string ignored;
    for (;;) {
        ignored.clear();
        const Read read = output.ReadSome(ignored, kReadSize, &attempt->wake, -1);
        if (read == Read::kWoken || attempt->IsSilenced()) return;
        if (read == Read::kEnded) break;
    }
    // The program's end is the tunnel's end: device and routes go with it,
    // and the engine hears of a dropped tunnel instead of ticking at a dead
    // device.
    if (attempt->IsSilenced()) return;
    LogToFile(kDroppedText);
    EndOpenVpn();
    adapter_->Remove();
    attempt->Report(kNotifyEnded, nullptr);
}

void ProtocolOpen::EndOpenVpn() { platform::StopOpenVpn(ProcessRecordPath()); }

void ProtocolOpen::Silence() {
    std::lock_guard lock(mutex_);
    if (attempt_) attempt_->Silence();
}

bool ProtocolOpen::Disconnect() {
    Silence();
    EndOpenVpn();
    adapter_->Remove();
    Notifier notifier;
    {
        std::lock_guard lock(mutex_);
        notifier = notifier_;
    }
    if (notifier) notifier(kNotifyEnded, nullptr);
    return true;
}

void ProtocolOpen::Abort() {
    Silence();
    EndOpenVpn();
    adapter_->Remove();
    // Credentials files a crashed run may have left behind.
    platform::RemoveFilesWithPrefix(RuntimeFolder(), kCredentialsPrefix);
}

int ProtocolOpen::GetTunnelIfIndex() {
    if (options_.tunnel_if_index) return options_.tunnel_if_index();
    std::string ip;
    uint32_t if_index = 0;
    if (!FindAdapter(kAdapterName, ip, if_index)) return -1;
    return static_cast<int>(if_index);
}

void ProtocolOpen::TickLatency() {
    // The node may still answer while the tunnel to it is gone: a tunnel
    // program that ended makes the tick count as unanswered.
    if (platform::IsOpenVpnRunning(ProcessRecordPath())) {
        latency_.Tick();
    } else {
        latency_.TickUnanswered();
    }
}

void ProtocolOpen::TickTraffic() { traffic_.Tick(GetTunnelIfIndex()); }

}  // namespace orvane
