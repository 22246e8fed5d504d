/*
 * Builds and parses ICMP echo messages and runs latency probes through a shared EchoEngine. A
 * request carries identifier, sequence and timestamp low byte first, with the checksum taken over
 * the finished message. A reply is parsed either with its IP header in front (raw socket) or as
 * the bare ICMP message (ping socket), and both paths end in ParseEchoMessage. LatencyProbe reads
 * its identifier and readiness from the engine once, at construction. Ping sends one request and
 * waits on its ticket, while PingAll sends every request before waiting on each ticket in turn.
 */
#include "accel/latency_probe.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "accel/probe_service.h"
#include "platform/icmp_socket.h"

namespace orvane {

namespace {

constexpr uint8_t kTypeEchoRequest = 8;
constexpr uint8_t kTypeEchoReply = 0;
constexpr std::size_t kMinIpHeader = 20;
// ICMP header (8) and our timestamp (4).
constexpr std::size_t kReplyFixedPart = 12;

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t GetLe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// A function-local static, made on first use and shared by every caller in the process; its atomic
// counter keeps concurrent Next calls from handing out the same number.
SequenceCounter& ProcessSequence() {
    static SequenceCounter counter;
    return counter;
}

}  // namespace

// Adds the 16-bit words low byte first, then folds the carries back in until the sum fits in 16
// bits. Example: words 0xFFFF and 0x0002 sum to 0x10001, which folds to 0x0002 and is returned
// inverted as 0xFFFD.
uint16_t InternetChecksum(std::span<const uint8_t> data) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) sum += GetLe16(data.data() + i);
    if (i < data.size()) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence,
                                                       uint32_t timestamp_ms) {
    std::array<uint8_t, kEchoRequestSize> request{};
    request[0] = kTypeEchoRequest;
    request[1] = 0;
    PutLe16(&request[4], identifier);
    PutLe16(&request[6], sequence);
    PutLe32(&request[8], timestamp_ms);
    // The checksum field is still zero from the value-initialised array when the sum is taken,
    // which the checksum rule requires, so it is written last.
    PutLe16(&request[2], InternetChecksum(request));
    return request;
}

namespace {

// The ICMP message of an echo reply; nullopt unless it is one and holds the
// header and our timestamp.
std::optional<EchoReply> ParseEchoMessage(std::span<const uint8_t> icmp) {
    if (icmp.size() < kReplyFixedPart || icmp[0] != kTypeEchoReply) return std::nullopt;
    EchoReply reply;
    reply.sequence = GetLe16(icmp.data() + 6);
    reply.timestamp_ms = GetLe32(icmp.data() + 8);
    // Counts the bytes after the timestamp. Example: a 44-byte echoed message gives 32.
    reply.data_bytes = static_cast<int32_t>(icmp.size() - kReplyFixedPart);
    return reply;
}

}  // namespace

std::optional<EchoReply> ParseRawEchoReply(std::span<const uint8_t> datagram, uint16_t identifier) {
    if (datagram.empty()) return std::nullopt;
    // The low nibble of the first byte counts 32-bit words, so 0x45 gives 20 bytes. Values below 5
    // are rejected, and the size check keeps the ICMP header and timestamp inside the datagram
    // before any of their bytes are read.
    const std::size_t ip_header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    if (ip_header < kMinIpHeader || datagram.size() < ip_header + kReplyFixedPart) {
        return std::nullopt;
    }
    const std::span<const uint8_t> icmp = datagram.subspan(ip_header);
    // The identifier bytes are compared before the type; ParseEchoMessage still rejects anything
    // that is not type 0.
    if (GetLe16(icmp.data() + 4) != identifier) return std::nullopt;
    std::optional<EchoReply> reply = ParseEchoMessage(icmp);
    // Byte 8 of an IPv4 header is its time-to-live.
    if (reply) reply->ttl = datagram[8];
    return reply;
}

std::optional<EchoReply> ParsePingEchoReply(std::span<const uint8_t> message) {
    return ParseEchoMessage(message);
}

std::optional<EchoReply> MatchEchoReply(std::span<const uint8_t> datagram, uint16_t identifier,
                                        uint16_t sequence) {
    std::optional<EchoReply> reply = ParseRawEchoReply(datagram, identifier);
    // A reply with our identifier but another sequence answers a different request and is dropped.
    if (!reply || reply->sequence != sequence) return std::nullopt;
    return reply;
}

uint16_t NextProbeSequence() { return ProcessSequence().Next(); }

uint64_t ProbeClockMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

LatencyProbe::LatencyProbe() : LatencyProbe(EchoEngine::Shared()) {}

// A null engine leaves the probe not ready with identifier 0. Every Ping then returns false, and
// PingAll returns only empty entries.
LatencyProbe::LatencyProbe(std::shared_ptr<EchoEngine> engine)
    : engine_(std::move(engine)),
      identifier_(engine_ ? engine_->identifier() : 0),
      ready_(engine_ && engine_->ready()) {}

LatencyProbe::~LatencyProbe() = default;

platform::IcmpSocketKind LatencyProbe::kind() const {
    return engine_ ? engine_->kind() : platform::IcmpSocketKind::kNone;
}

bool LatencyProbe::Ping(const char* address, EchoResult* result, uint32_t timeout_ms) {
    if (address == nullptr) return false;
    const std::optional<uint32_t> parsed = platform::ParseDottedQuad(address);
    if (!parsed) return false;
    return Ping(*parsed, result, timeout_ms);
}

bool LatencyProbe::Ping(uint32_t address_be, EchoResult* result, uint32_t timeout_ms) {
    if (!ready_) return false;
    // 0.0.0.0 names no host, but Linux delivers a datagram sent to it to this
    // machine, which would answer in no time. It gets no reply instead.
    if (address_be == 0) {
        // Without a result nothing is sent and false returns at once. With one, the call uses up
        // the whole time-out, just as an unanswered echo would.
        if (result == nullptr) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return false;
    }
    // Send only: the ticket is dropped, and the out-flag alone reports whether the request went
    // out.
    if (result == nullptr) {
        bool sent = false;
        engine_->Send(address_be, false, &sent);
        return sent;
    }
    return engine_->Wait(engine_->Send(address_be), result, timeout_ms);
}

std::vector<std::optional<EchoResult>> LatencyProbe::PingAll(std::span<const uint32_t> addresses,
                                                             uint32_t timeout_ms) {
    // One empty entry per address, so even a probe that is not ready returns a vector of the right
    // length.
    std::vector<std::optional<EchoResult>> results(addresses.size());
    if (!ready_) return results;
    std::vector<EchoEngine::Ticket> echoes;
    echoes.reserve(addresses.size());
    for (uint32_t address : addresses) {
        // A null ticket keeps the indexes aligned for address 0, which is not sent.
        echoes.push_back(address == 0 ? nullptr : engine_->Send(address));
    }
    // Every request is out before the first wait, so the echoes overlap in time. results[i] stays
    // empty unless Wait reports a reply.
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        EchoResult result;
        if (engine_->Wait(echoes[i], &result, timeout_ms)) results[i] = result;
    }
    return results;
}

}  // namespace orvane
