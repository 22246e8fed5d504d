// The echo engine latency probes go through: one ICMP socket serves any
// number of outstanding echoes, read by one receiving thread of the engine's
// own (the shared engine of a process) or by the waiting threads themselves
// (kWaiters, no thread of its own), so measuring a node list of hundreds of
// addresses costs neither a thread nor a socket per address.
//
// Each request is registered under (address, sequence) before it is sent and
// completed only by an echo reply from that address with that sequence (and,
// on a raw socket, our identifier). The echo time is taken on the local
// monotonic clock from just before sending to the reading of the reply; what
// the reply carries back is never trusted for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "accel/latency_probe.h"
#include "platform/icmp_socket.h"

namespace orvane {

// Who reads the replies off the socket.
enum class EchoReading {
    // A receiving thread of the engine's own: replies are read as they come
    // whoever waits.
    kOwnThread,
    // The threads waiting for a reply, one at a time, each reading for all:
    // no thread wakes but the one a reply is for. For a program that probes
    // now and then from one thread and should cost nothing in between.
    kWaiters,
};

class EchoEngine {
  public:
    // The name its receiving thread goes by, as the system's tools show it.
    static constexpr const char* kReceiverThreadName = "orvane-echo";

    using Clock = std::chrono::steady_clock;

    // The engine of this process and network namespace, made on first use
    // and kept while anyone holds it.
    static std::shared_ptr<EchoEngine> Shared();

    // Serves the socket (which may be invalid: every probe then fails at once).
    explicit EchoEngine(std::unique_ptr<platform::IcmpSocket> socket,
                        EchoReading reading = EchoReading::kOwnThread);
    ~EchoEngine();
    EchoEngine(const EchoEngine&) = delete;
    EchoEngine& operator=(const EchoEngine&) = delete;

    bool ready() const { return socket_->valid(); }
    platform::IcmpSocketKind kind() const { return socket_->kind(); }
    // Why there is no socket ("" when there is one).
    const std::string& open_error() const { return socket_->open_error(); }
    // The identifier of our requests, read low byte first as on the wire.
    uint16_t identifier() const { return identifier_; }

    struct Echo;
    using Ticket = std::shared_ptr<Echo>;

    // Sends one request to the address (network byte order) and keeps it
    // waiting for its reply; null when it could not be sent. With track
    // false the request is only sent (its reply is dropped): null then too,
    // and *sent tells whether it went out.
    Ticket Send(uint32_t address_be, bool track = true, bool* sent = nullptr);
    // Waits until the echo's reply came or until timeout_ms after it was
    // sent. Fills the result when it came. Forgets the echo either way.
    bool Wait(const Ticket& echo, EchoResult* result, uint32_t timeout_ms);

    // Requests waiting for their reply (tests look at it).
    std::size_t Outstanding() const;

  private:
    void ReceiveLoop();
    // Reads every datagram there is, each timed as it is read.
    void ReceiveWaiting();
    // kWaiters: reads the socket until the echo is done or the deadline.
    void WaitReading(std::unique_lock<std::mutex>& lock, const Echo& echo,
                     Clock::time_point deadline);
    // read_at: when the reply was read; age: how long before that it came.
    void Complete(uint32_t from_be, const EchoReply& reply, Clock::time_point read_at,
                  Clock::duration age);
    void Forget(const Echo& echo);

    std::unique_ptr<platform::IcmpSocket> socket_;
    EchoReading reading_;
    uint16_t identifier_ = 0;
    // kWaiters: a waiter is reading the socket now (under mutex_).
    bool reader_busy_ = false;
    platform::WakeEvent wake_;
    mutable std::mutex mutex_;
    std::condition_variable replied_;
    std::map<uint64_t, Ticket> waiting_;  // key: address << 16 | sequence
    std::thread receiver_;
};

}  // namespace orvane
