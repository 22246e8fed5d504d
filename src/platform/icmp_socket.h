// ICMP over IPv4: the socket the latency probe sends its echo requests on and
// reads the echo replies from. Two kinds exist on Linux:
//  - a ping socket (datagram, protocol ICMP): needs no privilege when the
//    group is inside net.ipv4.ping_group_range; the kernel sets the echo
//    identifier and the checksum, hands over only the replies to this socket,
//    and without the IP header;
//  - a raw socket: needs CAP_NET_RAW and sees every echo reply of the host,
//    IP header first.
// The default constructor prefers the ping socket and takes the raw one only
// when the ping socket is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/wake_event.h"

namespace orvane::platform {

enum class IcmpSocketKind { kNone, kPing, kRaw };

// "none", "ping", "raw".
const char* IcmpSocketKindName(IcmpSocketKind kind);

// One datagram read from the socket.
struct IcmpDatagram {
    std::size_t size = 0;    // bytes stored (cut to the buffer)
    uint32_t from_be = 0;    // sender, network byte order
    std::optional<int> ttl;  // the reply's time-to-live, when known
    // How long before it was read the kernel took it in, when the kernel
    // said: a reader that was slow to run does not make the reply late.
    std::optional<std::chrono::nanoseconds> age;
};

class IcmpSocket {
  public:
    // A ping socket, else (refused) a raw socket.
    IcmpSocket();
    // Tries the kinds in the order given, the next only when the one before
    // was refused.
    explicit IcmpSocket(std::initializer_list<IcmpSocketKind> tries);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    IcmpSocketKind kind() const { return kind_; }
    // errno of the last failed call (0 when none failed).
    int error() const { return error_; }
    // Why no socket could be opened: each kind tried with its errno; "" when
    // one was opened.
    const std::string& open_error() const { return open_error_; }
    // A ping socket's echo identifier, as the kernel writes it into every
    // request (network byte order on the wire); 0 for other kinds.
    uint16_t ping_identifier() const { return ping_identifier_; }
    int fd() const { return fd_; }

    // Sends one ICMP message (no IP header) to the address, given in network
    // byte order. True when the whole message was handed to the kernel.
    bool SendTo(uint32_t address_be, const uint8_t* data, std::size_t size);

    // Waits for a datagram (or an error), the wake event or the time
    // (negative: no limit), as platform::WaitReadable does.
    WaitOutcome Wait(int timeout_ms, const WakeEvent* wake);

    // Reads one waiting datagram without blocking: IP header first on a raw
    // socket, the ICMP message alone on a ping socket. Returns its length
    // (cut to size when longer), or -1.
    long Receive(uint8_t* buffer, std::size_t size);
    // Same, with the sender and (when known) the time-to-live.
    std::optional<IcmpDatagram> ReceiveFrom(uint8_t* buffer, std::size_t size);

  private:
    bool Open(IcmpSocketKind kind);

    int fd_ = -1;
    int error_ = 0;
    IcmpSocketKind kind_ = IcmpSocketKind::kNone;
    uint16_t ping_identifier_ = 0;
    std::string open_error_;
};

// The classic dotted-quad parser ("a.b.c.d", also "a.b.c", "a.b", "a", octal
// and hexadecimal parts). Network byte order; nullopt when the text is no
// address.
std::optional<uint32_t> ParseDottedQuad(const char* text);

// The current process id.
uint32_t CurrentProcessId();

// Which network namespace the calling thread is in: a socket made now
// serves that namespace. Equal values, same namespace; {0, 0} when unknown.
struct NetworkNamespaceId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const NetworkNamespaceId&) const = default;
};
NetworkNamespaceId CurrentNetworkNamespace();

}  // namespace orvane::platform
