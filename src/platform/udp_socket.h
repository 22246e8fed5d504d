// One IPv4 UDP socket and the last error of its calls, numbered as WinSock
// numbers them (the numbers the product's log lines show). The loopback link
// between the client and the monitor runs on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/wake_event.h"

struct sockaddr_in;

namespace orvane::platform {

inline constexpr int kWsaTimedOut = 10060;

// The WinSock number for a socket call's errno; an errno without one is
// returned as it is.
int WinsockErrorFromErrno(int error);

class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket (closing one made before). False on failure, which
    // is kept as the last error.
    bool Open();
    // Binds to a dotted address and a port (0: the system picks one).
    bool Bind(const char* address, uint16_t port);
    // Sends the block as one datagram. Returns the bytes sent or -1.
    long SendTo(const void* data, std::size_t size, const char* address, uint16_t port);
    // Receives one datagram (cut to size). Returns its byte count or -1; the
    // sender's dotted address and port when asked for.
    long Receive(void* buffer, std::size_t size, std::string* from_address = nullptr,
                 uint16_t* from_port = nullptr);
    // The socket's receive time-out; 0 waits for ever.
    bool SetReceiveTimeout(int timeout_ms);
    // Waits at most timeout_ms (0: just looks) for a datagram to read.
    bool WaitReadable(int timeout_ms);
    // Waits as platform::WaitReadable does: a datagram (or a pending error),
    // the wake event, or the time running out (negative: no limit).
    WaitOutcome Wait(int timeout_ms, const WakeEvent* wake);

    // One datagram read without waiting.
    struct Datagram {
        std::size_t size = 0;       // bytes stored (cut to the buffer)
        std::size_t sent_size = 0;  // bytes the sender sent: more than size when cut
        uint32_t from_be = 0;       // sender's address, network byte order
        uint16_t from_port = 0;
    };
    // nullopt when none is waiting (last_error() is then the time-out) or the
    // read failed.
    std::optional<Datagram> ReceiveWaiting(void* buffer, std::size_t size);
    void Close();

    bool valid() const { return fd_ >= 0; }
    int last_error() const { return last_error_; }
    // The bound local port, 0 when unbound or closed.
    uint16_t local_port() const;

  private:
    void Fail(int error);
    // recvfrom with the flags, EINTR retried; the byte count or -1 (kept as
    // the last error).
    long ReceiveRaw(void* buffer, std::size_t size, int flags, sockaddr_in& from);

    int fd_ = -1;
    int last_error_ = 0;
};

}  // namespace orvane::platform
