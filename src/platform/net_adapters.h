// Network adapters as the route manager sees them, read over rtnetlink: the
// interface list with each interface's alias, its IPv4 addresses and its
// routes. An adapter's description is its interface alias, or its name when
// it has none; our tunnels set the alias to the adapter name the product
// looks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

struct NetAdapter {
    std::string name;         // interface name
    std::string description;  // interface alias, else the name
    // First IPv4 address and its mask, dotted; "0.0.0.0" for both without one.
    std::string ip = "0.0.0.0";
    std::string mask = "0.0.0.0";
    // Next hop of the main table's default route through the interface;
    // "0.0.0.0" without one.
    std::string gateway = "0.0.0.0";
    uint32_t if_index = 0;
    // Link-layer address bytes; empty when the device has none (tun,
    // loopback-like devices).
    std::vector<uint8_t> hardware_address;
    // Kind of device as the adapter lists of other systems number it: 6
    // Ethernet, 71 wireless, 1 anything else.
    uint32_t type = 1;
};

inline constexpr uint32_t kAdapterTypeOther = 1;
inline constexpr uint32_t kAdapterTypeEthernet = 6;
inline constexpr uint32_t kAdapterTypeWireless = 71;

// Every interface but loopback ones, in interface index order. False (with
// the negative libnl error code in *error) when the lists cannot be read.
bool ListNetAdapters(std::vector<NetAdapter>& out, int* error = nullptr);

// What stands in for the interface's IPv4 metric: the priority of the main
// table route the kernel made for the prefix of one of the interface's own
// addresses, 0 when it has none (a /32 address, or no address at all).
// nullopt when there is no such interface or the tables cannot be read.
std::optional<uint32_t> InterfaceRouteMetric(uint32_t if_index);

// The interface's IPv4 addresses in network byte order, primary first.
// nullopt when they cannot be read.
std::optional<std::vector<uint32_t>> InterfaceIpv4Addresses(uint32_t if_index);

// "a.b.c.d" of an address in network byte order.
std::string DottedQuad(uint32_t address_be);

}  // namespace orvane::platform
