#include "accel/protocols/proxy_driver.h"

#include <json/writer.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <set>
#include <utility>

#include "accel/accel_controller.h"
#include "catalog/game_catalog.h"
#include "core/guarded.h"
#include "core/deployment.h"
#include "core/event.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "platform/console.h"
#include "platform/driver_program.h"
#include "platform/driver_support.h"
#include "platform/files.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/socket_owner.h"
#include "platform/text.h"
#include "platform/udp_socket.h"
#include "platform/wake_event.h"

namespace orvane {

namespace {

// The region options in the order the driver program expects them, and the
// area each one stands for (-HK takes every area not named here).
struct Region {
    const char* option;
    const char* area;
};
constexpr std::array<Region, 6> kRegions = {{
    {"-CH", "中国"},
    {"-HK", nullptr},
    {"-USA", "美国"},
    {"-JAP", "日本"},
    {"-KOR", "韩国"},
    {"-EUR", "欧洲"},
}};

// A traffic figure of a driver message: a decimal text. Anything else
// counts 0.
int64_t Figure(const Json::Value& message, const char* name) {
    const Json::Value& value = message[name];
    if (!value.isString()) return 0;
    const std::string text = value.asString();
    int64_t figure = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, figure);
    if (error != std::errc() || ptr != end || text.empty()) return 0;
    return figure;
}

int64_t SaturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// The members a message is judged by must have the types the driver program
// sends; false for a message of any other shape.
bool HasKnownShape(const Json::Value& message) {
    if (!message.isObject()) return false;
    if (message.isMember("state")) {
        if (!message["state"].isString()) return false;
        if (message.isMember("IP") && !message["IP"].isString()) return false;
        return true;
    }
    for (const char* name :
         {"TCPFlowUpload", "UDPFlowUpload", "TCPFlowDownload", "UDPFlowDownload"}) {
        if (message.isMember(name) && !message[name].isString()) return false;
    }
    if (message.isMember("drive") && !message["drive"].isString()) return false;
    if (message.isMember("IPList") && !message["IPList"].isString()) return false;
    return true;
}

bool IsFlowMessage(const Json::Value& message) {
    return message.isMember("TCPFlowUpload") || message.isMember("UDPFlowUpload") ||
           message.isMember("TCPFlowDownload") || message.isMember("UDPFlowDownload");
}

void PrintReceived(const std::string& text) {
    platform::ConsoleWrite("driver recv " + text + "\n");
}

}  // namespace

// One listening run, shared by the object and its thread so that either may
// end first.
struct ProxyDriver::Run {
    Notifier notifier;
    std::mutex mutex;
    // Signalled to end the listening loop; the thread waits on it beside
    // the socket (closing a socket does not wake a thread blocked on it).
    platform::WakeEvent wake;
    bool closing = false;
    // The object is going: nothing more is reported.
    bool quiet = false;
    // Node addresses already reported as failing in this run (listening
    // thread only).
    std::set<std::string> reported;

    // Ends the listening loop; with silence, the run reports nothing more
    // (and a report under way has finished when this returns).
    void Close(bool silence) {
        std::unique_lock<std::mutex> reporting;
        if (silence) reporting = std::unique_lock(report_mutex);
        std::lock_guard lock(mutex);
        closing = true;
        if (silence) quiet = true;
        wake.Signal();
    }
    bool IsClosing() {
        std::lock_guard lock(mutex);
        return closing;
    }
    void Report(int result, const char* message) {
        std::lock_guard reporting(report_mutex);
        {
            std::lock_guard lock(mutex);
            if (quiet) return;
        }
        if (notifier) notifier(result, message);
    }

    // Held while the notifier runs, so that silencing waits for it.
    std::mutex report_mutex;
};

ProxyDriver::ProxyDriver(NodeStore& nodes, std::string program_folder,
                         EchoMeterFactory echo_meter)
    : IProtocol(kType),
      nodes_(nodes),
      program_folder_(std::move(program_folder)),
      latency_(std::move(echo_meter)) {}

ProxyDriver::~ProxyDriver() { EndRun(false); }

void ProxyDriver::SetNotifier(Notifier notifier) { notifier_ = std::move(notifier); }

std::string ProxyDriver::DriverFolder() const { return program_folder_ + "/net/"; }

std::string ProxyDriver::DriverProgramPath() const {
    return platform::JoinPath(program_folder_, platform::kDriverProgramFile);
}

void ProxyDriver::EndRun(bool report) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(run_mutex_);
        run = run_;
    }
    if (run) run->Close(!report);
    if (listener_.joinable()) listener_.join();
}

void ProxyDriver::Connect(const std::u16string& ip, int port, const std::u16string& user,
                          const std::u16string& password) {
    {
        std::lock_guard lock(values_mutex_);
        ip_ = platform::Utf16ToUtf8(ip);
        user_ = platform::Utf16ToUtf8(user);
        password_ = platform::Utf16ToUtf8(password);
        port_ = port;
        echo_node_ = ip_;
    }
    if ((port == 0 || ip.size() < 5) && nodes_.CandidateCount() == 0) {
        char line[100];
        std::snprintf(line, sizeof(line), "Error: 获取加速节点信息失败 ! %s:%d",
                      platform::Utf16ToUtf8(ip).c_str(), port);
        LogToFile(line);
        if (notifier_) notifier_(kNotifyFailed, kNoNodeText);
        return;
    }
    // A listener of an earlier run still on its way out ends first, without
    // reporting into this run.
    EndRun(false);
    {
        std::lock_guard lock(collected_mutex_);
        collected_.clear();
    }
    auto run = std::make_shared<Run>();
    run->notifier = notifier_;
    if (!run->wake.valid()) {
        LogToFile(kSocketFailedText);
        if (notifier_) notifier_(kNotifyFailed, kSocketFailedText);
        return;
    }
    {
        std::lock_guard lock(run_mutex_);
        run_ = run;
    }
    listener_ = std::thread([this, run] { RunGuarded("driver port", [&] { Listen(run); }); });
}

// Listening thread.
void ProxyDriver::Listen(const std::shared_ptr<Run>& run) {
    platform::UdpSocket socket;
    if (!socket.Open()) {
        LogToFile(kSocketFailedText);
        run->Report(kNotifyFailed, kSocketFailedText);
        return;
    }
    if (!socket.SetReceiveTimeout(kReceiveTimeoutMs) || !socket.Bind(kNoticeAddress, kNoticePort)) {
        char text[200];
        std::snprintf(text, sizeof(text), kBindFailedFormat, socket.last_error());
        LogToFile(text);
        run->Report(kNotifyFailed, text);
        return;
    }

    // Told to end before anything ran: the driver program is not started.
    const pid_t driver = run->IsClosing() ? 0 : StartDriverProgram();
    const bool started = driver > 0;
    std::optional<platform::UdpSocketEntry> known_sender;
    // One byte more than a message may have, so that a longer datagram shows.
    std::array<char, kMessageLimit + 1> buffer{};
    while (started) {
        const platform::WaitOutcome waited = socket.Wait(kReceiveTimeoutMs, &run->wake);
        if (waited == platform::WaitOutcome::kTimedOut) continue;  // receive time-out
        if (waited != platform::WaitOutcome::kReady || run->IsClosing()) {
            LogToFile(kReceiveEndedText);
            run->Report(kNotifyEnded, nullptr);
            break;
        }
        const std::optional<platform::UdpSocket::Datagram> datagram =
            socket.ReceiveWaiting(buffer.data(), buffer.size());
        if (!datagram) {
            if (socket.last_error() == platform::kWsaTimedOut) continue;  // nothing there after all
            LogToFile(kReceiveEndedText);
            run->Report(kNotifyEnded, nullptr);
            break;
        }
        // Longer than any message of the driver program: not one of them.
        if (datagram->sent_size > kMessageLimit) continue;
        // Any local process can send to the port: only the driver program
        // started for this run may stop it, black-list nodes or add
        // addresses.
        if (!FromDriver(datagram->from_be, datagram->from_port, driver, known_sender)) continue;
        const std::string text(buffer.data(), datagram->size);
        if (!HandleMessage(*run, text)) break;
    }
    if (started) StopDriverProgram();
    connected_ = false;
}

// Listening thread. Any local process can send to the port: only the driver
// program started for this run may stop it, black-list nodes or add
// addresses. Its socket, once known, stays known: its last message may be
// read after it closed the socket and ended.
bool ProxyDriver::FromDriver(uint32_t from_be, uint16_t port, pid_t driver,
                             std::optional<platform::UdpSocketEntry>& known) {
    const auto socket = platform::FindUdpSocket(from_be, port);
    if (!socket) return known && known->port == port;
    if (known && known->port == port && known->inode == socket->inode) return true;
    if (!platform::DatagramFromProcess(from_be, port, driver)) return false;
    known = socket;
    return true;
}

// Listening thread. Messages of the driver program that are not one of its
// messages are ignored.
bool ProxyDriver::HandleMessage(Run& run, const std::string& text) {
    const std::optional<Json::Value> parsed = json::Parse(text, nullptr, {.strict = true});
    if (!parsed || !HasKnownShape(*parsed)) return true;
    const Json::Value& message = *parsed;

    if (message.isMember("state")) {
        const std::string state = message["state"].asString();
        if (state == "runOK") {
            TakeEchoNode(message);
            connected_ = true;
            run.Report(kNotifyConnected, nullptr);
        } else if (state == "runnode") {
            TakeEchoNode(message);
            PrintReceived(text);
        } else if (state == "runerror" && message.isMember("IP")) {
            const std::string ip = message["IP"].asString();
            if (run.reported.insert(ip).second) {
                PostEvent(EventId::kBadNode, 0, ip);
                nodes_.AddToBlackList(ip);
            }
        } else {
            PrintReceived(text);
        }
        return true;
    }
    if (IsFlowMessage(message)) {
        PostTraffic(
            SaturatingSum(Figure(message, "TCPFlowUpload"), Figure(message, "UDPFlowUpload")),
            SaturatingSum(Figure(message, "TCPFlowDownload"), Figure(message, "UDPFlowDownload")));
        return true;
    }
    if (message.isMember("drive")) {
        const std::string reason = message["drive"].asString();
        connected_ = false;
        run.Report(kNotifyFailed, reason.c_str());
        return false;
    }
    if (message.isMember("IPList")) {
        std::lock_guard lock(collected_mutex_);
        if (collected_.size() < kCollectedLimit) collected_.push_back(message["IPList"].asString());
        return true;
    }
    PrintReceived(text);
    return true;
}

void ProxyDriver::TakeEchoNode(const Json::Value& message) {
    if (!message.isMember("IP")) return;
    const std::string ip = message["IP"].asString();
    if (!platform::ParseNetdAddress(ip)) return;
    std::lock_guard lock(values_mutex_);
    echo_node_ = ip;
}

std::vector<std::string> ProxyDriver::ProcessNames(const std::string& product_name) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = product_name.find('|', start);
        const std::string piece =
            product_name.substr(start, bar == std::string::npos ? bar : bar - start);
        if (!piece.empty()) names.push_back(piece);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return names;
}

const char* ProxyDriver::RegionOption(const std::string& area) {
    for (const Region& region : kRegions) {
        if (region.area != nullptr && area == region.area) return region.option;
    }
    return "-HK";
}

bool ProxyDriver::BuildDriverCommand(const std::vector<std::string>& process_names,
                                     DriverCommand& out) const {
    const std::string key = Deployment().driver_key;
    if (key.empty()) return false;
    const TicketCipher cipher(key);

    out = DriverCommand{};
    platform::DriverFields& fields = out.fields;
    {
        std::lock_guard lock(values_mutex_);
        fields.node = ip_;
        fields.port = port_;
        fields.name = user_;
        fields.password = password_;
    }
    const ClientConfiguration& limits = Settings::Instance().client_configuration();
    fields.udp_cap = limits.udp_cap;
    fields.tcp_cap = limits.tcp_cap;
    fields.user_cap = limits.user_cap;
    fields.time_cap = limits.time_cap;

    const std::vector<ZoneNode> candidates = nodes_.GetCandidates();
    auto entry = [&](const ZoneNode& node) {
        return cipher.Encipher(node.ip + ":" + std::to_string(node.port));
    };
    if (nodes_.IsAlone()) {
        fields.single = true;
        for (const ZoneNode& node : candidates) fields.single_list.push_back(entry(node));
    } else {
        for (std::size_t i = 0; i < kRegions.size(); ++i) {
            for (const ZoneNode& node : candidates) {
                if (std::string(RegionOption(node.area)) == kRegions[i].option) {
                    fields.regions[i].push_back(entry(node));
                }
            }
        }
    }
    for (const std::string& name : process_names) fields.apps.push_back(cipher.Encipher(name));
    out.arguments = platform::DriverArguments(fields);
    out.display_line = platform::DriverDisplayLine(fields);
    return true;
}

// Listening thread.
pid_t ProxyDriver::StartDriverProgram() {
    const GameCatalog& catalog = GameCatalog::Instance();
    const std::vector<std::string> names = ProcessNames(catalog.GetCurrentProductName());
    if (names.empty()) {
        LogToFile(catalog.GetCurrentDisplayName() + kNoProcessNamesText);
        return 0;
    }
    DriverCommand command;
    if (!BuildDriverCommand(names, command)) {
        LogToFile(kCommandFailedText);
        return 0;
    }
    platform::ConsoleWrite("cmd " + command.display_line + "\n");

    // The driver program changes how the game's traffic flows, so it runs
    // as root: started here as root, by the network helper otherwise.
    const std::optional<pid_t> pid = platform::StartDriverProgram(
        DriverProgramPath(), command.fields, DriverFolder(), Settings::Instance().jl() != 1);
    if (!pid || *pid <= 0) {
        LogToFile(kStartFailedText);
        return 0;
    }
    return *pid;
}

void ProxyDriver::StopDriverProgram() {
    if (!platform::StopDriverProgram(DriverProgramPath(), DriverFolder(), kDriverProgramName)) {
        platform::ConsoleWrite("\"" + DriverProgramPath() + "\" stop 调用失败！");
    }
}

bool ProxyDriver::Disconnect() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(run_mutex_);
        run = run_;
    }
    if (run) run->Close(false);
    return true;
}

bool ProxyDriver::IsConnected() { return connected_; }

void ProxyDriver::Abort() {
    Disconnect();
    StopDriverProgram();
}

// Watch thread.
void ProxyDriver::TickLatency() {
    std::string node;
    {
        std::lock_guard lock(values_mutex_);
        node = echo_node_;
    }
    if (node != ticking_node_) {
        ticking_node_ = node;
        latency_.Reset(node);
    }
    latency_.Tick();
}

std::string ProxyDriver::CollectedGameAddresses() {
    std::lock_guard lock(collected_mutex_);
    if (collected_.empty()) return {};
    Json::Value texts(Json::arrayValue);
    for (const std::string& text : collected_) texts.append(text);
    return Json::StyledWriter().write(texts);
}

}  // namespace orvane
