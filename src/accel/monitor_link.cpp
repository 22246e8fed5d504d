/*
 * Encodes and decodes the fixed 416-byte link record and runs the client's UDP end of the monitor
 * link. Start binds the socket and registers a timer that calls Poll. Poll reads at most one
 * datagram, remembers its sender's port and hands the bytes to Dispatch, which answers discovery,
 * proxy-info and latency queries. SetProxyInfo and SetLatency update the one record_ those answers
 * send, and each raises its sequence. SendToPeer stays silent until some monitor has spoken.
 */
#include "accel/monitor_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/thread_timers.h"
#include "platform/console.h"
#include "platform/icmp_socket.h"
#include "platform/text.h"

namespace orvane {
namespace {

// Little-endian whatever the host order, matching the wire format. offset plus 4 must stay within
// the 416 bytes, which the fixed offsets used here keep.
void PutInt(MonitorLinkBytes& out, std::size_t offset, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetInt(const MonitorLinkBytes& in, std::size_t offset) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    return value;
}

// Copies the whole field, terminator and padding included, so the wire carries exactly the array's
// N bytes.
template <std::size_t N>
void PutText(MonitorLinkBytes& out, std::size_t offset, const char (&field)[N]) {
    std::memcpy(out.data() + offset, field, N);
}

template <std::size_t N>
void GetText(const MonitorLinkBytes& in, std::size_t offset, char (&field)[N]) {
    std::memcpy(field, in.data() + offset, N);
}

// The console line of a link event, on the user-interface thread.
void Print(const char* format, int first, int second = 0) {
    char line[128];
    // snprintf returns the length it wanted, which can exceed the buffer; the min limits the
    // written view to the 127 characters actually stored.
    const int length = std::snprintf(line, sizeof(line), format, first, second);
    if (length > 0) {
        platform::ConsoleWrite(
            std::string_view(line, std::min<std::size_t>(length, sizeof(line) - 1)));
    }
}

}  // namespace

MonitorLinkBytes EncodeLinkRecord(const MonitorLinkRecord& record) {
    MonitorLinkBytes out{};
    PutInt(out, 0, static_cast<uint32_t>(record.type));
    // Already in network byte order: its bytes go out as they lie in memory.
    std::memcpy(out.data() + 4, &record.node_ip, 4);
    PutInt(out, 8, static_cast<uint32_t>(record.tunnel_if_index));
    PutInt(out, 12, static_cast<uint32_t>(record.sequence));
    PutInt(out, 16, static_cast<uint32_t>(record.latency_ms));
    PutText(out, 20, record.mode_name);
    PutText(out, 76, record.game_name);
    PutText(out, 116, record.area_name);
    PutText(out, 156, record.logo_path);
    return out;
}

std::optional<MonitorLinkRecord> DecodeLinkRecord(std::span<const uint8_t> datagram) {
    // Four bytes hold the type; anything shorter cannot be decoded.
    if (datagram.size() < 4) return std::nullopt;
    MonitorLinkBytes in{};
    // Longer datagrams are cut at 416 bytes and shorter ones leave the zeroed tail, so every field
    // decodes from defined bytes.
    std::copy_n(datagram.begin(), std::min(datagram.size(), in.size()), in.begin());
    MonitorLinkRecord record;
    record.type = static_cast<int32_t>(GetInt(in, 0));
    std::memcpy(&record.node_ip, in.data() + 4, 4);
    record.tunnel_if_index = static_cast<int32_t>(GetInt(in, 8));
    record.sequence = static_cast<int32_t>(GetInt(in, 12));
    record.latency_ms = static_cast<int32_t>(GetInt(in, 16));
    GetText(in, 20, record.mode_name);
    GetText(in, 76, record.game_name);
    GetText(in, 116, record.area_name);
    GetText(in, 156, record.logo_path);
    // A peer's text may fill its field: it ends at the field's end all the same.
    record.mode_name[sizeof(record.mode_name) - 1] = '\0';
    record.game_name[sizeof(record.game_name) - 1] = '\0';
    record.area_name[sizeof(record.area_name) - 1] = '\0';
    record.logo_path[sizeof(record.logo_path) - 1] = '\0';
    return record;
}

// size counts the terminator, so a 56-byte field holds at most 55 GBK bytes. Zeroing first leaves
// everything after the text as NUL, and a zero size writes nothing.
void SetLinkText(char* field, std::size_t size, std::string_view utf8) {
    if (size == 0) return;
    std::memset(field, 0, size);
    const std::string gbk = platform::Utf8ToGbk(utf8);
    const std::string_view cut = platform::CutGbk(gbk, size - 1);
    std::memcpy(field, cut.data(), cut.size());
}

MonitorLink& MonitorLink::Instance() {
    static MonitorLink link;
    return link;
}

MonitorLink::MonitorLink(uint16_t port) : port_(port) {}

// A timer left registered would call Poll on a destroyed link, so it is killed whenever a timer
// set is still available.
MonitorLink::~MonitorLink() {
    if (timer_id_ != 0) {
        if (ThreadTimers* timers = Timers()) timers->KillTimer(timer_id_);
    }
}

void MonitorLink::Start() {
    // A failed Open or Bind only skips the receive time-out; the sequence reset and the timer
    // below still happen.
    if (socket_.Open() && socket_.Bind(kMonitorLinkAddress, port_)) {
        socket_.SetReceiveTimeout(kMonitorLinkTimeoutMs);
    }
    // The sequence restarts at 0 on each Start, and SetProxyInfo and SetLatency count up from
    // there.
    record_.sequence = 0;
    // Guarded so that a second Start does not register a second timer.
    if (timer_id_ == 0) {
        if (ThreadTimers* timers = Timers()) {
            timer_id_ = timers->SetTimer(kMonitorLinkPollMs, [this] { Poll(); });
        }
    }
}

void MonitorLink::Poll() {
    // Zero wait: the timer fires every 500 ms and must not block when nothing is waiting.
    if (!socket_.WaitReadable(0)) return;
    // Cleared first, so a short datagram never carries bytes of an earlier one.
    receive_buffer_.fill(0);
    uint16_t port = 0;
    const long got =
        socket_.Receive(receive_buffer_.data(), receive_buffer_.size(), nullptr, &port);
    if (got < 0) {
        // A time-out is an ordinary empty read and is not printed.
        if (socket_.last_error() != platform::kWsaTimedOut) {
            Print("recv error %d \n", socket_.last_error());
        }
        return;
    }
    // Every datagram read, even one Dispatch ignores, makes its sender the peer that all later
    // sends go to.
    last_peer_port_ = port;
    Dispatch(std::span<const uint8_t>(receive_buffer_.data(), static_cast<std::size_t>(got)));
}

void MonitorLink::Dispatch(std::span<const uint8_t> datagram) {
    // Too short to say what it is.
    if (datagram.size() < 4) return;
    int32_t type = 0;
    // The same little-endian decoding as GetInt, done on the raw span before any record is built.
    for (std::size_t i = 0; i < 4; ++i) type |= static_cast<int32_t>(datagram[i]) << (8 * i);
    switch (static_cast<LinkMessageType>(type)) {
        case LinkMessageType::FindServer: {
            // The monitor's own bytes go back with only the type changed.
            MonitorLinkBytes answer{};
            // Copies up to 416 bytes and leaves the rest zero, so the answer is always a full
            // record whatever the request's size.
            std::copy_n(datagram.begin(), std::min(datagram.size(), answer.size()), answer.begin());
            const uint32_t found = static_cast<uint32_t>(LinkMessageType::ServerFound);
            for (std::size_t i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(found >> (8 * i));
            // Goes to the port the FindServer came from, which Poll stored just before.
            const long sent =
                socket_.SendTo(answer.data(), answer.size(), kMonitorLinkAddress, last_peer_port_);
            Print("net check main port %d  send %d \n", last_peer_port_, static_cast<int>(sent));
            break;
        }
        case LinkMessageType::GetProxyInfo:
            SendProxyInfo();
            break;
        case LinkMessageType::GetPingValue:
            // Forced to PingValue because SendProxyInfo may have left ProxyBegin or ProxyStopped
            // in the shared record.
            record_.type = static_cast<int32_t>(LinkMessageType::PingValue);
            SendToPeer(record_);
            break;
        default:
            break;
    }
}

void MonitorLink::SendProxyInfo() {
    record_.type = static_cast<int32_t>(accelerating_ ? LinkMessageType::ProxyBegin
                                                      : LinkMessageType::ProxyStopped);
    Print("send proxy info to port %d \n", last_peer_port_);
    SendToPeer(record_);
}

void MonitorLink::SetProxyInfo(bool accelerating, int32_t tunnel_if_index,
                               const std::string& node_address, std::string_view mode_name,
                               std::string_view game_name, std::string_view area_name,
                               std::string_view logo_path) {
    // The flag is stored either way, but the fields below change only while accelerating, so a
    // stop reports the last acceleration's node and names.
    accelerating_ = accelerating;
    if (accelerating) {
        record_.tunnel_if_index = tunnel_if_index;
        // What the classic address parser gives: all ones for a text that is
        // no address.
        record_.node_ip = platform::ParseDottedQuad(node_address.c_str()).value_or(0xFFFFFFFFu);
        SetLinkText(record_.mode_name, mode_name);
        SetLinkText(record_.game_name, game_name);
        SetLinkText(record_.area_name, area_name);
        SetLinkText(record_.logo_path, logo_path);
    }
    // The sequence rises on every call, stops included, and SetLatency raises it too, so each
    // change of the record gets a new number.
    ++record_.sequence;
}

void MonitorLink::SetLatency(int32_t latency_ms) {
    // The type stays PingValue until SendProxyInfo sets it from the flag again.
    record_.type = static_cast<int32_t>(LinkMessageType::PingValue);
    record_.latency_ms = latency_ms;
    ++record_.sequence;
}

void MonitorLink::SendToPeer(const MonitorLinkRecord& record) {
    // Before any monitor has spoken there is nobody to tell.
    if (last_peer_port_ == 0) return;
    const MonitorLinkBytes bytes = EncodeLinkRecord(record);
    socket_.SendTo(bytes.data(), bytes.size(), kMonitorLinkAddress, last_peer_port_);
}

}  // namespace orvane
