/*
 * Chooses the process-wide remote-access dialer and implements SystemDialer, which routes each
 * dial to a backend picked by the phonebook entry's vpn_strategy. SetRemoteAccessDialer can
 * install another dialer; otherwise GetRemoteAccessDialer falls back to the single SystemDialer
 * instance. SystemDialer hands out increasing connection handles and records, under one mutex, the
 * entry and backend of each. HangUp, GetConnectStatus and NotifyOnDisconnect look the handle up
 * and forward the call to that backend. IKEv2 and PPTP dials go through a NetdDialBackend built on
 * the process's helper client instead of the registered backend.
 */
#include "platform/remote_access.h"

#include <errno.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dial_backend.h"
#include "platform/dialer_netd.h"
#include "platform/netd_client.h"

namespace orvane::platform {

namespace {

// Atomic so that setting and reading the dialer may happen on different threads; null selects the
// system dialer, and the pointee is not owned here.
std::atomic<RemoteAccessDialer*> g_dialer{nullptr};

// Guards g_settings; GetDialerSettings returns a copy taken under the lock.
std::mutex g_settings_mutex;
DialerSettings g_settings;

}  // namespace

int RemoteAccessDialer::HangUpEntry(const std::string& entry) {
    int count = 0;
    for (const RasConnectionInfo& info : EnumConnections()) {
        if (info.entry != entry) continue;
        // Only connections the dialer still reports are tried; one counts when its HangUp returns
        // kRasOk.
        if (HangUp(info.connection) == kRasOk) ++count;
    }
    return count;
}

void SetRemoteAccessDialer(RemoteAccessDialer* dialer) { g_dialer = dialer; }

RemoteAccessDialer* GetRemoteAccessDialer() {
    RemoteAccessDialer* dialer = g_dialer.load();
    return dialer ? dialer : &SystemRemoteAccessDialer();
}

RemoteAccessDialer& SystemRemoteAccessDialer() { return SystemDialerInstance(); }

SystemDialer& SystemDialerInstance() {
    static SystemDialer dialer;
    return dialer;
}

void SetDialerSettings(const DialerSettings& settings) {
    std::lock_guard lock(g_settings_mutex);
    g_settings = settings;
}

DialerSettings GetDialerSettings() {
    std::lock_guard lock(g_settings_mutex);
    return g_settings;
}

struct SystemDialer::State {
    std::mutex mutex;
    std::map<int, std::shared_ptr<DialBackend>> backends;
    // Not root: the helper dials IKEv2 and PPTP in their stead.
    std::map<int, std::shared_ptr<DialBackend>> helper_backends;
    // Every handle handed out, with its entry and backend, until hung up.
    struct Connection {
        std::string entry;
        std::shared_ptr<DialBackend> backend;
    };
    std::map<RasConnection, Connection> connections;
    // Handle 0 stands for no connection (Dial leaves it on failure), so numbering starts at 1 and
    // is not reused.
    RasConnection next = 1;

    // Returns a shared copy of the backend so the caller can call into it after the lock is
    // released; null for an unknown or hung-up handle.
    std::shared_ptr<DialBackend> BackendOf(RasConnection connection, std::string* entry = nullptr) {
        std::lock_guard lock(mutex);
        const auto found = connections.find(connection);
        if (found == connections.end()) return nullptr;
        if (entry) *entry = found->second.entry;
        return found->second.backend;
    }
};

SystemDialer::SystemDialer() : state_(std::make_unique<State>()) {}
SystemDialer::~SystemDialer() = default;

void SystemDialer::SetBackend(int vpn_strategy, std::unique_ptr<DialBackend> backend) {
    std::lock_guard lock(state_->mutex);
    state_->backends[vpn_strategy] = std::move(backend);
}

uint32_t SystemDialer::Dial(const std::string& phonebook_path, const RasDialParams& params,
                            RasDialCallback callback, RasConnection* connection) {
    // Cleared first so that every early error return leaves *connection at 0.
    if (connection) *connection = 0;
    const auto entry = ReadPhonebookEntry(phonebook_path, params.entry);
    if (!entry) return kRasErrorCannotFindPhonebookEntry;
    const int strategy = entry->vpn_strategy();
    std::shared_ptr<DialBackend> backend;
    RasConnection handle = 0;
    int unavailable = 0;
    NetdClient* helper = nullptr;
    if (strategy == kVpnStrategyIkev2 || strategy == kVpnStrategyPptp) {
        // The helper is looked up before the lock is taken. EACCES (the helper refused this
        // program) gets its own error; any other failure reads as the port not being available.
        helper = ProcessNetdClient(&unavailable);
        if (unavailable == EACCES) return kRasErrorHelperRefused;
        if (unavailable != 0) return kRasErrorPortNotAvailable;
    }
    {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->backends.find(strategy);
        // A registered backend is required even when the helper will dial, so a missing one
        // reports the software that strategy needs.
        if (found == state_->backends.end() || !found->second) {
            switch (strategy) {
                case kVpnStrategyIkev2:
                    return kRasErrorStrongSwanMissing;
                case kVpnStrategyPptp:
                    return kRasErrorPppMissing;
                case kVpnStrategyL2tp:
                    return kRasErrorL2tpNotOffered;
                default:
                    return kRasErrorNotSupported;
            }
        }
        backend = found->second;
        if (helper) {
            // One helper backend per strategy, made on the first such dial and reused afterwards.
            auto& through = state_->helper_backends[strategy];
            if (!through) {
                through = std::make_shared<NetdDialBackend>(
                    *helper, strategy == kVpnStrategyIkev2 ? "ikev2" : "pptp");
            }
            backend = through;
        }
        handle = state_->next++;
        // A backend runs one connection: its earlier handle is gone now.
        for (auto it = state_->connections.begin(); it != state_->connections.end();) {
            // For example, if handle 3 runs on the IKEv2 backend, a new IKEv2 dial as handle 5
            // drops 3, and HangUp(3) then returns kRasErrorInvalidHandle.
            it = it->second.backend == backend ? state_->connections.erase(it) : std::next(it);
        }
        state_->connections[handle] = State::Connection{entry->name, backend};
    }
    // The handle is recorded and published before backend->Dial, which runs without the lock, so
    // the handle can already be looked up while the dial is in progress.
    if (connection) *connection = handle;
    const uint32_t error = backend->Dial(*entry, params, handle, std::move(callback));
    // A failed dial leaves no record and resets *connection to 0; the earlier connection dropped
    // for this backend stays dropped.
    if (error != kRasOk) {
        std::lock_guard lock(state_->mutex);
        state_->connections.erase(handle);
        if (connection) *connection = 0;
    }
    return error;
}

uint32_t SystemDialer::HangUp(RasConnection connection) {
    auto backend = state_->BackendOf(connection);
    if (!backend) return kRasErrorInvalidHandle;
    // The backend is called without the dialer's lock. An invalid-handle answer means the backend
    // no longer runs this connection, which counts as hung up; the handle is dropped in every
    // case.
    const uint32_t error = backend->HangUp(connection);
    std::lock_guard lock(state_->mutex);
    state_->connections.erase(connection);
    return error == kRasErrorInvalidHandle ? kRasOk : error;
}

std::vector<RasConnectionInfo> SystemDialer::EnumConnections() {
    // The backends are asked without our lock held: a backend may hold its
    // own lock while it calls into the dialer.
    std::vector<std::pair<RasConnectionInfo, std::shared_ptr<DialBackend>>> known;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [handle, connection] : state_->connections) {
            known.emplace_back(RasConnectionInfo{handle, connection.entry}, connection.backend);
        }
    }
    std::vector<RasConnectionInfo> out;
    // A handle can stay in the map while its backend no longer runs it; it is listed only when the
    // backend's ActiveConnection is that handle.
    for (auto& [info, backend] : known) {
        // Only what the backend still runs.
        if (backend->ActiveConnection() == info.connection) out.push_back(std::move(info));
    }
    return out;
}

uint32_t SystemDialer::GetConnectStatus(RasConnection connection, uint32_t* state) {
    auto backend = state_->BackendOf(connection);
    if (!backend) return kRasErrorInvalidHandle;
    return backend->GetConnectStatus(connection, state);
}

uint32_t SystemDialer::NotifyOnDisconnect(RasConnection connection,
                                          RasDisconnectCallback callback) {
    auto backend = state_->BackendOf(connection);
    if (!backend) return kRasErrorInvalidHandle;
    return backend->NotifyOnDisconnect(connection, std::move(callback));
}

// Gives the same text as RasErrorText, for callers that only hold a dialer.
std::string SystemDialer::ErrorText(uint32_t error) { return RasErrorText(error); }

std::string RasErrorText(uint32_t error) {
    switch (error) {
        case kRasOk:
            return "The operation completed successfully.";
        case kRasErrorInvalidHandle:
            return "The connection handle is invalid.";
        case kRasErrorCannotOpenPhonebook:
            return "The remote access phonebook file could not be opened.";
        case kRasErrorCannotFindPhonebookEntry:
            return "The remote access connection entry was not found in the phonebook.";
        case kRasErrorPortNotAvailable:
            return "The tunnel device is already in use or could not be opened.";
        case kRasErrorAuthenticationFailure:
            return "The remote connection was denied because the user name and password "
                   "combination you provided is not recognized.";
        case kRasErrorNoAnswer:
            return "There was no answer from the remote server.";
        case kRasErrorRemoteDisconnection:
            return "The connection was terminated by the remote computer.";
        case kRasErrorUserDisconnection:
            return "The connection was terminated by the user.";
        case kRasErrorPppTimeout:
            return "The connection timed out waiting for a valid response from the remote "
                   "computer.";
        case kRasErrorUnrecognizedResponse:
            return "The tunnel to the remote server could not be established.";
        case kRasErrorServerCertificate:
            return "The remote server's certificate is not trusted.";
        case kRasErrorNotSupported:
            return "This kind of VPN connection is not offered.";
        case kRasErrorSoftwareMissing:
            return "The VPN software for this connection is not installed.";
        case kRasErrorStrongSwanMissing:
            return "IKEv2 connections need strongSwan (charon and swanctl, with the "
                   "EAP-MSCHAPv2 and kernel-libipsec plugins), which is not installed.";
        case kRasErrorPppMissing:
            return "PPTP connections need pppd and pptp, which are not installed.";
        case kRasErrorNoKernelPpp:
            return "This system's kernel has no PPP support (/dev/ppp), so PPTP connections "
                   "cannot be made.";
        case kRasErrorL2tpNotOffered:
            return "L2TP connections are not offered.";
        case kRasErrorHelperRefused:
            return std::string("The network helper orvane-netd refused this program: ") +
                   kNetdRefusal + ".";
        case kRasErrorNoKernelTun:
            return "This system's kernel has no tun device (/dev/net/tun), so the tunnel "
                   "cannot be made.";
        default:
            // Codes with no text of their own still get a message carrying the number in decimal.
            return "Remote access error " + std::to_string(error);
    }
}

}  // namespace orvane::platform
