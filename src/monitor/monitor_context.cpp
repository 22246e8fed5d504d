/*
 * Runs the monitor's link to the client. A thread waits on a UDP socket and hands each sound
 * record, or each quiet interval, to the current state; the states answer with requests, search
 * for the router and measure latency. The four states share the context's public data, such as the
 * stored record and the router address, and switch to one another through SetState, whose OnEnter
 * sends the new state's first request at once. Measurements probe through the shared echo engine
 * and reach the window only through the view. The sample list is the only data guarded by a mutex.
 */
#include "monitor/monitor_context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "accel/latency_probe.h"
#include "accel/probe_service.h"
#include "monitor/monitor_view.h"
#include "monitor/router_search.h"
#include "platform/console.h"
#include "platform/icmp_socket.h"
#include "platform/text.h"

namespace orvane::monitor {

namespace {

// Atomic, so setting and reading the view from different threads does not race.
std::atomic<ViewInterface*> g_view{nullptr};

void Print(const char* text) { platform::ConsoleWrite(text); }

template <class... Args>
void Printf(const char* format, Args... args) {
    char line[512];
    // snprintf returns the untruncated length, so longer text is cut to the buffer's 511
    // characters before writing. An error or an empty result writes nothing.
    const int length = std::snprintf(line, sizeof(line), format, args...);
    if (length > 0) {
        platform::ConsoleWrite(
            std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                         sizeof(line) - 1)));
    }
}

int32_t TypeOf(LinkMessageType type) { return static_cast<int32_t>(type); }

// Where each text of the record lies on the wire, and how long it may be.
struct TextField {
    std::size_t offset;
    std::size_t size;
};
// The last field ends at byte 156 + 260 = 416, the record size, so these checks stay inside any
// datagram of that size.
constexpr TextField kTextFields[] = {{20, 56}, {76, 40}, {116, 40}, {156, 260}};

// A text field that ends inside itself and holds GBK.
bool TextFieldIsSound(std::span<const uint8_t> datagram, const TextField& field) {
    const auto* begin = reinterpret_cast<const char*>(datagram.data() + field.offset);
    // A field without a terminating zero within its size is rejected instead of being read past
    // its end.
    const void* end = std::memchr(begin, 0, field.size);
    if (end == nullptr) return false;
    const std::string_view text(begin,
                                static_cast<std::size_t>(static_cast<const char*>(end) - begin));
    return platform::IsValidGbk(text);
}

}  // namespace

ViewInterface* GetMonitorView() { return g_view.load(); }
void SetMonitorView(ViewInterface* view) { g_view.store(view); }

// ---------------------------------------------------------------------------
// The states

void StateUnlinked::OnEnter() {
    // Unlinked keeps asking for the server: on entry and again on every record that is not
    // ServerFound. This includes each silence marker, so one request goes out per quiet second.
    context_->SendType(LinkMessageType::FindServer);
    Print("find server ! \n");
}

void StateUnlinked::OnMessage(const MonitorLinkRecord& record) {
    if (record.type == TypeOf(LinkMessageType::ServerFound)) {
        context_->SetState(1);
        Print("Change mode to linked ! \n");
        return;
    }
    context_->SendType(LinkMessageType::FindServer);
    Print("find server ! \n");
}

void StateLinked::OnEnter() {
    context_->SendType(LinkMessageType::GetProxyInfo);
    Print("Get proxy info  \n");
}

void StateLinked::OnMessage(const MonitorLinkRecord& record) {
    if (record.type == TypeOf(LinkMessageType::ProxyBegin) ||
        record.type == TypeOf(LinkMessageType::ProxyStopped)) {
        const bool begun = record.type == TypeOf(LinkMessageType::ProxyBegin);
        // The record is stored before the router search and the state change, because the proxying
        // and stopped states read proxy_record (its sequence and node address).
        context_->StoreRecord(record);
        context_->FindRouter(record.tunnel_if_index);
        if (ViewInterface* view = context_->view()) view->ShowProxyInfo(record);
        context_->SetState(begun ? 2 : 3);
        Print(begun ? "change mode to proxy begin!\n" : "change mode to proxy stoped!\n");
        return;
    }
    // Any other record, silence included, repeats the request each second until the client reports
    // a proxy state.
    context_->SendType(LinkMessageType::GetProxyInfo);
}

namespace {

// Asks for the client's latency with the stored record, as the client
// expects it.
void AskForPingValue(MonitorContext& context) {
    context.proxy_record.type = TypeOf(LinkMessageType::GetPingValue);
    context.SendToClient(context.proxy_record);
}

}  // namespace

void StateProxying::OnEnter() {
    // The request goes out with the stored sequence before it is lowered, while MeasureProxying
    // compares against the lowered value. A stored 7 becomes 6, so an answer carrying 7 is
    // measured.
    AskForPingValue(*context_);
    // The first answer counts as new even when the client's counter has
    // not moved since the stored record. Wraps rather than overflows.
    context_->proxy_record.sequence = static_cast<int32_t>(
        static_cast<uint32_t>(context_->proxy_record.sequence) - 1u);
    Print("get ping value \n");
}

void StateProxying::OnMessage(const MonitorLinkRecord& record) {
    if (record.type == TypeOf(LinkMessageType::ProxyStopped)) {
        context_->SetState(3);
        if (ViewInterface* view = context_->view()) view->ShowProxyInfo(record);
        Print("change mode to proxy stop!\n");
        return;
    }
    // Each PingValue answer is measured once; MeasureProxying drops repeats of the same sequence.
    if (record.type == TypeOf(LinkMessageType::PingValue)) {
        context_->MeasureProxying(record);
        return;
    }
    // Silence or any other record asks again, so the client is polled about once a second.
    AskForPingValue(*context_);
    Print("get ping value \n");
}

// Entering the stopped state sends nothing; measuring starts with the next record or silence.
void StateProxyStoped::OnEnter() {}

void StateProxyStoped::OnMessage(const MonitorLinkRecord& record) {
    // A new acceleration stores the record and searches the router, as in the linked state, before
    // switching to proxying.
    if (record.type == TypeOf(LinkMessageType::ProxyBegin)) {
        context_->StoreRecord(record);
        context_->FindRouter(record.tunnel_if_index);
        context_->SetState(2);
        if (ViewInterface* view = context_->view()) view->ShowProxyInfo(record);
        return;
    }
    const int64_t now = context_->Now();
    // Measures at most once per three calendar seconds: with the last measurement at 100, the
    // messages at 101 and 102 pass and the one at 103 measures. The initial 0 makes the first
    // message measure.
    if (now - last_measure_time > 2) {
        last_measure_time = now;
        context_->MeasureStopped();
    }
}

int StateProxyStoped::QuietSeconds() const {
    // The first second in which the time-out measures; a clock that moved
    // back is asked again after one measuring period at most.
    const int64_t due = last_measure_time + 3 - context_->Now();
    // For example, last at 100 and now at 101 gives 2. Now at 103 or later gives 0, which is
    // raised to 1. A clock moved back to 99 gives 4, which is cut to 3.
    return static_cast<int>(std::clamp<int64_t>(due, 1, 3));
}

// ---------------------------------------------------------------------------
// The context

MonitorContext& MonitorContext::Instance() {
    // A function-local static: it is built once on the first call, even with concurrent callers,
    // and destroyed at program end, which stops the link thread.
    static MonitorContext context;
    return context;
}

MonitorContext::MonitorContext() : MonitorContext(Options{}) {}

MonitorContext::MonitorContext(Options options) : options_(std::move(options)) {
    // The sequence is -1 before any record arrives; StoreRecord later overwrites it with the
    // client's value.
    proxy_record.sequence = -1;
    // Copies the built-in prefixes into the public array that FindRouter hands to the router
    // search.
    for (std::size_t i = 0; i < virtual_mac_prefixes.size(); ++i) {
        virtual_mac_prefixes[i] = kVirtualMacPrefixes[i];
    }
    // Kept for the program's life: one socket serves every measurement.
    // Only the link thread probes, a few times a minute: it reads its own
    // replies, and no thread waits for them in between.
    engine_ = options_.engine != nullptr
                  ? options_.engine
                  : std::make_shared<EchoEngine>(std::make_unique<platform::IcmpSocket>(),
                                                 EchoReading::kWaiters);
}

MonitorContext::~MonitorContext() { StopLink(); }

void MonitorContext::SetState(int n) {
    switch (n) {
        case 1:
            current_state_ = &state_linked;
            break;
        case 2:
            current_state_ = &state_proxying;
            break;
        case 3:
            current_state_ = &state_proxy_stoped;
            break;
        default:
            current_state_ = &state_unlinked;
            break;
    }
    // OnEnter runs after the pointer is stored, so the reply to a request it sends reaches the new
    // state.
    current_state_.load()->OnEnter();
}

bool MonitorContext::SendToClient(const MonitorLinkRecord& record) {
    const MonitorLinkBytes bytes = EncodeLinkRecord(record);
    // Returns true only when every encoded byte went out; a short or failed send gives false.
    return socket_.SendTo(bytes.data(), bytes.size(), kMonitorLinkAddress, options_.client_port) ==
           static_cast<long>(bytes.size());
}

bool MonitorContext::SendType(LinkMessageType type) {
    MonitorLinkRecord record;
    record.type = TypeOf(type);
    return SendToClient(record);
}

bool MonitorContext::StartLink() {
    // A second call starts no new thread and only reports whether the socket is usable.
    if (link_thread_.joinable()) return socket_.valid();
    const bool bound = socket_.Open() && socket_.Bind(kMonitorLinkAddress, 0) &&
                       socket_.SetReceiveTimeout(kMonitorLinkTimeoutMs);
    stopping_ = false;
    // The thread starts even when binding failed; LinkLoop then idles in one-second steps until it
    // is stopped.
    link_thread_ = std::thread([this] { LinkLoop(); });
    return bound;
}

void MonitorContext::StopLink() {
    if (!link_thread_.joinable()) return;
    stopping_ = true;
    // The thread may be in a wait of up to three seconds; the wake-up datagram ends that wait, so
    // join returns promptly.
    WakeLinkThread();
    link_thread_.join();
}

void MonitorContext::WakeLinkThread() {
    // Any datagram ends the wait; this one is no record and is ignored.
    platform::UdpSocket waker;
    if (!socket_.valid() || !waker.Open()) return;
    const uint8_t byte = 0;
    // The single byte from a fresh socket would fail OnDatagram's 416-byte size check, and
    // LinkLoop checks stopping_ before it even hands the datagram over.
    waker.SendTo(&byte, 1, kMonitorLinkAddress, socket_.local_port());
}

void MonitorContext::LinkLoop() {
    // The initial unlinked state's OnEnter sends the first FindServer from this thread.
    current_state_.load()->OnEnter();
    while (!stopping_) {
        if (!socket_.valid()) {
            // An unusable socket makes every wait fail at once: keep the
            // pace of the one-second waits instead of spinning.
            for (int i = 0; i < 10 && !stopping_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        // Seconds in which a time-out would change nothing pass in one wait:
        // an idle monitor wakes when there is something to do.
        const int quiet = current_state_.load()->QuietSeconds();
        // A wait without a datagram counts as silence. stopping_ is checked first, so a stop does
        // not feed the state machine.
        if (!socket_.WaitReadable(kMonitorLinkTimeoutMs * quiet)) {
            if (stopping_) break;
            OnSilence();
            continue;
        }
        std::string from;
        uint16_t port = 0;
        // Cleared before each receive, so no bytes of an earlier datagram remain in the buffer.
        receive_buffer_.fill(0);
        const long got = socket_.Receive(receive_buffer_.data(), receive_buffer_.size(), &from, &port);
        if (stopping_) break;
        // A failed receive is dropped without counting as silence.
        if (got < 0) continue;
        OnDatagram(std::span<const uint8_t>(receive_buffer_.data(), static_cast<std::size_t>(got)),
                   from, port);
    }
}

bool MonitorContext::OnDatagram(std::span<const uint8_t> datagram,
                                const std::string& from_address, uint16_t from_port) {
    // Only the client speaks on the link, and only in whole records; any
    // other local program may send here too.
    bool sound = datagram.size() == kMonitorLinkRecordSize &&
                 from_address == kMonitorLinkAddress && from_port == options_.client_port;
    for (const TextField& field : kTextFields) {
        if (!sound) break;
        sound = TextFieldIsSound(datagram, field);
    }
    if (!sound) {
        ++ignored_;
        return false;
    }
    const std::optional<MonitorLinkRecord> record = DecodeLinkRecord(datagram);
    // A record that fails to decode still counts as ignored, not as handled.
    if (!record) {
        ++ignored_;
        return false;
    }
    ++handled_;
    current_state_.load()->OnMessage(*record);
    return true;
}

void MonitorContext::OnSilence() {
    MonitorLinkRecord silence;
    silence.type = kSilenceType;
    current_state_.load()->OnMessage(silence);
}

ViewInterface* MonitorContext::view() const {
    // The options' view takes precedence; otherwise the process-wide view is used, which may be
    // null.
    return options_.view != nullptr ? options_.view : GetMonitorView();
}

int64_t MonitorContext::Now() const {
    if (options_.clock) return options_.clock();
    return static_cast<int64_t>(std::time(nullptr));
}

bool MonitorContext::FindRouter(int32_t tunnel_if_index) {
    std::vector<platform::NetAdapter> adapters;
    int error = 0;
    const bool listed = options_.list_adapters ? options_.list_adapters(adapters, &error)
                                               : platform::ListNetAdapters(adapters, &error);
    if (!listed) {
        Printf("GetMAC Failed! ErrorCode: %d", error);
        return false;
    }
    // The local network text is cleared even when no device is chosen; in that case router_address
    // keeps its earlier value.
    local_net_text.clear();
    const std::optional<platform::NetAdapter> taken =
        ChooseRouterAdapter(adapters, virtual_mac_prefixes, tunnel_if_index);
    if (!taken) return false;
    Printf("address %s  type  %d  index %d  proxy index %d \n", taken->ip.c_str(),
           static_cast<int>(taken->type), static_cast<int>(taken->if_index), tunnel_if_index);
    router_address = taken->gateway;
    return true;
}

int32_t MonitorContext::ProbeOnce(LatencyProbe& probe, const char* address) {
    EchoResult result;
    const bool replied = probe.Ping(address, &result, kProbeTimeoutMs);
    return ProbeLatency(replied, result);
}

int32_t MonitorContext::ProbeOnce(LatencyProbe& probe, uint32_t address_be) {
    EchoResult result;
    const bool replied = probe.Ping(address_be, &result, kProbeTimeoutMs);
    return ProbeLatency(replied, result);
}

void MonitorContext::MeasureProxying(const MonitorLinkRecord& record) {
    // Repeats of the last measured sequence are dropped. The sequence is stored before the probe
    // check, so a record that could not be measured is not tried again.
    if (record.sequence == proxy_record.sequence) return;
    proxy_record.sequence = record.sequence;
    // Without any way to probe the window says so instead of showing the
    // no-answer latency everywhere.
    if (!CanProbe()) return;
    LatencyProbe probe(engine_);
    // One router probe waits up to kProbeTimeoutMs; the client's reported latency supplies the
    // total.
    const int32_t router_ms = ProbeOnce(probe, router_address.c_str());
    const LatencySample sample = ProxyingSample(router_ms, record.latency_ms);
    if (ViewInterface* view = this->view()) view->ShowLatency(sample.local_ms, sample.remote_ms);
}

void MonitorContext::MeasureStopped() {
    if (!CanProbe()) return;
    LatencySample sample;
    {
        // Two probes of up to 500 ms each can hold the link thread for about a second. The probe
        // lives only in this block, so it is released before the view is called.
        LatencyProbe probe(engine_);
        sample.local_ms = ProbeOnce(probe, router_address.c_str());
        sample.remote_ms = ProbeOnce(probe, proxy_record.node_ip);
    }
    if (ViewInterface* view = this->view()) view->ShowLatency(sample.local_ms, sample.remote_ms);
}

void MonitorContext::AppendSample(const LatencySample& sample) {
    std::lock_guard lock(samples_mutex_);
    samples_.push_back(sample);
}

std::vector<LatencySample> MonitorContext::NewestSamples(std::size_t count) const {
    std::lock_guard lock(samples_mutex_);
    // Keeps the last count samples: with 25 stored and a count of 20, copying starts at index 5. A
    // count above the size returns all samples, and a count of zero returns none.
    const std::size_t first = samples_.size() > count ? samples_.size() - count : 0;
    return std::vector<LatencySample>(samples_.begin() + static_cast<std::ptrdiff_t>(first),
                                      samples_.end());
}

std::size_t MonitorContext::SampleCount() const {
    std::lock_guard lock(samples_mutex_);
    return samples_.size();
}

bool MonitorContext::CanProbe() const { return engine_ != nullptr && engine_->ready(); }

std::string MonitorContext::ProbeUnavailableReason() const {
    if (CanProbe()) return {};
    // The engine's own open error is used first. With no engine, or with an empty error, a fixed
    // text is returned instead, so the result is never empty when probing is impossible.
    std::string why = engine_ != nullptr ? engine_->open_error() : std::string();
    return why.empty() ? std::string("no ICMP socket") : why;
}

}  // namespace orvane::monitor
