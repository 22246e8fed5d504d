// PPTP connections: pppd with the pptp helper as its pty. pppd names the
// interface after the entry, authenticates with MS-CHAPv2 only and never
// touches the default route; the route manager alone sends traffic into the
// tunnel. The account reaches pppd through a private options file, never its
// command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dial_backend.h"

namespace orvane::platform {

// The programs and the kernel device a PPTP connection needs.
struct PptpPaths {
    std::string pppd = "/usr/sbin/pppd";
    std::string pptp = "/usr/sbin/pptp";
    std::string ppp_device = "/dev/ppp";
};

// What pppd is started with: its argument vector (argv[0] the program) and
// the text of the private options file that carries the account.
struct PppdCommand {
    std::vector<std::string> argv;
    std::string secret_text;
};

// True for a dotted IPv4 address or a host name of letters, digits, '-' and
// '.': nothing the shell that pppd runs the pty command through would read.
bool IsSafeNodeAddress(const std::string& node);

// The value as one word of a pppd options file: in double quotes, with '\'
// and '"' escaped by a backslash. nullopt for what pppd cannot take: control
// characters, or 256 bytes and more.
std::optional<std::string> QuotePppdWord(const std::string& value);

// The pppd command for the entry and the dial parameters; secret_path is the
// private file the secret text goes to. kRasOk, or: kRasErrorUnrecognizedResponse
// for a node address or entry name that cannot be used safely,
// kRasErrorAuthenticationFailure for an account pppd cannot take.
uint32_t BuildPppdCommand(const PhonebookEntry& entry, const RasDialParams& params,
                          const PptpPaths& paths, const std::string& secret_path,
                          PppdCommand* command);

// What one line of pppd's (or pptp's) output says about the connection.
enum class PppdEvent {
    kNone,
    kInterface,        // "Using interface <name>": detail = the name
    kDeviceConnected,  // "Connect: <if> <--> <pty>": the pty helper reached the node
    kAuthenticated,    // "... authentication succeeded"
    kAuthFailed,       // "... authentication failed"
    kLocalAddress,     // "local  IP address <a>": detail = the address; the link is up
    kNoAnswer,         // the node did not answer or refused the call
    kNoKernelPpp,      // pppd found no PPP support in the kernel
};
struct PppdLine {
    PppdEvent event = PppdEvent::kNone;
    std::string detail;
};
PppdLine ParsePppdLine(const std::string& line);

// True when the kernel has PPP: the device opens (it is made first when the
// kernel lists the ppp character device but the node is missing).
bool KernelHasPpp(const std::string& device = "/dev/ppp");

// One pppd at a time. The callbacks run on the connection's watcher thread
// and must not dial or hang up through this backend (a hang-up waits for
// that thread).
class PptpDialBackend : public DialBackend {
  public:
    explicit PptpDialBackend(PptpPaths paths = {});
    ~PptpDialBackend() override;
    PptpDialBackend(const PptpDialBackend&) = delete;
    PptpDialBackend& operator=(const PptpDialBackend&) = delete;

    // kRasErrorPppMissing without pppd or pptp, kRasErrorNoKernelPpp without
    // PPP in the kernel, both at once; the errors of BuildPppdCommand.
    uint32_t Dial(const PhonebookEntry& entry, const RasDialParams& params,
                  RasConnection connection, RasDialCallback callback) override;
    uint32_t HangUp(RasConnection connection) override;
    uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) override;
    uint32_t NotifyOnDisconnect(RasConnection connection, RasDisconnectCallback callback) override;
    RasConnection ActiveConnection() override;

    // The pid of the running pppd, 0 when there is none.
    pid_t DaemonPid();
    // Folders of this backend's own instead of the dialer's (the network
    // helper runs one backend per caller). Before the first dial.
    void UseSettings(DialerSettings settings);

  private:
    struct Connection;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform
