// One tunnel technology behind the system's remote-access dialer: it brings a
// tunnel up for a phonebook entry and reports the connection's states. The
// dialer picks the backend by the entry's VPN strategy and hands out the
// connection handles; a backend runs one connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/phonebook.h"
#include "platform/remote_access.h"

namespace orvane::platform {

// Where the dialer's backends keep their files.
struct DialerSettings {
    // The product's own IKEv2 configuration folder (its "x509ca" subfolder
    // holds the trusted authorities).
    std::string ike_config_folder;
    // A private folder for sockets, process records and secrets that must
    // not outlive a connection; empty: the product's runtime folder.
    std::string runtime_folder;
    // A connected IKEv2 tunnel's charon is asked for a sign of life after
    // this long without a word from it; one that then stays silent for the
    // answer limit is hung, and its tunnel counts as dropped.
    int ike_liveness_period_ms = 30000;
    int ike_answer_limit_ms = 60000;
};

class DialBackend {
public:
    virtual ~DialBackend() = default;

    // Starts bringing the entry's tunnel up and returns at once; the states
    // and a failure come through the callback, on a thread of the backend,
    // each with this connection handle. Returns 0 or an error code (then no
    // callback follows). A connection of this backend that still runs is
    // hung up first.
    virtual uint32_t Dial(const PhonebookEntry& entry, const RasDialParams& params,
                          RasConnection connection, RasDialCallback callback) = 0;
    // Takes the connection down and waits until nothing of it is left
    // (daemon, interface, routes, secrets). 0, or kRasErrorInvalidHandle
    // when the backend has no such connection.
    virtual uint32_t HangUp(RasConnection connection) = 0;
    // kRasConnected while the tunnel is up; another state while it is being
    // brought up; kRasErrorInvalidHandle when the backend has no such
    // connection (any more).
    virtual uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) = 0;
    // Calls back once, on a thread of the backend, when the connection is
    // gone for whatever reason (at once when it already is).
    virtual uint32_t NotifyOnDisconnect(RasConnection connection,
                                        RasDisconnectCallback callback) = 0;
    // The backend's connection, 0 when it has none.
    virtual RasConnection ActiveConnection() = 0;
};

// The dialer that dispatches to the backends by VPN strategy. Owns them.
class SystemDialer : public RemoteAccessDialer {
public:
    SystemDialer();
    ~SystemDialer() override;

    // Installs the backend of a strategy (replacing one there).
    void SetBackend(int vpn_strategy, std::unique_ptr<DialBackend> backend);

    uint32_t Dial(const std::string& phonebook_path, const RasDialParams& params,
                  RasDialCallback callback, RasConnection* connection) override;
    uint32_t HangUp(RasConnection connection) override;
    std::vector<RasConnectionInfo> EnumConnections() override;
    uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) override;
    uint32_t NotifyOnDisconnect(RasConnection connection, RasDisconnectCallback callback) override;
    std::string ErrorText(uint32_t error) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The system dialer (see SystemRemoteAccessDialer) as the dispatcher, for
// installing its backends at start-up.
SystemDialer& SystemDialerInstance();

// The settings the backends were made with.
void SetDialerSettings(const DialerSettings& settings);
DialerSettings GetDialerSettings();

}  // namespace orvane::platform
