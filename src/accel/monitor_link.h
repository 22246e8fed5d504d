// The client's end of the loopback link to the network monitor program. The
// monitor speaks first from a port of its own; the client answers on its
// well-known port from the user-interface thread, and tells the monitor
// unasked when an acceleration starts or stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/udp_socket.h"

namespace orvane {

using UdpSocket = platform::UdpSocket;

enum class LinkMessageType : int32_t {
    FindServer = 0,    // monitor -> client: is anybody there?
    ServerFound = 1,   // client -> monitor: the FindServer bytes sent back
    ProxyBegin = 2,    // client -> monitor: an acceleration runs
    ProxyStopped = 3,  // client -> monitor: no acceleration runs
    PingValue = 4,     // client -> monitor: the latency shown now
    GetProxyInfo = 5,  // monitor -> client
    GetPingValue = 6,  // monitor -> client
};

// Every datagram of the link, both ways: 416 bytes, integers little-endian,
// texts GBK and NUL-terminated.
struct MonitorLinkRecord {
    int32_t type = 0;
    uint32_t node_ip = 0;  // network byte order, as the address parser gives it
    int32_t tunnel_if_index = 0;
    int32_t sequence = 0;
    int32_t latency_ms = 0;
    char mode_name[56] = {};
    char game_name[40] = {};
    char area_name[40] = {};
    char logo_path[260] = {};
};

inline constexpr std::size_t kMonitorLinkRecordSize = 416;
static_assert(sizeof(MonitorLinkRecord) == kMonitorLinkRecordSize);
static_assert(offsetof(MonitorLinkRecord, node_ip) == 4);
static_assert(offsetof(MonitorLinkRecord, tunnel_if_index) == 8);
static_assert(offsetof(MonitorLinkRecord, sequence) == 12);
static_assert(offsetof(MonitorLinkRecord, latency_ms) == 16);
static_assert(offsetof(MonitorLinkRecord, mode_name) == 20);
static_assert(offsetof(MonitorLinkRecord, game_name) == 76);
static_assert(offsetof(MonitorLinkRecord, area_name) == 116);
static_assert(offsetof(MonitorLinkRecord, logo_path) == 156);

using MonitorLinkBytes = std::array<uint8_t, kMonitorLinkRecordSize>;

// The record as it goes on the wire.
MonitorLinkBytes EncodeLinkRecord(const MonitorLinkRecord& record);
// A received datagram as a record; bytes missing from a short datagram read
// as zeros. nullopt when it is too short to hold even the type.
std::optional<MonitorLinkRecord> DecodeLinkRecord(std::span<const uint8_t> datagram);

// Stores UTF-8 text into a record field as GBK: cut on a character boundary
// so that it fits together with its NUL; the rest of the field is zeroed.
// A character GBK cannot hold becomes "?".
template <std::size_t N>
void SetLinkText(char (&field)[N], std::string_view utf8);
void SetLinkText(char* field, std::size_t size, std::string_view utf8);

template <std::size_t N>
void SetLinkText(char (&field)[N], std::string_view utf8) {
    SetLinkText(field, N, utf8);
}

inline constexpr const char* kMonitorLinkAddress = "127.0.0.1";
inline constexpr uint16_t kMonitorLinkPort = 10067;
inline constexpr int kMonitorLinkTimeoutMs = 1000;
inline constexpr int kMonitorLinkPollMs = 500;
inline constexpr std::size_t kMonitorLinkReceiveSize = 500;

class MonitorLink {
  public:
    // The client's one link, on its well-known port.
    static MonitorLink& Instance();

    explicit MonitorLink(uint16_t port = kMonitorLinkPort);
    ~MonitorLink();
    MonitorLink(const MonitorLink&) = delete;
    MonitorLink& operator=(const MonitorLink&) = delete;

    // User-interface thread, once while the main window is built: binds the
    // port and starts the 500 ms polling timer. A port another program holds
    // leaves the link silent; nothing is reported.
    void Start();
    // Timer callback on the user-interface thread: handles at most one
    // waiting datagram.
    void Poll();
    // Answers one received datagram (already read into the receive buffer).
    void Dispatch(std::span<const uint8_t> datagram);
    // Sends the client's record as ProxyBegin or ProxyStopped to the last
    // peer.
    void SendProxyInfo();
    // Acceleration-state changes (user-interface thread). Texts are UTF-8;
    // when accelerating is false only the flag changes and the previous
    // acceleration's values stay.
    void SetProxyInfo(bool accelerating, int32_t tunnel_if_index, const std::string& node_address,
                      std::string_view mode_name, std::string_view game_name,
                      std::string_view area_name, std::string_view logo_path);
    // A new latency to show; the monitor fetches it with GetPingValue.
    void SetLatency(int32_t latency_ms);

    const MonitorLinkRecord& record() const { return record_; }
    bool accelerating() const { return accelerating_; }
    uint16_t last_peer_port() const { return last_peer_port_; }
    // The port the link is bound to; 0 when binding failed or before Start.
    uint16_t bound_port() const { return socket_.local_port(); }
    // The polling timer's id; 0 before Start or without timers.
    int timer_id() const { return timer_id_; }

  private:
    void SendToPeer(const MonitorLinkRecord& record);

    uint16_t port_;
    MonitorLinkRecord record_{};
    bool accelerating_ = false;
    UdpSocket socket_;
    std::array<uint8_t, kMonitorLinkReceiveSize> receive_buffer_{};
    uint16_t last_peer_port_ = 0;
    int timer_id_ = 0;
};

}  // namespace orvane
