// The remote-access dialer: dial-up tunnels the system brings up for an
// entry of a phonebook file. The client writes the phonebook, dials the entry
// with the node address and the tunnel account, and learns the connection's
// progress through a state callback. Backends for the tunnel software of each
// VPN strategy plug in behind this interface; a strategy without a backend
// fails to dial with an error text that names the missing software.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::platform {

// The product's dial entry.
inline constexpr const char* kDialEntryName = "pellix_jsq";

// Connection states the callback reports. 0..23 are the steps of a dial;
// the two below end it.
inline constexpr uint32_t kRasConnected = 8192;
inline constexpr uint32_t kRasDisconnected = 8193;

// Error codes of the dialer (the callback's error argument and the return
// value of the operations). 0 is success.
enum RasError : uint32_t {
    kRasOk = 0,
    kRasErrorInvalidHandle = 6,
    kRasErrorCannotFindPhonebookEntry = 623,
    kRasErrorCannotOpenPhonebook = 621,
    kRasErrorPortNotAvailable = 633,
    kRasErrorAuthenticationFailure = 691,
    kRasErrorNoAnswer = 678,
    kRasErrorRemoteDisconnection = 628,
    kRasErrorUserDisconnection = 631,
    kRasErrorPppTimeout = 718,
    kRasErrorUnrecognizedResponse = 800,  // the tunnel could not be established
    kRasErrorServerCertificate = 13801,   // the gateway's certificate is not trusted
    kRasErrorNotSupported = 50,           // the strategy is not offered
    kRasErrorSoftwareMissing = 10001,     // the tunnel software is not installed
    kRasErrorNoKernelPpp = 10002,         // the kernel has no PPP support
    kRasErrorNoKernelTun = 10003,         // the kernel has no tun device
    kRasErrorStrongSwanMissing = 10004,   // IKEv2: strongSwan is not installed
    kRasErrorPppMissing = 10005,          // PPTP: pppd or pptp is not installed
    kRasErrorL2tpNotOffered = 10006,      // L2TP exists but is never offered
    kRasErrorHelperRefused = 10007,       // the network helper will not serve this user
};

// Identifies one dial; 0 is no connection.
using RasConnection = uint64_t;

// What a dial asks for: the entry, the address dialled and the account.
struct RasDialParams {
    std::string entry;         // UTF-8
    std::string phone_number;  // the node address
    std::string user;
    std::string password;
};

// Called on a thread of the dialer for every state the connection passes and
// for an error (error != 0). Must not block.
using RasDialCallback = std::function<void(RasConnection connection, uint32_t state, uint32_t error)>;
// Called on a thread of the dialer once the connection is gone.
using RasDisconnectCallback = std::function<void()>;

struct RasConnectionInfo {
    RasConnection connection = 0;
    std::string entry;
};

class RemoteAccessDialer {
public:
    virtual ~RemoteAccessDialer() = default;

    // Starts dialling the entry of the phonebook file and returns at once;
    // the outcome comes through the callback. On success *connection is the
    // dial's handle (set before the first callback). Returns 0 or an error
    // code; on an error no callback follows.
    virtual uint32_t Dial(const std::string& phonebook_path, const RasDialParams& params,
                          RasDialCallback callback, RasConnection* connection) = 0;
    // Hangs the connection up and waits until it is gone; 0 or an error code.
    virtual uint32_t HangUp(RasConnection connection) = 0;
    // Every active connection.
    virtual std::vector<RasConnectionInfo> EnumConnections() = 0;
    // The connection's state (kRasConnected when up); 0 or an error code.
    virtual uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) = 0;
    // Calls back once the connection is gone (at once when it already is).
    // 0 or an error code.
    virtual uint32_t NotifyOnDisconnect(RasConnection connection,
                                        RasDisconnectCallback callback) = 0;
    // The text of an error code (UTF-8).
    virtual std::string ErrorText(uint32_t error) = 0;

    // Hangs up every connection of the entry. Returns how many were hung up,
    // -1 when the dialer could not be asked.
    virtual int HangUpEntry(const std::string& entry);
};

// The process-wide dialer. Until one is set, GetRemoteAccessDialer returns
// the system's dialer (the tunnel software backends of this machine, each
// picked by the phonebook entry's VPN strategy; a strategy without a backend
// fails to dial with a text that names what is missing).
void SetRemoteAccessDialer(RemoteAccessDialer* dialer);
RemoteAccessDialer* GetRemoteAccessDialer();
// The system's dialer, whatever is set.
RemoteAccessDialer& SystemRemoteAccessDialer();

// The texts of the dialer's own error codes; an unknown code reads
// "Remote access error <code>".
std::string RasErrorText(uint32_t error);

}  // namespace orvane::platform
