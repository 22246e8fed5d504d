/*
 * Dials the remote-access modes through the platform dialer, one detached thread per Connect.
 * Connect resolves the node, resets the ticks, makes a fresh connection slot and moves a DialJob
 * into RunDial. RunDial writes the mode's phonebook template, dials, waits on the shared result
 * event for the dialer callback, sets up the routes, reports connected and then blocks on the end
 * event until a drop or an abort. Every object reaches the same RasShared through Shared(), so the
 * notifier, last error, both events and the connected flag are shared, and Abort on any object
 * wakes whichever dial thread is waiting.
 */
#include "accel/protocols/protocol_ras.h"

#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "accel/protocols/ike_certificate.h"
#include "accel/route_manager.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/resources.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/remote_access.h"
#include "platform/text.h"

namespace orvane {

namespace {

using platform::RasConnection;
using platform::RemoteAccessDialer;

constexpr const char* kInstallCertificateText = "Install IKEV2 certificate";
constexpr const char* kInstallCertificateFailedText = "Failed to install IKEV2 certificate";
constexpr const char* kConnectedText = "Connection success！";
constexpr const char* kDisconnectingText = "Disconnecting...！";
// Used for states that have no entry in the table, both when logging and in StateText, with the
// state printed as a signed number.
constexpr const char* kUnknownStateFormat = "Unknown Status = %d";

// Log texts of the dial's steps 0..23.
constexpr std::array<const char*, 24> kStateTexts = {
    "to open the port !",
    "port open success !",
    "Connecting device !",
    "Device is connected !",
    "All Devices is connected !",
    "Validating username and password !",
    "User authentication notification !",
    "Verify user name and password again.",
    "Recycling verification !",
    "Change password request !",
    "Start connection state !",
    "Calculating connection speed !",
    "Notification reply !",
    "Request for notification again !",
    "Notification completion !",
    "Recycling information is being prepared.",
    "Waiting for device reset.",
    "Wait for return.",
    "Send successfully !",
    "Ready to start validation !",
    "Return completed !",
    "Registered Internet !",
    "Subentry connected！",
    "Subentry disconnected！",
};

// What every remote-access object of the process shares: one dial runs at a
// time. Held by the dial threads and the dialer's callbacks too, so it stays
// valid for as long as any of them runs.
struct RasShared {
    std::mutex mutex;  // guards notifier and last_error
    Notifier notifier;
    std::string last_error;
    // Signalled by the dial callback on success, disconnection and error.
    AutoResetEvent result;
    // Signalled on error, by Abort, and when the connection drops.
    AutoResetEvent end;
    // Set only by the callback on the connected state and cleared by Connect before each dial;
    // RunDial reads it after the result event fires to tell success from an error or a
    // disconnection.
    std::atomic<bool> connected{false};

    void Report(int result_code, const char* message) {
        // The notifier is copied under the lock and called outside it, so a notifier that calls
        // SetNotifier does not block on this non-recursive mutex.
        Notifier copy;
        {
            std::lock_guard lock(mutex);
            copy = notifier;
        }
        if (copy) copy(result_code, message);
    }
    std::string LastError() {
        std::lock_guard lock(mutex);
        return last_error;
    }
    void SetLastError(std::string text) {
        std::lock_guard lock(mutex);
        last_error = std::move(text);
    }
};

// A function-local static is built once even when first reached from several threads; each caller
// gets its own reference, so the state stays alive while any dial thread or callback still holds
// one.
std::shared_ptr<RasShared> Shared() {
    static const std::shared_ptr<RasShared> shared = std::make_shared<RasShared>();
    return shared;
}

// Atomic so that a SetDialWait from any thread is seen by the next RunDial that reads DialWait.
std::atomic<int64_t> g_dial_wait_ms{ProtocolRas::kDialWait.count()};
// Raised before a dial thread is created and lowered when it finishes or fails to start, so
// DialThreadsRunning never misses a thread that has begun.
std::atomic<int> g_dial_threads{0};

// The dialer's text for an error code, kept to 256 bytes without cutting a
// character in half.
std::string ErrorTextOf(RemoteAccessDialer& dialer, uint32_t error) {
    return std::string(platform::CutUtf8(dialer.ErrorText(error), ProtocolRas::kErrorTextBytes));
}

// Wakes a waiting dial thread and hangs up every connection of the entry.
void AbortAll(RasShared& shared, RemoteAccessDialer& dialer) {
    // Setting both events wakes RunDial whether it is waiting for the dial's result or for the
    // connection's end; hanging up by entry name needs no connection handle.
    shared.result.Set();
    shared.end.Set();
    dialer.HangUpEntry(platform::kDialEntryName);
}

// Dialer thread: the progress of the dial.
void OnDialState(const std::shared_ptr<RasShared>& shared, RemoteAccessDialer& dialer,
                 uint32_t state, uint32_t error) {
    // The error text is stored before result is set, so RunDial, woken with connected still false,
    // reads it through LastError.
    if (error != platform::kRasOk) {
        shared->SetLastError(ErrorTextOf(dialer, error));
        shared->result.Set();
        shared->end.Set();
        return;
    }
    if (state == platform::kRasConnected) {
        LogToFile(kConnectedText);
        shared->connected = true;
        shared->result.Set();
    } else if (state == platform::kRasDisconnected) {
        LogToFile(kDisconnectingText);
        shared->result.Set();
    } else if (state < kStateTexts.size()) {
        LogToFile(kStateTexts[state]);
    } else {
        LogFormatToFile(kUnknownStateFormat, static_cast<int32_t>(state));
    }
}

}  // namespace

// --- auto-reset event -----------------------------------------------------------

void AutoResetEvent::Set() {
    {
        // The flag is set under the lock and the notify happens after it; notify_one wakes a
        // single waiter, and the one that takes the flag clears it.
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    signalled_changed_.notify_one();
}

// Drops a signal left from an earlier dial so that it cannot end the next wait at once.
void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // False only when the timeout passes with the flag still clear; on success the flag is
    // consumed, so the next Wait blocks again.
    if (!signalled_changed_.wait_for(lock, timeout, [&] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

void AutoResetEvent::Wait() {
    std::unique_lock lock(mutex_);
    signalled_changed_.wait(lock, [&] { return signalled_; });
    signalled_ = false;
}

// --- the dial ------------------------------------------------------------------

namespace {

constexpr const char* kL2tpEntryName = "l2tp_connect";

// Everything a dial thread works with; it owns its copies.
struct DialJob {
    std::shared_ptr<RasShared> shared;
    // Where the dial's connection is kept for the object's Disconnect.
    std::shared_ptr<std::atomic<RasConnection>> connection;
    // The AccelMode value that picks both the phonebook resource and the entry name.
    int type = 0;
    std::string program_folder;
    std::string node;
    std::string user;
    std::string password;
    std::function<bool(const std::string&)> setup_routes;
};

void RunDial(const DialJob& job) {
    RasShared& shared = *job.shared;
    shared.Report(kNotifyConnecting, nullptr);
    // Both events are cleared before the dial, since an abort or drop from an earlier dial may
    // have left them set.
    shared.result.Reset();
    shared.end.Reset();

    // The phonebook: the mode's template, byte for byte.
    const int resource = ProtocolRas::PhonebookResourceId(job.type);
    // An unknown type gets id 0 and no resource, so it fails as a phonebook error just like a load
    // or write failure.
    const std::optional<std::string> phonebook =
        resource != 0
            ? LoadResource(job.program_folder, ProtocolRas::kPhonebookResourceType, resource)
            : std::nullopt;
    const std::string phonebook_path =
        platform::JoinPath(job.program_folder, ProtocolRas::kPhonebookFile);
    if (!phonebook || !platform::WriteFileAtomic(phonebook_path, *phonebook)) {
        shared.Report(kNotifyFailedSilent, ProtocolRas::kPhonebookErrorText);
        return;
    }

    platform::RasDialParams params;
    // The L2TP template's entry has a name of its own; dialling "pellix_jsq"
    // there would find no entry instead of the dialer's answer for L2TP.
    params.entry = job.type == static_cast<int>(AccelMode::kL2tp) ? kL2tpEntryName
                                                                   : platform::kDialEntryName;
    // The node address is what the dialer dials as the phone number.
    params.phone_number = job.node;
    params.user = job.user;
    params.password = job.password;

    RemoteAccessDialer& dialer = *platform::GetRemoteAccessDialer();
    std::shared_ptr<RasShared> callback_shared = job.shared;
    RasConnection connection = 0;
    // The callback holds its own reference to the shared state, so it stays valid for callbacks
    // that arrive after RunDial has returned.
    const uint32_t code = dialer.Dial(
        phonebook_path, params,
        // Dialer thread, for every state of the dial and for an error.
        [callback_shared, &dialer](RasConnection, uint32_t state, uint32_t error) {
            OnDialState(callback_shared, dialer, state, error);
        },
        &connection);
    // Stored before the code is checked, so Disconnect and IsConnected work with whatever handle
    // the dialer filled in.
    job.connection->store(connection);
    if (code != platform::kRasOk) {
        AbortAll(shared, dialer);
        const std::string text = ErrorTextOf(dialer, code);
        shared.Report(kNotifyFailedSilent, text.c_str());
        return;
    }

    // Waits at most DialWait for the callback; on timeout the node failure is reported first and
    // the dial is then aborted.
    if (!shared.result.Wait(ProtocolRas::DialWait())) {
        shared.Report(kNotifyNodeFailed, ProtocolRas::kTimeoutText);
        AbortAll(shared, dialer);
        return;
    }
    // Without the flag the wake came from an error or a disconnection; after a disconnection the
    // last error is still the empty text Connect set.
    if (!shared.connected) {
        // An error or a disconnection came first.
        dialer.HangUp(connection);
        const std::string text = shared.LastError();
        shared.Report(kNotifyNodeFailed, text.c_str());
        AbortAll(shared, dialer);
        return;
    }

    // The drop callback only sets end, which releases the wait at the bottom of this function.
    std::shared_ptr<RasShared> drop_shared = job.shared;
    // Dialer thread, once the connection is gone.
    dialer.NotifyOnDisconnect(connection, [drop_shared] { drop_shared->end.Set(); });
    // A route failure hangs up the connection and is reported as a plain failure, not a node
    // failure.
    if (!job.setup_routes(job.node)) {
        AbortAll(shared, dialer);
        shared.Report(kNotifyFailed, ProtocolRas::kRouteErrorText);
        return;
    }
    shared.Report(kNotifyConnected, nullptr);
    // Returns once the drop callback, an error callback or Abort sets end; the engine then hears
    // the tunnel ended.
    shared.end.Wait();
    shared.Report(kNotifyEnded, nullptr);
}

}  // namespace

// --- ProtocolRas ---------------------------------------------------------------

ProtocolRas::ProtocolRas(int type, std::string program_folder, NodeStore& nodes, Options options)
    : IProtocol(type),
      program_folder_(std::move(program_folder)),
      nodes_(nodes),
      options_(std::move(options)),
      latency_(options_.echo_meter),
      traffic_(options_.counters) {
    // The default route setup captures a copy of the folder, so the job's copy does not depend on
    // this object staying alive.
    if (!options_.setup_routes) {
        options_.setup_routes = [folder = program_folder_](const std::string& node) {
            const GameArea area = CurrentGameArea();
            return SetupGameRoutes(RouteTarget{folder, area.game_id, area.area_id}, node,
                                   platform::kDialEntryName);
        };
    }
    // Make the shared state now, not first on a dial thread.
    Shared();
}

ProtocolRas::~ProtocolRas() = default;

// 102, 104 and 106 are the phonebook resources for IKEv2, L2TP and PPTP; any other type gives 0.
int ProtocolRas::PhonebookResourceId(int type) {
    switch (type) {
        case static_cast<int>(AccelMode::kIkev2):
            return 102;
        case static_cast<int>(AccelMode::kL2tp):
            return 104;
        case static_cast<int>(AccelMode::kPptp):
            return 106;
        default:
            return 0;
    }
}

// Chooses the same text as OnDialState but returns it instead of logging it.
std::string ProtocolRas::StateText(uint32_t state) {
    if (state == platform::kRasConnected) return kConnectedText;
    if (state == platform::kRasDisconnected) return kDisconnectingText;
    if (state < kStateTexts.size()) return kStateTexts[state];
    return FormatLogText(kUnknownStateFormat, static_cast<int32_t>(state));
}

void ProtocolRas::SetDialWait(std::chrono::milliseconds wait) { g_dial_wait_ms = wait.count(); }

std::chrono::milliseconds ProtocolRas::DialWait() {
    return std::chrono::milliseconds(g_dial_wait_ms.load());
}

int ProtocolRas::DialThreadsRunning() { return g_dial_threads.load(); }

void ProtocolRas::SetNotifier(Notifier notifier) {
    const std::shared_ptr<RasShared> shared = Shared();
    std::lock_guard lock(shared->mutex);
    shared->notifier = std::move(notifier);
}

void ProtocolRas::Connect(const std::u16string& ip, int /*port*/, const std::u16string& user,
                          const std::u16string& password) {
    const std::shared_ptr<RasShared> shared = Shared();
    // A candidate stands in for a black-listed node only when it is longer
    // than 5 characters; without one the listed node is dialled all the same.
    const std::string node = nodes_.ReplaceBlackListed(platform::Utf16ToUtf8(ip), 6);
    // A result shorter than 5 characters, an empty one for example, is not dialled.
    if (node.size() < 5) {
        shared->Report(kNotifyFailed, kNoNodeText);
        return;
    }

    {
        // The tick mutex keeps a tick from running against a half-reset node and tickers.
        std::lock_guard lock(tick_mutex_);
        node_ = node;
        latency_.Reset(node);
        traffic_.Reset();
    }
    // Cleared before the thread starts so a true from the previous dial cannot be mistaken for
    // this one's success.
    shared->connected = false;
    shared->SetLastError({});

    // Each dial gets its own slot; an older dial thread keeps writing to its own, so Disconnect
    // only sees the latest dial's handle.
    auto connection = std::make_shared<std::atomic<RasConnection>>(0);
    {
        std::lock_guard lock(connection_mutex_);
        connection_ = connection;
    }
    DialJob job;
    job.shared = shared;
    job.connection = connection;
    job.type = GetType();
    job.program_folder = program_folder_;
    job.node = std::move(node);
    job.user = platform::Utf16ToUtf8(user);
    job.password = platform::Utf16ToUtf8(password);
    job.setup_routes = options_.setup_routes;

    ++g_dial_threads;
    try {
        // The job is moved into the detached thread, which owns its copies; destroying this object
        // does not wait for the dial.
        std::thread([job = std::move(job)] {
            RunGuarded("dial", [&] { RunDial(job); });
            --g_dial_threads;
        }).detach();
    } catch (const std::system_error&) {
        --g_dial_threads;
        shared->Report(kNotifyFailedSilent, nullptr);
    }
}

std::shared_ptr<std::atomic<uint64_t>> ProtocolRas::LatestConnection() {
    std::lock_guard lock(connection_mutex_);
    return connection_;
}

bool ProtocolRas::Disconnect() {
    const auto connection = LatestConnection();
    // False before any Connect has made a slot.
    if (!connection) return false;
    // The handle may still be 0 when the dial has not returned yet; the result is whatever the
    // dialer answers for it.
    return platform::GetRemoteAccessDialer()->HangUp(connection->load()) == platform::kRasOk;
}

bool ProtocolRas::IsConnected() {
    const auto connection = LatestConnection();
    if (!connection) return false;
    uint32_t state = 0;
    // True only when the status call itself succeeds and reports the connected state.
    return platform::GetRemoteAccessDialer()->GetConnectStatus(connection->load(), &state) ==
               platform::kRasOk &&
           state == platform::kRasConnected;
}

// Works on the shared events and the entry name, so it also stops a dial started by another
// object.
void ProtocolRas::Abort() { AbortAll(*Shared(), *platform::GetRemoteAccessDialer()); }

int ProtocolRas::GetTunnelIfIndex() {
    if (options_.tunnel_if_index) return options_.tunnel_if_index();
    std::string ip;
    uint32_t if_index = 0;
    if (!FindAdapter(platform::kDialEntryName, ip, if_index)) return -1;
    return static_cast<int>(if_index);
}

void ProtocolRas::TickLatency() {
    std::lock_guard lock(tick_mutex_);
    latency_.Tick();
}

void ProtocolRas::TickTraffic() {
    // The interface lookup runs before the tick lock is taken, so TickLatency is not held up by
    // it.
    const int if_index = GetTunnelIfIndex();
    std::lock_guard lock(tick_mutex_);
    traffic_.Tick(if_index);
}

// --- the fixed modes -----------------------------------------------------------

ProxyIKE::ProxyIKE(std::string program_folder, NodeStore& nodes, Options options)
    : ProtocolRas(static_cast<int>(AccelMode::kIkev2), std::move(program_folder), nodes,
                  std::move(options)) {}

void ProxyIKE::Connect(const std::u16string& ip, int port, const std::u16string& user,
                       const std::u16string& password) {
    // Without the authority the dial fails with the dialer's own error; the
    // dial is made either way.
    LogToFile(kInstallCertificateText);
    // A failed install is only logged, and the dial below still runs.
    if (!InstallIkeCertificate(program_folder())) LogToFile(kInstallCertificateFailedText);
    ProtocolRas::Connect(ip, port, user, password);
}

ProxyPPTP::ProxyPPTP(std::string program_folder, NodeStore& nodes, Options options)
    : ProtocolRas(static_cast<int>(AccelMode::kPptp), std::move(program_folder), nodes,
                  std::move(options)) {}

}  // namespace orvane
