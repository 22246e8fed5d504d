// Raw ICMP over IPv4: the socket the latency probe sends its echo requests on
// and reads every echo reply of the host from. Opening one needs CAP_NET_RAW;
// without it the socket stays invalid and error() holds the errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::platform {

class IcmpSocket {
  public:
    IcmpSocket();
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    // errno of the last failed call (0 when none failed).
    int error() const { return error_; }

    // Sends one ICMP message (no IP header) to the address, given in network
    // byte order. True when the whole message was handed to the kernel.
    bool SendTo(uint32_t address_be, const uint8_t* data, std::size_t size);

    // Waits at most timeout_ms for a datagram to read. True when one is there.
    bool WaitReadable(int timeout_ms);

    // Reads one waiting datagram, IP header included, without blocking.
    // Returns its length (cut to size when longer), or -1.
    long Receive(uint8_t* buffer, std::size_t size);

  private:
    int fd_ = -1;
    int error_ = 0;
};

// The classic dotted-quad parser ("a.b.c.d", also "a.b.c", "a.b", "a", octal
// and hexadecimal parts). Network byte order; nullopt when the text is no
// address.
std::optional<uint32_t> ParseDottedQuad(const char* text);

// The current process id.
uint32_t CurrentProcessId();

}  // namespace orvane::platform
