// The IKEv2 backend of the dialer: strongSwan's charon, run as our own
// isolated instance. Each dial starts a charon of its own in a private mount
// namespace (a private folder stands in for /run, so its PID file and VICI
// socket never meet those of a strongSwan the user runs), on random IKE ports,
// with only the plugins an EAP-MSCHAPv2 remote-access client needs. The
// trusted authorities, the EAP secret and the connection are handed over
// through the VICI socket, so the password never touches the disk or a
// command line. IPsec runs in user space (kernel-libipsec) over a tun device,
// which then carries the alias "pellix_jsq" for the route manager. charon's
// own routes go to a private table that only marked packets (none) consult:
// the tunnel is never the default route, only the route manager's routes send
// traffic into it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dial_backend.h"

namespace orvane::platform {

// --- VICI messages -------------------------------------------------------------

// A VICI message: named values, lists and sections, in order.
class ViciSection {
public:
    struct Entry {
        enum class Kind { kValue, kList, kSection };
        Kind kind = Kind::kValue;
        std::string name;
        std::string value;               // kValue
        std::vector<std::string> items;  // kList
        std::vector<ViciSection> section;  // kSection: exactly one
    };

    void Set(std::string name, std::string value);
    void SetList(std::string name, std::vector<std::string> items);
    // Adds a subsection and returns it (valid until the next Add).
    ViciSection& Add(std::string name);

    // The first entry of that name and kind, or null.
    const std::string* Value(std::string_view name) const;
    const std::vector<std::string>* List(std::string_view name) const;
    const ViciSection* Section(std::string_view name) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The message encoding (without the packet header). Names longer than 255
// bytes or values longer than 65535 give nullopt.
std::optional<std::string> EncodeViciMessage(const ViciSection& message);
// nullopt for a malformed message (a truncated element, an unknown type,
// sections not closed or closed too often).
std::optional<ViciSection> DecodeViciMessage(std::string_view bytes);

enum class ViciPacketType : uint8_t {
    kCommandRequest = 0,
    kCommandResponse = 1,
    kCommandUnknown = 2,
    kEventRegister = 3,
    kEventUnregister = 4,
    kEventConfirm = 5,
    kEventUnknown = 6,
    kEvent = 7,
};

// A whole packet: the 32-bit big-endian length, the type, the name (for the
// named types) and the message body.
std::string EncodeViciPacket(ViciPacketType type, std::string_view name, std::string_view body);

// --- charon's configuration ------------------------------------------------------

// The private charon's settings file. run_folder is where the folder bound
// over /run appears inside charon's namespace ("/run").
struct CharonPaths {
    std::string run_folder = "/run";
    std::string vici_socket_name = "charon.vici";
};
// Plugins the client needs, in load order (kernel-libipsec before
// kernel-netlink, so user-space IPsec is the one in use).
const std::vector<std::string>& CharonPlugins();
// The routing table and rule priority charon is confined to, and the
// firewall mark its rule asks for (a mark nothing sets).
inline constexpr uint32_t kCharonRoutingTable = 28017;
inline constexpr uint32_t kCharonRoutingMark = 0x6f72;
std::string CharonSettings(const CharonPaths& paths);

// What a dial asks of charon.
struct IkeDialConfig {
    std::string node;      // remote address
    std::string user;      // EAP identity
};
inline constexpr const char* kIkeConnectionName = "pellix_jsq";
// The "load-conn" message of the connection.
ViciSection IkeConnectionMessage(const IkeDialConfig& config);
// The "load-shared" message carrying the EAP secret.
ViciSection EapSecretMessage(const std::string& user, const std::string& password);

// --- charon's progress --------------------------------------------------------------

// What one line of charon's log (a control-log message) means for the dial:
// a state to report (0: none; kRasConnected never comes from here) and an
// error (0: none).
struct IkeLogMeaning {
    uint32_t state = 0;
    uint32_t error = 0;
    bool has_state = false;
};
IkeLogMeaning ClassifyCharonLog(std::string_view line);

// The name of the tun device a descriptor is attached to, from the text of
// /proc/<pid>/fdinfo/<fd> ("iff:\t<name>"); empty when it is none.
std::string TunNameFromFdinfo(std::string_view fdinfo);

// --- the backend ---------------------------------------------------------------------

class StrongSwanDialBackend : public DialBackend {
public:
    // Where the strongSwan pieces are looked for.
    struct Software {
        std::string charon = "/usr/lib/ipsec/charon";
        std::string plugin_folder = "/usr/lib/ipsec/plugins";
        std::string env = "/usr/bin/env";
        std::string tun_control = "/dev/net/tun";
    };

    StrongSwanDialBackend();
    explicit StrongSwanDialBackend(Software software);
    ~StrongSwanDialBackend() override;

    // 0 when everything a dial needs is there; kRasErrorStrongSwanMissing or
    // kRasErrorNoKernelTun otherwise.
    uint32_t CheckSoftware() const;

    uint32_t Dial(const PhonebookEntry& entry, const RasDialParams& params,
                  RasConnection connection, RasDialCallback callback) override;
    uint32_t HangUp(RasConnection connection) override;
    uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) override;
    uint32_t NotifyOnDisconnect(RasConnection connection, RasDisconnectCallback callback) override;
    RasConnection ActiveConnection() override;

    // The folder the connection's charon keeps its files in (bound over its
    // /run): <runtime folder>/strongswan; empty without a runtime folder.
    static std::string PrivateFolder(const DialerSettings& settings);
    // The tun device of the connection while it is up, empty otherwise.
    std::string TunnelDevice();
    // Folders of this backend's own instead of the dialer's (the network
    // helper runs one backend per caller).
    void UseSettings(DialerSettings settings);

    class Session;

private:
    Software software_;
    std::mutex mutex_;
    std::optional<DialerSettings> settings_;
    std::shared_ptr<Session> session_;
};

}  // namespace orvane::platform
