// ICMP echo probe: measures the echo time to an IPv4 address. One probe per
// measuring thread; a probe is never shared between threads, but any number
// of probes may run at once: they all go through one shared echo engine
// (accel/probe_service.h), one socket and one receiving thread, and their
// requests carry distinct sequence numbers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvane {

namespace platform {
enum class IcmpSocketKind;
}
class EchoEngine;

struct EchoResult {
    uint16_t sequence = 0;
    uint32_t rtt_ms = 0;
    // Bytes received after the IP header, minus the 12 of ICMP header and
    // timestamp.
    int32_t data_bytes = 0;
    // Time-to-live of the reply's IP header.
    uint32_t ttl = 0;
};

inline constexpr std::size_t kEchoRequestSize = 44;
inline constexpr std::size_t kEchoReceiveBufferSize = 256;
// The client's time-out, and what a probe without reply counts as.
inline constexpr uint32_t kNoReplyMs = 500;

// Internet checksum: one's-complement sum of 16-bit words read low byte
// first, an odd last byte added as a low byte. The fields it covers are
// written low byte first as well, so the stored sum is valid on the wire.
uint16_t InternetChecksum(std::span<const uint8_t> data);

// The echo request: type 8, code 0, checksum, identifier, sequence, 32-bit
// timestamp (ms), 32 zero bytes. Only this sender reads identifier, sequence
// and timestamp back, so they are stored low byte first.
std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence,
                                                       uint32_t timestamp_ms);

// What an accepted reply carries back.
struct EchoReply {
    uint16_t sequence = 0;
    uint32_t timestamp_ms = 0;
    int32_t data_bytes = 0;
    uint32_t ttl = 0;
};

// Looks at one received datagram (IP header first). Returns the reply when it
// is the echo reply to our request (type 0, our identifier, our sequence);
// nullopt for anything else, including datagrams too short to hold an IP
// header, the ICMP header and the timestamp.
std::optional<EchoReply> MatchEchoReply(std::span<const uint8_t> datagram, uint16_t identifier,
                                        uint16_t sequence);

// An echo reply with our identifier as a raw socket reads it (IP header
// first), whatever its sequence; nullopt for anything else.
std::optional<EchoReply> ParseRawEchoReply(std::span<const uint8_t> datagram, uint16_t identifier);
// An echo reply as a ping socket reads it: the ICMP message alone, the
// identifier already checked by the kernel. The time-to-live is not in it
// (left 0). nullopt for anything else.
std::optional<EchoReply> ParsePingEchoReply(std::span<const uint8_t> message);

// 16-bit sequence counter: starts at 0, incremented before each request,
// wraps to 0 after 65 535. Safe to use from any thread.
class SequenceCounter {
  public:
    uint16_t Next() { return static_cast<uint16_t>(value_.fetch_add(1) + 1); }

  private:
    std::atomic<uint16_t> value_{0};
};

// The process-wide counter every probe takes its sequence numbers from.
uint16_t NextProbeSequence();

// The probe clock, ms. Monotonic: only differences of readings are used, and
// they must not move when the wall clock is set.
uint64_t ProbeClockMs();

class LatencyProbe {
  public:
    // Uses the shared engine of this process and network namespace.
    LatencyProbe();
    // Uses the given engine (benches, tests).
    explicit LatencyProbe(std::shared_ptr<EchoEngine> engine);
    ~LatencyProbe();
    LatencyProbe(const LatencyProbe&) = delete;
    LatencyProbe& operator=(const LatencyProbe&) = delete;

    // True when an ICMP socket could be opened: a ping socket (the group is
    // inside net.ipv4.ping_group_range) or a raw one (CAP_NET_RAW).
    bool ready() const { return ready_; }
    platform::IcmpSocketKind kind() const;
    // The identifier of our requests, read low byte first as it is on the
    // wire.
    uint16_t identifier() const { return identifier_; }

    // One echo exchange with the dotted IPv4 address. Without a result the
    // request is only sent (true when it went out). With one, waits for the
    // reply at most timeout_ms (checked after each wait of at most 100 ms)
    // and fills the result. False on a null or malformed address, without the
    // socket, when sending fails or when no reply came in time.
    bool Ping(const char* address, EchoResult* result, uint32_t timeout_ms);
    // Same for an address in network byte order.
    bool Ping(uint32_t address_be, EchoResult* result, uint32_t timeout_ms);

    // One echo to each address (network byte order), all outstanding at once;
    // waits at most timeout_ms after the last request went out. An entry is
    // empty where the address got no reply in time or could not be sent to.
    std::vector<std::optional<EchoResult>> PingAll(std::span<const uint32_t> addresses,
                                                   uint32_t timeout_ms);

  private:
    std::shared_ptr<EchoEngine> engine_;
    uint16_t identifier_ = 0;
    bool ready_ = false;
};

}  // namespace orvane
