// One IPv4 TCP connection whose connect and waits can be cut short by a wake
// event, and whose sends never raise SIGPIPE: a peer that went away is an
// error of the send, not the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wake_event.h"

namespace orvane::platform {

class TcpStream {
  public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Makes the socket (closing one made before). False with error() set.
    bool Open();
    // Connects the socket (made first when there is none) to the dotted
    // address within timeout_ms, or until the wake event is signalled
    // (error() is then ECANCELED). False on failure, which closes the
    // socket: error() holds the errno (EINVAL for an address that is not
    // one, ETIMEDOUT when the time ran out).
    bool Connect(const std::string& address, uint16_t port, int timeout_ms,
                 const WakeEvent* cancel);
    // Sends all bytes, waiting at most timeout_ms for room each time the
    // peer does not drain. Returns the bytes sent: fewer than size on an
    // error, the time running out or the wake event.
    std::size_t Send(const void* data, std::size_t size, int timeout_ms,
                     const WakeEvent* cancel = nullptr);
    // Waits for something to read (or the peer's end) as WaitReadable does.
    WaitOutcome WaitReadable(int timeout_ms, const WakeEvent* wake = nullptr);
    // Reads what is there without waiting: the byte count, 0 when the peer
    // closed, -1 on an error (error() is EAGAIN when nothing is there yet).
    long Receive(void* buffer, std::size_t size);
    void Close();

    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }
    // The last Receive failed only because nothing was there yet.
    bool nothing_waiting() const;

  private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace orvane::platform
