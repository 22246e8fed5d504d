/*
 * Starts OpenVPN either through the privileged helper or as a child of this process, and stops it
 * and reports whether it runs. StartOpenVpn asks ProcessNetdClient for a helper and uses it when
 * there is one. The in-process path writes a credentials file and a process record instead.
 * Helper-started programs are tracked in the HelperPrograms singleton, keyed by record path. A
 * detached pump thread turns the helper's "openvpn" events into writes on, or the closing of, each
 * program's output descriptor. Stop and running checks look at that table first and fall back to
 * the process record.
 */
#include "platform/openvpn_command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/process_record.h"

namespace orvane::platform {
namespace {

// Passed to NetdClient::PumpEvents as the wait per round, so the pump thread wakes at least this
// often to see whether any program still has an open output.
constexpr int kPumpWaitMs = 200;
// Events for a program not registered yet (its answer is still on its way
// to the starter) are kept, up to this many.
constexpr std::size_t kMaxPending = 256;

// Writes without letting a reader that went away raise SIGPIPE for the
// whole process; a full pipe drops the text rather than stall the relay.
void WriteQuietly(int fd, const std::string& text) {
    // Blocks SIGPIPE only for this thread, so an EPIPE comes back as an error code instead of a
    // signal.
    sigset_t pipe_signal;
    sigset_t old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    ssize_t wrote;
    do {
        wrote = write(fd, text.data(), text.size());
    } while (wrote < 0 && errno == EINTR);
    // The blocked SIGPIPE is still pending after EPIPE; taking it here with a zero timeout keeps
    // it from being delivered when the old mask is restored.
    if (wrote < 0 && errno == EPIPE) {
        const timespec none{};
        sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The programs this process had the helper start, and the thread that
// relays their output while any runs.
class HelperPrograms {
  public:
    // One entry per record path: the helper's handle and this process's copy of the output
    // descriptor the events are relayed to.
    struct Program {
        uint32_t handle = 0;
        int output_fd = -1;  // closed once the program ended
    };

    static HelperPrograms& Instance() {
        // Never destroyed: the relay thread may outlive static destruction.
        static auto* instance = new HelperPrograms();
        return *instance;
    }

    // Only one client is attached at a time; attaching the same client again is a no-op, so the
    // sink is not installed twice.
    void Attach(NetdClient& helper) {
        {
            std::lock_guard lock(mutex_);
            if (attached_ == &helper) return;
            attached_ = &helper;
        }
        // Not under our lock: the sink is called with the client's lock held
        // and then takes ours.
        helper.SetEventSink("openvpn", [this](const Json::Value& event) { Deliver(event); });
    }

    // A second start under the same record path replaces the entry, closing the previous output
    // first.
    void Add(const std::string& record_path, uint32_t handle, int output_fd) {
        std::lock_guard lock(mutex_);
        auto& program = programs_[record_path];
        CloseOutput(program);
        program.handle = handle;
        program.output_fd = output_fd;
        // Events that came in before this handle was known are replayed once. Those still matching
        // no program are dropped, not kept for a later Add.
        std::vector<Json::Value> pending;
        pending.swap(pending_);
        for (const Json::Value& event : pending) Apply(event);
        // pumping_ is set and cleared under mutex_, so at most one pump thread runs. A thread is
        // started only when some client has been attached.
        if (!pumping_ && attached_) {
            pumping_ = true;
            std::thread([this, helper = attached_] { Pump(*helper); }).detach();
        }
    }

    // The program's handle, forgotten; 0 when none is known by that path.
    uint32_t Remove(const std::string& record_path) {
        std::lock_guard lock(mutex_);
        auto found = programs_.find(record_path);
        if (found == programs_.end()) return 0;
        const uint32_t handle = found->second.handle;
        CloseOutput(found->second);
        programs_.erase(found);
        return handle;
    }

    // nullopt means the path was never started through the helper, so the caller falls back to the
    // process record. false means a known program whose output was closed by an "ended" event or a
    // lost helper.
    std::optional<bool> Running(const std::string& record_path) {
        std::lock_guard lock(mutex_);
        auto found = programs_.find(record_path);
        if (found == programs_.end()) return std::nullopt;
        return found->second.output_fd >= 0;
    }

  private:
    // Events arrive on the client's thread with its lock held. Unmatched ones wait in pending_ up
    // to kMaxPending, and further ones are dropped.
    void Deliver(const Json::Value& event) {
        std::lock_guard lock(mutex_);
        if (!Apply(event) && pending_.size() < kMaxPending) pending_.push_back(event);
    }

    // False when the event is for no program known here.
    bool Apply(const Json::Value& event) {
        // Events not meant for this table return true, so they are never queued as pending.
        if (event["event"] != "openvpn" || !event["handle"].isUInt()) return true;
        const uint32_t handle = event["handle"].asUInt();
        for (auto& [path, program] : programs_) {
            if (program.handle != handle) continue;
            if (event["kind"] == "output" && event["text"].isString()) {
                if (program.output_fd >= 0)
                    WriteQuietly(program.output_fd, event["text"].asString());
            } else if (event["kind"] == "ended") {
                // The reader sees the end of the output, as from the program.
                CloseOutput(program);
            }
            return true;
        }
        return false;
    }

    // Keeps pumping while any program has an open output. When the last one closes, the thread
    // clears pumping_ under the lock and exits, so the next Add starts a fresh one.
    void Pump(NetdClient& helper) {
        for (;;) {
            const bool alive = helper.PumpEvents(kPumpWaitMs);
            std::lock_guard lock(mutex_);
            if (!alive) {
                // The helper went, and ended our programs with the connection.
                for (auto& [path, program] : programs_) CloseOutput(program);
            }
            // After a lost helper every output was closed just above, so this is false and the
            // thread exits.
            const bool any = std::any_of(programs_.begin(), programs_.end(), [](const auto& item) {
                return item.second.output_fd >= 0;
            });
            if (!any) {
                pumping_ = false;
                return;
            }
        }
    }

    static void CloseOutput(Program& program) {
        if (program.output_fd >= 0) close(program.output_fd);
        program.output_fd = -1;
    }

    std::mutex mutex_;
    NetdClient* attached_ = nullptr;
    std::map<std::string, Program> programs_;
    std::vector<Json::Value> pending_;
    bool pumping_ = false;
};

// The first MakeOpenVpnCommand call passes an empty credentials path only to check the protocol,
// so no credentials file is written for a request that would be refused.
std::optional<OpenVpnStarted> StartInProcess(const OpenVpnStart& start, int output_fd, int* error) {
    std::vector<std::string> argv;
    if (!MakeOpenVpnCommand(start.program, start.node, start.port, start.protocol, start.ca_file,
                            "", argv)) {
        *error = EINVAL;
        return std::nullopt;
    }
    OpenVpnStarted started;
    started.credentials_file =
        WriteOpenVpnCredentials(start.credentials_folder, start.user, start.password);
    if (started.credentials_file.empty()) {
        *error = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    // Rebuilt with the real file. The protocol already passed, so this cannot fail.
    MakeOpenVpnCommand(start.program, start.node, start.port, start.protocol, start.ca_file,
                       started.credentials_file, argv);
    StartOptions options;
    options.output_fd = output_fd;
    const auto pid = StartProgram(argv, options);
    if (!pid) {
        *error = errno != 0 ? errno : ENOENT;
        unlink(started.credentials_file.c_str());
        return std::nullopt;
    }
    // The record lets StopOpenVpn and IsOpenVpnRunning find the child, including after this
    // process restarts.
    WriteProcessRecord(start.record_path, *pid);
    return started;
}

// Success needs an answer with code 0 and a nonzero unsigned handle. For example,
// {"code":0,"result":{"handle":7}} registers handle 7, while code 0 without a handle gives EIO.
std::optional<OpenVpnStarted> StartThroughHelper(NetdClient& helper, const OpenVpnStart& start,
                                                 int output_fd, int* error) {
    // Our own copy: the caller closes its one as it would after a start.
    const int relay_fd = fcntl(output_fd, F_DUPFD_CLOEXEC, 0);
    if (relay_fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    // Non-blocking, so WriteQuietly on a full pipe drops text instead of stalling the pump thread
    // while it holds mutex_.
    fcntl(relay_fd, F_SETFL, fcntl(relay_fd, F_GETFL) | O_NONBLOCK);
    HelperPrograms& programs = HelperPrograms::Instance();
    programs.Attach(helper);
    Json::Value args(Json::objectValue);
    args["node"] = start.node;
    args["port"] = start.port;
    args["protocol"] = start.protocol;
    args["user"] = start.user;
    args["password"] = start.password;
    const auto answer = helper.Call("openvpn.start", args);
    // With no answer, the client's own error code is used, or EIO when it has none. With an answer
    // whose "code" is not an int, EIO is used.
    const int code = !answer ? (helper.error_code() ? helper.error_code() : EIO)
                             : ((*answer)["code"].isInt() ? (*answer)["code"].asInt() : EIO);
    const Json::Value handle = answer ? (*answer)["result"]["handle"] : Json::Value();
    if (code != 0 || !handle.isUInt() || handle.asUInt() == 0) {
        close(relay_fd);
        *error = code != 0 ? code : EIO;
        return std::nullopt;
    }
    // A record of an earlier in-process run is no longer ours to go by.
    unlink(start.record_path.c_str());
    // Registering here may also start the pump thread and replays any events for this handle that
    // arrived before the answer.
    programs.Add(start.record_path, handle.asUInt(), relay_fd);
    OpenVpnStarted started;
    started.helper_handle = handle.asUInt();
    return started;
}

}  // namespace

bool MakeOpenVpnCommand(const std::string& program, const std::string& node, int port,
                        const std::string& protocol, const std::string& ca_file,
                        const std::string& credentials_file, std::vector<std::string>& argv) {
    // Any protocol but "tcp" or "udp" returns false and leaves argv untouched.
    if (protocol != "tcp" && protocol != "udp") return false;
    argv = {program, "--remote", node, std::to_string(port), "--ca", ca_file, "--client", "--dev",
            kOpenVpnDevice, "--dev-type", "tun", "--resolv-retry", "infinite", "--nobind",
            "--persist-key", "--persist-tun", "--remote-cert-tls", "server", "--comp-lzo", "--verb",
            "3", "--proto", protocol, "--auth-user-pass", credentials_file,
            // Only the route manager adds routes.
            "--route-noexec"};
    return true;
}

// Checks run in order and the first failing one's text is returned; nullptr means every field
// passed.
const char* OpenVpnFieldRefusal(const std::string& node, uint64_t port, const std::string& protocol,
                                const std::string& user, const std::string& password) {
    if (!ParseNetdAddress(node)) return "node is not an IPv4 address";
    if (port < 1 || port > 65535) return "port out of range";
    if (protocol != "tcp" && protocol != "udp") return "protocol is neither tcp nor udp";
    if (!NetdAccountText(user)) return "user empty, too long or with a control character";
    if (!NetdAccountText(password)) return "password empty, too long or with a control character";
    return nullptr;
}

std::string WriteOpenVpnCredentials(const std::string& folder, const std::string& user,
                                    const std::string& password) {
    // mkostemp replaces the trailing XXXXXX in place, which gives a unique name in the folder.
    // O_CLOEXEC keeps the descriptor out of started programs.
    std::string path = folder + "/" + kOpenVpnCredentialsPrefix + "XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return {};
    std::string text = user + "\n" + password + "\n";
    const bool ok = fchmod(fd, 0600) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // errno is saved before close can change it. When fchmod and write succeeded but close failed,
    // EIO is reported instead.
    const int saved = errno;
    std::fill(text.begin(), text.end(), '\0');
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        errno = ok ? EIO : saved;
        return {};
    }
    return path;
}

// Helper availability decides the path. A helper that exists but is unusable (unavailable nonzero)
// is an error, not a reason to run in-process.
std::optional<OpenVpnStarted> StartOpenVpn(const OpenVpnStart& start, int output_fd, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    int unavailable = 0;
    NetdClient* helper = ProcessNetdClient(&unavailable);
    if (helper) return StartThroughHelper(*helper, start, output_fd, error);
    if (unavailable != 0) {
        *error = unavailable;
        return std::nullopt;
    }
    return StartInProcess(start, output_fd, error);
}

// Both ways are tried. The result is true when either the helper answered ok or a recorded process
// was ended. The helper entry is forgotten even when no client is available to send openvpn.stop.
bool StopOpenVpn(const std::string& record_path) {
    const uint32_t handle = HelperPrograms::Instance().Remove(record_path);
    bool ended = false;
    if (handle != 0) {
        if (NetdClient* helper = ProcessNetdClient()) {
            Json::Value args(Json::objectValue);
            args["handle"] = handle;
            const auto answer = helper->Call("openvpn.stop", args);
            ended = answer && (*answer)["ok"].asBool();
        }
    }
    // A program this process (or a crashed run of it) started itself.
    return EndRecordedProcess(record_path) || ended;
}

// Helper-tracked programs are answered from the table alone. Others are running when a readable
// record names a running process.
bool IsOpenVpnRunning(const std::string& record_path) {
    if (const auto through_helper = HelperPrograms::Instance().Running(record_path)) {
        return *through_helper;
    }
    const auto record = ReadProcessRecord(record_path);
    return record && IsRecordedProcessRunning(*record);
}

}  // namespace orvane::platform
