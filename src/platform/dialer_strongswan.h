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

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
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
        std::string value;                 // kValue
        std::vector<std::string> items;    // kList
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

// Whether packets of the type carry a name after the type byte.
inline bool IsNamedPacket(ViciPacketType type) {
    return type == ViciPacketType::kCommandRequest || type == ViciPacketType::kEventRegister ||
           type == ViciPacketType::kEventUnregister || type == ViciPacketType::kEvent;
}

// A whole packet: the 32-bit big-endian length, the type, the name (for the
// named types) and the message body.
std::string EncodeViciPacket(ViciPacketType type, std::string_view name, std::string_view body);

inline constexpr std::size_t kMaxViciPacket = 512 * 1024;
// charon logs every retransmission of a dial while it waits for the node, so
// a minute without a byte is a hung charon.
inline constexpr int kViciSilenceLimitMs = 60000;

struct ViciPacket {
    ViciPacketType type = ViciPacketType::kCommandResponse;
    std::string name;
    ViciSection message;
};

// One connection to a VICI socket. Reads block; shutting the socket down from
// another thread ends a blocked read.
class ViciClient {
  public:
    using EventHandler = std::function<void(const ViciPacket&)>;

    ~ViciClient() { Close(); }

    bool Connect(const std::string& path) {
        Close();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool Send(ViciPacketType type, std::string_view name, const ViciSection& message) {
        const auto body = EncodeViciMessage(message);
        if (!body) return false;
        const std::string packet = EncodeViciPacket(type, name, *body);
        std::size_t sent = 0;
        while (sent < packet.size()) {
            const ssize_t n = send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // An answer is waited for at most this long after the last byte of
    // charon: a hung charon ends the dial instead of holding it for ever.
    // The watch of a connected tunnel waits without a limit (-1).
    void set_silence_limit_ms(int limit) { silence_limit_ms_ = limit; }

    // The last Read failed only because charon said nothing at all within
    // the silence limit (the stream is still in step).
    bool quiet() const { return quiet_; }

    std::optional<ViciPacket> Read() {
        char header[4];
        quiet_ = false;
        if (!ReadExactly(header, sizeof(header), /*first=*/true)) return std::nullopt;
        const uint32_t length = (static_cast<uint32_t>(static_cast<uint8_t>(header[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(header[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(header[2])) << 8) |
                                static_cast<uint8_t>(header[3]);
        if (length == 0 || length > kMaxViciPacket) return std::nullopt;
        std::string payload(length, '\0');
        if (!ReadExactly(payload.data(), payload.size())) return std::nullopt;
        ViciPacket packet;
        packet.type = static_cast<ViciPacketType>(static_cast<uint8_t>(payload[0]));
        std::size_t pos = 1;
        if (IsNamedPacket(packet.type)) {
            if (payload.size() < 2) return std::nullopt;
            const std::size_t name_length = static_cast<uint8_t>(payload[1]);
            if (payload.size() - 2 < name_length) return std::nullopt;
            packet.name = payload.substr(2, name_length);
            pos = 2 + name_length;
        }
        auto message = DecodeViciMessage(std::string_view(payload).substr(pos));
        if (!message) return std::nullopt;
        packet.message = std::move(*message);
        return packet;
    }

    // Sends the command and reads until its answer; events that come in
    // between go to on_event. nullopt when the connection failed or charon
    // does not know the command.
    std::optional<ViciSection> Command(std::string_view command, const ViciSection& message,
                                       const EventHandler& on_event = {}) {
        if (!Send(ViciPacketType::kCommandRequest, command, message)) return std::nullopt;
        for (;;) {
            auto packet = Read();
            if (!packet) return std::nullopt;
            if (packet->type == ViciPacketType::kEvent) {
                if (on_event) on_event(*packet);
                continue;
            }
            if (packet->type == ViciPacketType::kCommandResponse) return std::move(packet->message);
            return std::nullopt;
        }
    }

    bool Register(std::string_view event) {
        if (!Send(ViciPacketType::kEventRegister, event, ViciSection())) return false;
        for (;;) {
            auto packet = Read();
            if (!packet) return false;
            if (packet->type == ViciPacketType::kEvent) continue;
            return packet->type == ViciPacketType::kEventConfirm;
        }
    }

  private:
    bool ReadExactly(char* out, std::size_t size, bool first = false) {
        std::size_t got = 0;
        while (got < size) {
            pollfd readable{fd_, POLLIN, 0};
            const int ready = poll(&readable, 1, silence_limit_ms_);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && first && got == 0) quiet_ = true;
            if (ready <= 0) return false;
            const ssize_t n = recv(fd_, out + got, size - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    int silence_limit_ms_ = kViciSilenceLimitMs;
    bool quiet_ = false;
};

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
    std::string node;  // remote address
    std::string user;  // EAP identity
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
