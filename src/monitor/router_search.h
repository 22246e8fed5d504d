// Which network device leads to the home router: the first device, in the
// system's order, that has a hardware address of its own, is neither one of
// the product's tunnels nor a virtual machine's adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net_adapters.h"

namespace orvane::monitor {

// Hardware-address prefixes of virtual machines' adapters, "xx:xx:xx".
inline constexpr const char* kVirtualMacPrefixes[9] = {
    "00:05:69", "00:0C:29", "00:50:56", "00:1c:14", "00:1C:42",
    "00:03:FF", "00:0F:4B", "00:16:3E", "08:00:27"};

// True when the address begins with the three bytes one of the prefixes
// names (hexadecimal, either case).
bool HasVirtualPrefix(std::span<const uint8_t> hardware_address,
                      std::span<const std::string> prefixes);

// True for the product's own tunnel devices: by the names and aliases the
// tunnels give them, or by the interface index the client reports.
bool IsProductTunnel(const platform::NetAdapter& adapter, int32_t tunnel_if_index);

// The device taken, or nullopt when every device was skipped.
std::optional<platform::NetAdapter> ChooseRouterAdapter(
    const std::vector<platform::NetAdapter>& adapters, std::span<const std::string> prefixes,
    int32_t tunnel_if_index);

}  // namespace orvane::monitor
