// Datagrams on the monitor link come from any local process. The input goes
// as one datagram through loopback into the link's poll, which answers the
// three questions it knows with one whole record to the sender; and it is
// decoded as a record, which must encode and decode to the same record.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "accel/monitor_link.h"
#include "fuzz_support.h"

namespace {

using orvane::fuzz::Check;

bool SameRecord(const orvane::MonitorLinkRecord& a, const orvane::MonitorLinkRecord& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

struct Link {
    Link() : link(0) {
        link.Start();
        Check(link.bound_port() != 0);
        Check(peer.Open() && peer.Bind(orvane::kMonitorLinkAddress, 0));
        link.SetProxyInfo(true, 7, "10.1.2.3", "模式", "游戏", "区服", "/tmp/logo.png");
    }
    orvane::MonitorLink link;
    orvane::UdpSocket peer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Link fixture;
    const std::span<const uint8_t> datagram(data, size);

    const auto record = orvane::DecodeLinkRecord(datagram);
    Check(record.has_value() == (size >= 4));
    if (record) {
        // Texts end inside their fields, whatever the peer sent.
        Check(std::memchr(record->mode_name, 0, sizeof(record->mode_name)) != nullptr);
        Check(std::memchr(record->game_name, 0, sizeof(record->game_name)) != nullptr);
        Check(std::memchr(record->area_name, 0, sizeof(record->area_name)) != nullptr);
        Check(std::memchr(record->logo_path, 0, sizeof(record->logo_path)) != nullptr);
        const auto bytes = orvane::EncodeLinkRecord(*record);
        const auto again = orvane::DecodeLinkRecord(bytes);
        Check(again.has_value() && SameRecord(*again, *record));
    }

    // The texts a record carries are cut to fit as GBK, whatever the UTF-8.
    orvane::MonitorLinkRecord own;
    orvane::SetLinkText(own.game_name, orvane::fuzz::Text(data, size));
    Check(own.game_name[sizeof(own.game_name) - 1] == '\0');

    // The datagram goes to the link, followed by a question of our own: once
    // the answer to that one is back, the link has handled the input.
    if (size > 65000) return 0;  // loopback takes up to 64 KiB
    Check(fixture.peer.SendTo(data, size, orvane::kMonitorLinkAddress, fixture.link.bound_port()) ==
          static_cast<long>(size));
    orvane::MonitorLinkRecord question;
    question.type = static_cast<int32_t>(orvane::LinkMessageType::GetPingValue);
    const auto question_bytes = orvane::EncodeLinkRecord(question);
    Check(fixture.peer.SendTo(question_bytes.data(), question_bytes.size(),
                              orvane::kMonitorLinkAddress, fixture.link.bound_port()) ==
          static_cast<long>(question_bytes.size()));

    int32_t type = -1;
    if (size >= 4) {
        type = 0;
        for (std::size_t i = 0; i < 4; ++i) type |= static_cast<int32_t>(data[i]) << (8 * i);
    }
    using Type = orvane::LinkMessageType;
    const bool answered = type == static_cast<int32_t>(Type::FindServer) ||
                          type == static_cast<int32_t>(Type::GetProxyInfo) ||
                          type == static_cast<int32_t>(Type::GetPingValue);
    const int expected = answered ? 2 : 1;
    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < expected) {
        Check(std::chrono::steady_clock::now() < deadline);
        fixture.link.Poll();
        while (received < expected && fixture.peer.WaitReadable(1)) {
            uint8_t reply[600];
            const long got = fixture.peer.Receive(reply, sizeof(reply));
            Check(got == static_cast<long>(orvane::kMonitorLinkRecordSize));
            const auto decoded = orvane::DecodeLinkRecord(
                std::span<const uint8_t>(reply, static_cast<std::size_t>(got)));
            Check(decoded.has_value());
            if (received == 0 && type == static_cast<int32_t>(Type::FindServer)) {
                // The monitor's own bytes back, only the type changed.
                Check(decoded->type == static_cast<int32_t>(Type::ServerFound));
                const std::size_t kept = std::min(size, orvane::kMonitorLinkRecordSize);
                Check(std::memcmp(reply + 4, data + 4, kept - 4) == 0);
            }
            if (received == expected - 1) {
                Check(decoded->type == static_cast<int32_t>(Type::PingValue));
            }
            ++received;
        }
    }
    return 0;
}
