/*
 * Picks the network device that leads to the home router from the system's list.
 * ChooseRouterAdapter walks the devices in order and returns a copy of the first one that has a
 * hardware address, that IsProductTunnel does not claim, and whose address HasVirtualPrefix does
 * not match. Prefix strings are parsed again on every check, so a malformed prefix never matches
 * anything and never stops the search.
 */
#include "monitor/router_search.h"

#include <algorithm>
#include <string_view>

#include "platform/openvpn_command.h"
#include "platform/remote_access.h"

namespace orvane::monitor {

namespace {

// The alias our OpenVPN tunnel gives its device.
constexpr std::string_view kTapAdapterAlias = "TAP-Windows Adapter V9";

// Returns -1 for any character that is not a hexadecimal digit, which ParsePrefix takes as a
// failed parse.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "xx:xx:xx" as three bytes; false for anything else.
bool ParsePrefix(std::string_view text, uint8_t (&bytes)[3]) {
    // Digit pairs sit at offsets 0, 3 and 6, with colons at 2 and 5. For example, "ab:01:ff" gives
    // 10*16+11=171, then 1, then 255.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigit(text[static_cast<std::size_t>(i * 3)]);
        const int low = HexDigit(text[static_cast<std::size_t>(i * 3 + 1)]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

bool HasVirtualPrefix(std::span<const uint8_t> hardware_address,
                      std::span<const std::string> prefixes) {
    // An address shorter than three bytes cannot carry a prefix. The check also keeps std::equal
    // from reading three bytes past its end.
    if (hardware_address.size() < 3) return false;
    for (const std::string& prefix : prefixes) {
        uint8_t bytes[3];
        if (ParsePrefix(prefix, bytes) && std::equal(bytes, bytes + 3, hardware_address.begin())) {
            return true;
        }
    }
    return false;
}

bool IsProductTunnel(const platform::NetAdapter& adapter, int32_t tunnel_if_index) {
    // A zero or negative index means the client reported no tunnel, so only the names below can
    // match.
    if (tunnel_if_index > 0 && adapter.if_index == static_cast<uint32_t>(tunnel_if_index)) {
        return true;
    }
    for (std::string_view name :
         {std::string_view(platform::kDialEntryName), kTapAdapterAlias,
          std::string_view(platform::kOpenVpnDevice)}) {
        if (adapter.name == name || adapter.description == name) return true;
    }
    return false;
}

std::optional<platform::NetAdapter> ChooseRouterAdapter(
    const std::vector<platform::NetAdapter>& adapters, std::span<const std::string> prefixes,
    int32_t tunnel_if_index) {
    for (const platform::NetAdapter& adapter : adapters) {
        // A device without a hardware address is never chosen.
        if (adapter.hardware_address.empty()) continue;
        if (IsProductTunnel(adapter, tunnel_if_index)) continue;
        if (HasVirtualPrefix(adapter.hardware_address, prefixes)) continue;
        return adapter;
    }
    return std::nullopt;
}

}  // namespace orvane::monitor
