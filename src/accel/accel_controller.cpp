/*
 * Runs one acceleration at a time. Start claims the idle state and hands the work to a worker
 * thread, which waits for the worker before it, picks a node, asks the service whether the account
 * may accelerate and, unless a forced stop cancelled the run, starts the current protocol's
 * tunnel. Protocols report each outcome through Notify, which blacklists failed nodes, hangs up,
 * uploads failure reports and driver routes, moves the state and posts the result event. While
 * connected, a watch thread ticks the protocol's latency and traffic every watch period, and Stop
 * and StopForShutdown cancel the run and tear the tunnel down.
 */
#include "accel/accel_controller.h"

#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "catalog/game_catalog.h"
#include "core/event.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/remote_access.h"
#include "platform/text.h"
#include "service/service_call.h"
#include "service/service_request.h"

namespace orvane {

namespace {

// Mode values double as indexes into protocols_, so each protocol sits in the slot of its own
// type.
constexpr int kModeIke = static_cast<int>(AccelMode::kIkev2);
constexpr int kModePptp = static_cast<int>(AccelMode::kPptp);
constexpr int kModeOpen = static_cast<int>(AccelMode::kOpenVpn);
constexpr int kModeDriver = static_cast<int>(AccelMode::kDriver);

constexpr const char* kNoNodeText = "Failure to acquire accelerated node！";
constexpr const char* kAccountLogText = "User authentication failed！";
constexpr const char* kAccountFailedText = "User account validation failed！";

// Results with no case of their own, such as kNotifyNodeRefused or kNotifyFailedSilent, map to
// kProxyFailed.
int SubCodeOf(int result) {
    switch (result) {
        case kNotifyConnecting:
            return kProxyConnecting;
        case kNotifyConnected:
            return kProxyConnected;
        case kNotifyEnded:
        case kNotifyHangUpFailed:
            return kProxyStopped;
        default:
            return kProxyFailed;
    }
}

}  // namespace

GameArea CurrentGameArea() {
    const GameCatalog& catalog = GameCatalog::Instance();
    return GameArea{catalog.GetCurrentGameId(), catalog.GetCurrentAreaId()};
}

// The traffic event carries the array [sent, received], and ReadTraffic reads it back by those two
// positions.
void PostTraffic(int64_t sent, int64_t received) {
    auto event = std::make_unique<Event_Zq>(EventId::kTraffic, 0);
    event->data = Json::Value(Json::arrayValue);
    event->data.append(static_cast<Json::Int64>(sent));
    event->data.append(static_cast<Json::Int64>(received));
    PostEvent(std::move(event));
}

void ReadTraffic(const Event_Zq& event, int64_t& sent, int64_t& received) {
    auto read = [&](Json::ArrayIndex i) -> int64_t {
        // A non-array, short array or non-integer element reads as 0, and negatives clamp to 0:
        // [-5, 7] gives sent 0, received 7.
        if (!event.data.isArray() || event.data.size() <= i || !event.data[i].isInt64()) return 0;
        return std::max<int64_t>(0, event.data[i].asInt64());
    };
    sent = read(0);
    received = read(1);
}

AccelController::AccelController(NodeStore& nodes) : nodes_(nodes) {}

// The run is cancelled before the worker is joined, so a worker still at its account check starts
// no tunnel; the watch is told to stop before its thread is joined.
AccelController::~AccelController() {
    CancelRun();
    {
        std::lock_guard lock(worker_mutex_);
        if (worker_.joinable()) worker_.join();
    }
    StopWatch();
    if (watch_thread_.joinable()) watch_thread_.join();
}

void AccelController::Prepare(const std::string& program_folder) {
    program_folder_ = program_folder;
    // Aborts only the protocols already installed when Prepare runs.
    Cleanup();
}

void AccelController::SetProtocol(std::unique_ptr<IProtocol> protocol) {
    const int type = protocol->GetType();
    // Type 0 and types past the array's end are dropped, and the object is destroyed on return.
    if (type < 1 || type >= static_cast<int>(protocols_.size())) return;
    protocol->SetNotifier([this](int result, const char* message) { Notify(result, message); });
    IProtocol* now = current();
    // The new object takes over when it replaces the current slot, or when nothing is current and
    // it is the OpenVPN object.
    if ((now != nullptr && now == protocols_[type].get()) || (type == kModeOpen && !now)) {
        // current_ is set before the move, because the move assignment destroys the old object it
        // may still point at.
        current_ = protocol.get();
    }
    protocols_[type] = std::move(protocol);
}

int AccelController::current_mode() const {
    IProtocol* protocol = current();
    return protocol ? protocol->GetType() : 0;
}

std::string AccelController::GetModeName() const { return ModeName(current_mode()); }
std::string AccelController::GetProtocolName() const { return ProtocolName(current_mode()); }

int AccelController::SetMode(int mode) {
    // The node store decides whether a switch is allowed, given the current mode and whether the
    // engine is idle; its non-zero code is returned as it is.
    const int result = nodes_.SetMode(current_mode(), GetState() == AccelState::kIdle, mode);
    if (result != 0) return result;
    // A mode with no installed protocol answers -1 and leaves current_ as it was.
    if (!protocols_[mode]) return -1;
    current_ = protocols_[mode].get();
    return 0;
}

int AccelController::Start() {
    // An installed check takes precedence; without one, the session snapshot decides.
    if (signed_in_ && !signed_in_()) return 1;
    if (!signed_in_ && !SessionValues::Instance().Snapshot().signed_in) return 1;
    AccelState idle = AccelState::kIdle;
    // Only one caller can move the state from idle to starting; a start while starting, connected
    // or stopping returns 3.
    if (!state_.compare_exchange_strong(idle, AccelState::kStarting)) return 3;
    switch (current_mode()) {
        case kModeIke:
            platform::ConsoleWrite("start ikev2\n");
            break;
        case kModePptp:
            platform::ConsoleWrite("start pptp\n");
            break;
        case kModeOpen:
            platform::ConsoleWrite("start open\n");
            break;
        case kModeDriver:
            platform::ConsoleWrite("start driver\n");
            break;
        default:
            break;
    }
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(run_mutex_);
        run_ = run;
    }
    std::lock_guard lock(worker_mutex_);
    // The old worker moves into a shared pointer so the new thread can join it while worker_ takes
    // the new thread.
    auto previous = std::make_shared<std::thread>(std::move(worker_));
    try {
        worker_ = std::thread([this, run, previous] {
            // A run cancelled by a forced stop may still be in its account
            // check; this one begins when that one has given up.
            if (previous->joinable()) previous->join();
            RunGuarded("acceleration worker", [&] { RunWorker(run); });
        });
    } catch (const std::system_error&) {
        if (previous->joinable()) previous->join();
        Notify(kNotifyFailed, kNoNodeText);
    }
    return 0;
}

bool AccelController::NotifyUnlessCancelled(const std::shared_ptr<Run>& run, int result,
                                            const char* message) {
    // The check and the notice happen under one lock, so a cancel cannot come between them.
    std::lock_guard lock(run_mutex_);
    if (run->cancelled) return false;
    Notify(result, message);
    return true;
}

void AccelController::CancelRun() {
    std::lock_guard lock(run_mutex_);
    if (run_) run_->cancelled = true;
}

void AccelController::RunWorker(const std::shared_ptr<Run>& run) {
    IProtocol* protocol = current();
    if (!protocol) {
        NotifyUnlessCancelled(run, kNotifyFailed, "No tunnel for this mode");
        return;
    }
    const bool driver = protocol->GetType() == kModeDriver;
    std::string ip = nodes_.GetSelectedIp();
    int port = 0;
    // A selected IP of fewer than 5 characters counts as none, and driver mode always asks the
    // node store for a line; port stays 0 unless GetSmartLine sets it.
    if (driver || ip.size() < 5) {
        if (!nodes_.GetSmartLine(ip, port, protocol->GetType())) {
            LogToFile(kNoNodeText);
            NotifyUnlessCancelled(run, kNotifyFailed, kNoNodeText);
            return;
        }
    }
    {
        // GetNodeIp reads node_ip_ from other threads, hence its mutex.
        std::lock_guard lock(node_mutex_);
        node_ip_ = ip;
    }
    nodes_.SetSelectedIp(ip);
    char line[300];
    std::snprintf(line, sizeof(line), "节点   %s:%d \n", ip.c_str(), port);
    platform::ConsoleWrite(line);
    // A blocking service call: a forced stop during it cancels the run, and the failure then goes
    // unreported.
    if (!CheckAccount()) {
        LogToFile(kAccountLogText);
        NotifyUnlessCancelled(run, kNotifyFailed, kAccountFailedText);
        return;
    }
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    // Under the run's lock: a forced stop or the shutdown either comes
    // before (and no tunnel starts) or after, and then aborts this one.
    std::lock_guard lock(run_mutex_);
    if (run->cancelled) return;
    protocol->Connect(platform::Utf8ToUtf16(ip), port,
                      platform::Utf8ToUtf16(session.tunnel_account),
                      platform::Utf8ToUtf16(Settings::Instance().password()));
}

// The answer's argument 0 means the account may accelerate, and 1 posts the membership-expiry
// event; other values are logged with the answer text, and a failed call returns false without
// logging.
bool AccelController::CheckAccount() {
    Event_Zq answer;
    const int area = GameCatalog::Instance().GetCurrentAreaId();
    if (!CallService(ServiceBaseAddress(), "/api/account/chk_account_enable",
                     {{"game_server_id", std::to_string(area)}}, answer)) {
        return false;
    }
    if (answer.argument == 0) return true;
    if (answer.argument == 1) {
        PostEvent(EventId::kMembershipExpiry, 0);
        return false;
    }
    char text[200];
    std::snprintf(text, sizeof(text), "http请求失败 : %s", answer.text.c_str());
    LogToFile(text);
    return false;
}

void AccelController::Notify(int result, const char* message) {
    // The blacklisted address is whatever the node store has selected at the time of the notice.
    if (result == kNotifyNodeFailed || result == kNotifyNodeRefused) {
        nodes_.AddToBlackList(nodes_.GetSelectedIp());
    }
    // Driver routes are uploaded before the state turns idle.
    if (result == kNotifyEnded) UploadDriverRoutes();
    if (result == kNotifyHangUpFailed) {
        // The tunnel did not go when asked: hang up every connection of the
        // product's dial entry.
        if (platform::RemoteAccessDialer* dialer = platform::GetRemoteAccessDialer()) {
            dialer->HangUpEntry(platform::kDialEntryName);
        }
    }
    // The reason is written before the state changes: whoever sees the
    // engine idle finds the reason already in the log.
    if ((result == kNotifyFailed || result == kNotifyNodeFailed) && message) {
        ReportError(message);
        LogToFile(message);
    }
    // kNotifyConnecting leaves the state as it is, and every other result except connected,
    // kNotifyFailedSilent included, makes it idle.
    if (result == kNotifyConnected) {
        state_ = AccelState::kConnected;
    } else if (result != kNotifyConnecting) {
        state_ = AccelState::kIdle;
    }
    // Posted for every result, connecting included.
    PostEvent(EventId::kAccelResult, SubCodeOf(result));
}

int AccelController::Stop(bool force) {
    IProtocol* protocol = current();
    if (force) {
        // A forced stop returns 0 even when idle: it cancels the run, aborts the current protocol
        // and notifies kNotifyEnded on this thread.
        CancelRun();
        if (protocol) protocol->Abort();
        Notify(kNotifyEnded, nullptr);
        return 0;
    }
    const AccelState state = GetState();
    if (state == AccelState::kIdle || state == AccelState::kStopping) return 1;
    if (state != AccelState::kConnected) return 2;
    // Stopping is set before Disconnect, so a second Stop returns 1; a missing protocol or a
    // refused request goes through kNotifyHangUpFailed, which hangs up the dial entry and sets
    // idle.
    state_ = AccelState::kStopping;
    if (!protocol || !protocol->Disconnect()) Notify(kNotifyHangUpFailed, nullptr);
    return 0;
}

int AccelController::GetTunnelIfIndex() {
    IProtocol* protocol = current();
    return protocol ? protocol->GetTunnelIfIndex() : -1;
}

std::string AccelController::GetNodeIp() const {
    std::lock_guard lock(node_mutex_);
    return node_ip_;
}

void AccelController::StartWatch() {
    StopWatch();
    // Waits for the previous watch's tick, if one is running, before a new watch begins.
    if (watch_thread_.joinable()) watch_thread_.join();
    auto watch = std::make_shared<Watch>();
    watch_ = watch;
    IProtocol* protocol = current();
    // The protocol and the period are copied, so a later SetMode or SetWatchPeriod does not reach
    // a running watch.
    const auto period = watch_period_;
    watch_thread_ = std::thread([this, watch, protocol, period] {
        for (;;) {
            {
                std::unique_lock lock(watch->mutex);
                // The predicate turns true only when stop is set; a timeout returns false and
                // leads to a tick.
                if (watch->wake.wait_for(lock, period, [&] { return watch->stop; })) return;
            }
            // A tunnel that dropped or is being stopped has nothing to
            // measure: its silence is no node's fault.
            if (state_.load() != AccelState::kConnected) return;
            // With no protocol the loop only waits, until the stop flag or a state other than
            // connected ends it.
            if (!protocol) continue;
            RunGuarded("tunnel watch", [&] {
                protocol->TickLatency();
                protocol->TickTraffic();
            });
        }
    });
}

void AccelController::StopWatch() {
    // The thread is joined by the next start or at the end: a tick may be
    // waiting for an echo, and the user-interface thread does not wait.
    if (!watch_) return;
    {
        std::lock_guard lock(watch_->mutex);
        watch_->stop = true;
    }
    watch_->wake.notify_all();
}

void AccelController::ProbeZones() { nodes_.ProbeZones(); }

void AccelController::Cleanup() {
    // The IKEv2 slot is not aborted here.
    for (int type : {kModePptp, kModeOpen, kModeDriver}) {
        if (protocols_[type]) protocols_[type]->Abort();
    }
}

bool AccelController::StopForShutdown() {
    // The state is read before the cancel; it decides both the abort and the result.
    const AccelState was = GetState();
    // No tunnel may start after the clean-up: the worker is cancelled and
    // waited for first.
    CancelRun();
    {
        std::lock_guard lock(worker_mutex_);
        if (worker_.joinable()) worker_.join();
    }
    // The state is set to idle directly, without Notify, so no result event is posted.
    if (was != AccelState::kIdle) {
        if (IProtocol* protocol = current()) protocol->Abort();
        state_ = AccelState::kIdle;
    }
    StopWatch();
    return was == AccelState::kConnected;
}

int AccelController::EndMonitorPrograms() {
    // With no folder known, nothing is searched and the count is 0.
    if (program_folder_.empty()) return 0;
    return platform::EndProductProcesses("monitor.exe", program_folder_, true);
}

void AccelController::ReportBadNode(const std::string& ip) {
    StartRequest(MakeServiceRequest(0, "错误节点上报", "/api/server/up_error_line",
                                    {{"ip", ip}, {"type", "line"}}));
}

void AccelController::UploadLog(const std::string& text, const std::string& type) {
    const Settings& settings = Settings::Instance();
    Json::Value info(Json::objectValue);
    info["系统信息"] = settings.system_description();
    info["错误信息"] = text;
    info["软件版本"] = settings.version_text();
    StartRequest(MakeServiceRequest(0, "上报错误信息", "/api/server/up_log",
                                    {{"info", Json::StyledWriter().write(info)},
                                     {"ip", settings.client_configuration().client_ip},
                                     {"type", type}}));
}

void AccelController::ReportError(const std::string& message) {
    Json::Value report(Json::objectValue);
    report["加速游戏"] = GameCatalog::Instance().GetCurrentDisplayName();
    report["加速节点"] = nodes_.GetSelectedIp();
    report["当前模式"] = GetProtocolName();
    report["Error"] = message;
    // Uploaded as a styled JSON text with the type "con_err"; Notify calls this before the state
    // changes.
    UploadLog(Json::StyledWriter().write(report), "con_err");
}

void AccelController::UploadDriverRoutes() {
    IProtocol* protocol = current();
    // Only a driver-mode protocol with a non-empty address text leads to an upload.
    if (!protocol || protocol->GetType() != kModeDriver) return;
    const std::string addresses = protocol->CollectedGameAddresses();
    if (addresses.empty()) return;
    const GameCatalog& catalog = GameCatalog::Instance();
    StartRequest(MakeServiceRequest(0, "游戏路由表上报", "/api/server/drive_up",
                                    {{"game_id", std::to_string(catalog.GetCurrentGameId())},
                                     {"game_server_id", std::to_string(catalog.GetCurrentAreaId())},
                                     {"ips", addresses}}));
}

}  // namespace orvane
