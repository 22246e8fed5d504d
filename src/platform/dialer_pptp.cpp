#include "platform/dialer_pptp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"

namespace orvane::platform {

namespace {

// pppd's limits for a name and a secret (MAXNAMELEN, MAXSECRETLEN).
constexpr std::size_t kPppdWordLimit = 256;
constexpr std::size_t kInterfaceNameLimit = 15;
constexpr unsigned kPppMajor = 108;
// pppd ends the link politely on SIGTERM (LCP terminate, a few seconds at
// most); after that it is killed.
constexpr int kHangUpGraceMs = 5000;
// Dead-peer detection: an echo every 10 s, down after 3 unanswered.
constexpr const char* kEchoInterval = "10";
constexpr const char* kEchoFailures = "3";
// The record of the pppd we run; one connection at a time.
constexpr const char* kRecordFile = "pptp-pppd.record";

// DataEncryption values of an entry.
constexpr long kEncryptionNone = 0;
constexpr long kEncryptionRequire = 8;
constexpr long kEncryptionOptional = 512;
// ExcludedProtocols bit of IPv6.
constexpr long kExcludedIpv6 = 8;

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An interface name pppd's ifname takes and nothing reads as more.
bool IsSafeInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > kInterfaceNameLimit) return false;
    for (const char c : name) {
        if (!IsAsciiAlnum(c) && c != '_' && c != '-') return false;
    }
    return name[0] != '-';
}

// The path as one word of a shell command line (pppd runs the pty command
// through /bin/sh).
std::string ShellWord(const std::string& path) {
    bool plain = !path.empty();
    for (const char c : path) {
        if (!IsAsciiAlnum(c) && std::strchr("/._+-", c) == nullptr) plain = false;
    }
    if (plain) return path;
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool ProcDevicesListPpp() {
    std::ifstream in("/proc/devices");
    std::string line;
    bool character = false;
    while (std::getline(in, line)) {
        if (line.rfind("Character devices", 0) == 0) {
            character = true;
            continue;
        }
        if (line.rfind("Block devices", 0) == 0) character = false;
        if (!character) continue;
        std::istringstream words(line);
        unsigned major = 0;
        std::string name;
        if (words >> major >> name && major == kPppMajor && name == "ppp") return true;
    }
    return false;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

bool IsSafeNodeAddress(const std::string& node) {
    if (node.empty() || node.size() > 253) return false;
    bool digits_and_dots = true;
    for (const char c : node) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '.') return false;
        if (!(c >= '0' && c <= '9') && c != '.') digits_and_dots = false;
    }
    if (digits_and_dots) {
        in_addr address{};
        return inet_pton(AF_INET, node.c_str(), &address) == 1;
    }
    // A host name: labels of 1..63 characters, none starting or ending with
    // '-' (so nothing can pass for an option of pptp either).
    std::size_t start = 0;
    while (start <= node.size()) {
        std::size_t end = node.find('.', start);
        if (end == std::string::npos) end = node.size();
        const std::size_t length = end - start;
        if (length == 0 || length > 63) return false;
        if (node[start] == '-' || node[end - 1] == '-') return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> QuotePppdWord(const std::string& value) {
    if (value.size() >= kPppdWordLimit) return std::nullopt;
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

uint32_t BuildPppdCommand(const PhonebookEntry& entry, const RasDialParams& params,
                          const PptpPaths& paths, const std::string& secret_path,
                          PppdCommand* command) {
    if (!IsSafeNodeAddress(params.phone_number) || !IsSafeInterfaceName(entry.name)) {
        return kRasErrorUnrecognizedResponse;
    }
    const auto user = QuotePppdWord(params.user);
    const auto password = QuotePppdWord(params.password);
    if (!user || !password) return kRasErrorAuthenticationFailure;

    std::vector<std::string> argv = {
        paths.pppd,
        "pty",
        ShellWord(paths.pptp) + " " + params.phone_number + " --nolaunchpppd",
        // The account, from the private file.
        "file",
        secret_path,
        "ifname",
        entry.name,
        "noauth",
        "nodetach",
        "maxfail",
        "1",
        // The tunnel is never the default route; the route manager's routes
        // alone send traffic into it. No DNS from the peer either.
        "nodefaultroute",
        "noipdefault",
        // MS-CHAPv2 only.
        "refuse-pap",
        "refuse-chap",
        "refuse-mschap",
        "refuse-eap",
        "nobsdcomp",
        "nodeflate",
        "lcp-echo-interval",
        kEchoInterval,
        "lcp-echo-failure",
        kEchoFailures,
    };
    // Without the key the entry asks for encryption, as a VPN entry does by
    // default; any value other than none or optional requires it.
    const long encryption = entry.GetNumber("DataEncryption", kEncryptionRequire);
    if (encryption == kEncryptionNone) {
        argv.emplace_back("nomppe");
    } else if (encryption != kEncryptionOptional) {
        argv.emplace_back("require-mppe-128");
    }
    if (entry.GetNumber("IpHeaderCompression", 1) == 0) argv.emplace_back("novj");
    if ((entry.GetNumber("ExcludedProtocols", 0) & kExcludedIpv6) != 0) {
        argv.emplace_back("noipv6");
    }

    command->argv = std::move(argv);
    command->secret_text =
        "name " + *user + "\n" + "user " + *user + "\n" + "password " + *password + "\n";
    return kRasOk;
}

PppdLine ParsePppdLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) {
        line.pop_back();
    }
    if (StartsWith(line, "Using interface ")) {
        return {PppdEvent::kInterface, line.substr(std::strlen("Using interface "))};
    }
    if (StartsWith(line, "Connect: ")) return {PppdEvent::kDeviceConnected, {}};
    if (Contains(line, "authentication succeeded")) return {PppdEvent::kAuthenticated, {}};
    if (Contains(line, "authentication failed") || Contains(line, "Authentication failed")) {
        return {PppdEvent::kAuthFailed, {}};
    }
    for (const char* prefix : {"local  IP address ", "local IP address "}) {
        if (StartsWith(line, prefix)) {
            return {PppdEvent::kLocalAddress, line.substr(std::strlen(prefix))};
        }
    }
    if (Contains(line, "/dev/ppp") || Contains(line, "kernel support for PPP")) {
        return {PppdEvent::kNoKernelPpp, {}};
    }
    for (const char* text : {"Connection refused", "No route to host", "Network is unreachable",
                             "Connection timed out", "timeout sending Config-Requests",
                             "Could not open control connection", "Name or service not known"}) {
        if (Contains(line, text)) return {PppdEvent::kNoAnswer, {}};
    }
    return {};
}

bool KernelHasPpp(const std::string& device) {
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && ProcDevicesListPpp()) {
        // The kernel has PPP but the node was never made (pppd would ask the
        // user to run mknod).
        if (mknod(device.c_str(), S_IFCHR | 0600, makedev(kPppMajor, 0)) == 0) {
            fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        }
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

// --- the backend ---------------------------------------------------------------

struct PptpDialBackend::Connection {
    RasConnection handle = 0;
    RasDialCallback callback;
    std::string entry;
    pid_t pid = 0;
    ProcessRecord record;
    int output = -1;  // read end of pppd's standard output and error
    int pidfd = -1;   // readable once pppd has ended; -1 when not offered
    std::string secret_path;
    std::string record_path;
    std::thread watcher;

    ~Connection() {
        if (output >= 0) close(output);
        if (pidfd >= 0) close(pidfd);
    }

    // Guarded by State::mutex.
    uint32_t state = 0;
    bool connected = false;
    bool ended = false;
    bool hanging_up = false;
    std::vector<RasDisconnectCallback> on_disconnect;
};

struct PptpDialBackend::State {
    PptpPaths paths;
    std::optional<DialerSettings> settings;
    // One dial or hang-up at a time.
    std::mutex dial_mutex;
    // Guards current and the connections' flags; never held during a call
    // back.
    std::mutex mutex;
    std::shared_ptr<Connection> current;

    // Watcher thread: passes a state on (unless we are hanging up).
    void Report(Connection& connection, uint32_t state, uint32_t error) {
        {
            std::lock_guard lock(mutex);
            if (connection.hanging_up) return;
            if (error == kRasOk) connection.state = state;
            if (state == kRasConnected && error == kRasOk) connection.connected = true;
        }
        if (connection.callback) connection.callback(connection.handle, state, error);
    }

    // Watcher thread: reads pppd's output until pppd ends, then cleans up
    // after it and tells whoever waits.
    void Watch(const std::shared_ptr<Connection>& connection);

    // Ends the connection's pppd and waits for the watcher; nothing of the
    // connection is left afterwards. Called with dial_mutex held.
    void Stop(const std::shared_ptr<Connection>& connection);
};

void PptpDialBackend::State::Watch(const std::shared_ptr<Connection>& shared) {
    Connection& connection = *shared;
    Report(connection, 2, kRasOk);  // connecting the device

    uint32_t failure = kRasOk;
    bool secret_removed = false;
    std::string pending;
    const auto handle_line = [&](const std::string& line) {
        const PppdLine parsed = ParsePppdLine(line);
        switch (parsed.event) {
            case PppdEvent::kNone:
                break;
            case PppdEvent::kInterface:
                SetInterfaceAlias(parsed.detail, connection.entry);
                break;
            case PppdEvent::kDeviceConnected:
                Report(connection, 3, kRasOk);  // device connected
                Report(connection, 5, kRasOk);  // authenticating
                break;
            case PppdEvent::kAuthenticated:
                Report(connection, 14, kRasOk);  // authenticated
                break;
            case PppdEvent::kAuthFailed:
                failure = kRasErrorAuthenticationFailure;
                break;
            case PppdEvent::kNoKernelPpp:
                failure = kRasErrorNoKernelPpp;
                break;
            case PppdEvent::kNoAnswer:
                if (failure == kRasOk) failure = kRasErrorNoAnswer;
                break;
            case PppdEvent::kLocalAddress:
                Report(connection, kRasConnected, kRasOk);
                break;
        }
    };
    const auto take_output = [&](const char* data, std::size_t size) {
        // pppd has read its options by the time it says anything.
        if (!secret_removed) secret_removed = RemoveFile(connection.secret_path);
        pending.append(data, size);
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            handle_line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    };

    char buffer[4096];
    pollfd fds[2] = {{connection.output, POLLIN, 0}, {connection.pidfd, POLLIN, 0}};
    for (;;) {
        // Without a pid descriptor the process is looked at every 200 ms.
        fds[0].revents = fds[1].revents = 0;
        const int ready = poll(fds, 2, connection.pidfd >= 0 ? -1 : 200);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(fds[0].fd, buffer, sizeof(buffer));
            if (n > 0) {
                take_output(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[0].fd = -1;  // pppd and its helper closed their output
            }
        }
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) break;
        if (connection.pidfd < 0 && !IsRecordedProcessRunning(connection.record)) break;
    }
    // What pppd said last; its helper may still hold the pipe, so only what
    // is there now.
    if (fds[0].fd >= 0) {
        fcntl(connection.output, F_SETFL, fcntl(connection.output, F_GETFL) | O_NONBLOCK);
        ssize_t n;
        while ((n = read(connection.output, buffer, sizeof(buffer))) > 0) {
            take_output(buffer, static_cast<std::size_t>(n));
        }
    }
    if (!pending.empty()) handle_line(pending);

    RemoveFile(connection.secret_path);
    RemoveFile(connection.record_path);

    bool was_connected;
    bool hanging_up;
    uint32_t last_state;
    std::vector<RasDisconnectCallback> waiting;
    {
        std::lock_guard lock(mutex);
        connection.ended = true;
        was_connected = connection.connected;
        hanging_up = connection.hanging_up;
        last_state = connection.state;
        waiting.swap(connection.on_disconnect);
    }
    if (!hanging_up && connection.callback) {
        if (was_connected) {
            connection.callback(connection.handle, kRasDisconnected, kRasOk);
        } else {
            connection.callback(connection.handle, last_state,
                                failure != kRasOk ? failure : kRasErrorUnrecognizedResponse);
        }
    }
    for (const RasDisconnectCallback& callback : waiting) {
        if (callback) callback();
    }
}

void PptpDialBackend::State::Stop(const std::shared_ptr<Connection>& connection) {
    if (!connection) return;
    bool ended;
    {
        std::lock_guard lock(mutex);
        connection->hanging_up = true;
        ended = connection->ended;
    }
    if (!ended) {
        // Only the pppd we started: the record made at the dial checks pid,
        // start time and program before anything is signalled (and is gone
        // once pppd has ended).
        if (!EndRecordedProcess(connection->record_path, kHangUpGraceMs)) {
            // Ended already, or no record could be written: the pid
            // descriptor names our pppd and nothing else.
#ifdef SYS_pidfd_send_signal
            if (connection->pidfd >= 0) {
                syscall(SYS_pidfd_send_signal, connection->pidfd, SIGTERM, nullptr, 0);
            }
#endif
        }
    }
    if (connection->watcher.joinable()) {
        if (connection->watcher.get_id() == std::this_thread::get_id()) {
            connection->watcher.detach();
        } else {
            connection->watcher.join();
        }
    }
    RemoveFile(connection->secret_path);
    std::lock_guard lock(mutex);
    if (current == connection) current.reset();
}

PptpDialBackend::PptpDialBackend(PptpPaths paths) : state_(std::make_shared<State>()) {
    state_->paths = std::move(paths);
}

PptpDialBackend::~PptpDialBackend() {
    std::lock_guard dial(state_->dial_mutex);
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        connection = state_->current;
    }
    state_->Stop(connection);
}

uint32_t PptpDialBackend::Dial(const PhonebookEntry& entry, const RasDialParams& params,
                               RasConnection handle, RasDialCallback callback) {
    std::lock_guard dial(state_->dial_mutex);
    {
        std::shared_ptr<Connection> earlier;
        {
            std::lock_guard lock(state_->mutex);
            earlier = state_->current;
        }
        state_->Stop(earlier);
    }
    const PptpPaths& paths = state_->paths;
    if (!IsExecutableFile(paths.pppd) || !IsExecutableFile(paths.pptp)) return kRasErrorPppMissing;
    if (!KernelHasPpp(paths.ppp_device)) return kRasErrorNoKernelPpp;

    std::string folder =
        state_->settings ? state_->settings->runtime_folder : GetDialerSettings().runtime_folder;
    if (folder.empty()) folder = RuntimeFolder();
    if (folder.empty()) return kRasErrorPortNotAvailable;
    const std::string record_path = JoinPath(folder, kRecordFile);
    // A pppd a crashed run of ours left behind.
    EndRecordedProcess(record_path, kHangUpGraceMs);

    auto connection = std::make_shared<Connection>();
    connection->handle = handle;
    connection->callback = std::move(callback);
    connection->entry = entry.name;
    connection->record_path = record_path;
    connection->secret_path = JoinPath(folder, "pptp-" + std::to_string(handle) + ".options");

    PppdCommand command;
    const uint32_t built =
        BuildPppdCommand(entry, params, paths, connection->secret_path, &command);
    if (built != kRasOk) return built;
    if (!WriteFileAtomic(connection->secret_path, command.secret_text, 0600)) {
        return kRasErrorPortNotAvailable;
    }

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        RemoveFile(connection->secret_path);
        return kRasErrorPortNotAvailable;
    }
    StartOptions options;
    options.output_fd = pipe_fds[1];
    const std::optional<pid_t> pid = StartProgram(command.argv, options);
    close(pipe_fds[1]);
    if (!pid) {
        close(pipe_fds[0]);
        RemoveFile(connection->secret_path);
        return kRasErrorPppMissing;
    }
    connection->pid = *pid;
    connection->output = pipe_fds[0];
    connection->pidfd = OpenPidFd(*pid);
    WriteProcessRecord(record_path, *pid);
    if (auto described = DescribeProcess(*pid)) {
        connection->record = *described;
    } else {
        connection->record.pid = *pid;
    }

    try {
        connection->watcher =
            std::thread([state = state_, connection] { state->Watch(connection); });
    } catch (const std::system_error&) {
        EndRecordedProcess(record_path, kHangUpGraceMs);
        RemoveFile(connection->secret_path);
        return kRasErrorPortNotAvailable;
    }
    std::lock_guard lock(state_->mutex);
    state_->current = connection;
    return kRasOk;
}

uint32_t PptpDialBackend::HangUp(RasConnection handle) {
    std::lock_guard dial(state_->dial_mutex);
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->current || state_->current->handle != handle) return kRasErrorInvalidHandle;
        connection = state_->current;
    }
    state_->Stop(connection);
    return kRasOk;
}

uint32_t PptpDialBackend::GetConnectStatus(RasConnection handle, uint32_t* state) {
    std::lock_guard lock(state_->mutex);
    const auto& connection = state_->current;
    if (!connection || connection->handle != handle || connection->ended) {
        return kRasErrorInvalidHandle;
    }
    if (state) *state = connection->state;
    return kRasOk;
}

uint32_t PptpDialBackend::NotifyOnDisconnect(RasConnection handle, RasDisconnectCallback callback) {
    {
        std::lock_guard lock(state_->mutex);
        const auto& connection = state_->current;
        if (!connection || connection->handle != handle) return kRasErrorInvalidHandle;
        if (!connection->ended) {
            connection->on_disconnect.push_back(std::move(callback));
            return kRasOk;
        }
    }
    // Gone already.
    if (callback) callback();
    return kRasOk;
}

RasConnection PptpDialBackend::ActiveConnection() {
    std::lock_guard lock(state_->mutex);
    const auto& connection = state_->current;
    return connection && !connection->ended ? connection->handle : 0;
}

void PptpDialBackend::UseSettings(DialerSettings settings) {
    std::lock_guard dial(state_->dial_mutex);
    state_->settings = std::move(settings);
}

pid_t PptpDialBackend::DaemonPid() {
    std::lock_guard lock(state_->mutex);
    const auto& connection = state_->current;
    return connection && !connection->ended ? connection->pid : 0;
}

}  // namespace orvane::platform
