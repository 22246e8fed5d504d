#include "accel/latency_probe.h"

#include <algorithm>
#include <chrono>

#include "platform/icmp_socket.h"

namespace orvane {

namespace {

constexpr uint8_t kTypeEchoRequest = 8;
constexpr uint8_t kTypeEchoReply = 0;
constexpr std::size_t kMinIpHeader = 20;
// ICMP header (8) and our timestamp (4).
constexpr std::size_t kReplyFixedPart = 12;
constexpr uint32_t kWaitSliceMs = 100;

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

SequenceCounter& ProcessSequence() {
    static SequenceCounter counter;
    return counter;
}

}  // namespace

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
    PutLe16(&request[2], InternetChecksum(request));
    return request;
}

std::optional<EchoReply> MatchEchoReply(std::span<const uint8_t> datagram, uint16_t identifier,
                                        uint16_t sequence) {
    if (datagram.empty()) return std::nullopt;
    const std::size_t ip_header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    if (ip_header < kMinIpHeader || datagram.size() < ip_header + kReplyFixedPart) {
        return std::nullopt;
    }
    const uint8_t* icmp = datagram.data() + ip_header;
    if (GetLe16(icmp + 4) != identifier || icmp[0] != kTypeEchoReply ||
        GetLe16(icmp + 6) != sequence) {
        return std::nullopt;
    }
    EchoReply reply;
    reply.sequence = GetLe16(icmp + 6);
    reply.timestamp_ms = GetLe32(icmp + 8);
    reply.data_bytes = static_cast<int32_t>(datagram.size() - ip_header - kReplyFixedPart);
    reply.ttl = datagram[8];
    return reply;
}

uint16_t NextProbeSequence() { return ProcessSequence().Next(); }

uint64_t ProbeClockMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

LatencyProbe::LatencyProbe()
    : socket_(std::make_unique<platform::IcmpSocket>()),
      identifier_(static_cast<uint16_t>(platform::CurrentProcessId() & 0xFFFF)),
      ready_(socket_->valid()) {}

LatencyProbe::~LatencyProbe() = default;

bool LatencyProbe::Ping(const char* address, EchoResult* result, uint32_t timeout_ms) {
    if (address == nullptr) return false;
    const std::optional<uint32_t> parsed = platform::ParseDottedQuad(address);
    if (!parsed) return false;
    return Ping(*parsed, result, timeout_ms);
}

bool LatencyProbe::Ping(uint32_t address_be, EchoResult* result, uint32_t timeout_ms) {
    if (!ready_) return false;

    const uint64_t sent_at = ProbeClockMs();
    const uint16_t sequence = NextProbeSequence();
    request_ = BuildEchoRequest(identifier_, sequence, static_cast<uint32_t>(sent_at));

    // 0.0.0.0 names no host, but Linux delivers a datagram sent to it to this
    // machine, which would answer in no time. It gets no reply instead.
    const bool unspecified = address_be == 0;
    if (!unspecified && !socket_->SendTo(address_be, request_.data(), request_.size())) {
        return false;
    }
    if (result == nullptr) return !unspecified;

    std::array<uint8_t, kEchoReceiveBufferSize> buffer;
    for (;;) {
        const uint64_t elapsed = ProbeClockMs() - sent_at;
        const uint32_t left =
            elapsed >= timeout_ms ? 0 : timeout_ms - static_cast<uint32_t>(elapsed);
        if (socket_->WaitReadable(static_cast<int>(std::min(left, kWaitSliceMs)))) {
            const uint64_t received_at = ProbeClockMs();
            const long got = socket_->Receive(buffer.data(), buffer.size());
            if (got > 0) {
                const auto reply = MatchEchoReply(
                    std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)),
                    identifier_, sequence);
                if (reply) {
                    result->sequence = reply->sequence;
                    result->rtt_ms = static_cast<uint32_t>(received_at) - reply->timestamp_ms;
                    result->data_bytes = reply->data_bytes;
                    result->ttl = reply->ttl;
                    return true;
                }
            }
        }
        if (ProbeClockMs() - sent_at >= timeout_ms) return false;
    }
}

}  // namespace orvane
