/*
 * Answers questions about network interfaces by opening a routing netlink connection and reading
 * libnl caches of links, IPv4 addresses and IPv4 routes, then joining them by interface index.
 * ListNetAdapters builds one record per non-loopback link with its name, alias, hardware address,
 * type, first IPv4 address and mask, and default gateway. InterfaceRouteMetric and
 * InterfaceIpv4Addresses each open their own connection and answer one narrower question. Every
 * socket and cache is held by a unique_ptr with a libnl deleter, so objects walked from a cache
 * are used only while that cache lives.
 */
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace orvane::platform {
namespace {

// These deleters let unique_ptr free the libnl socket or cache on every return path.
struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
struct CacheFree {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketFree>;
using CachePtr = std::unique_ptr<nl_cache, CacheFree>;

// One routing netlink connection for the dumps of one question.
SocketPtr Connect(int& error) {
    SocketPtr sock(nl_socket_alloc());
    if (!sock) {
        // The code is negated the way libnl reports errors, so callers see a negative code for any
        // failure.
        error = -NLE_NOMEM;
        return nullptr;
    }
    error = nl_connect(sock.get(), NETLINK_ROUTE);
    if (error < 0) return nullptr;
    return sock;
}

// These cast between libnl's generic object and the cache's own type, so they suit only a cache
// filled with that one kind, as each cache here is.
template <class Object>
Object* First(nl_cache* cache) {
    return reinterpret_cast<Object*>(nl_cache_get_first(cache));
}
template <class Object>
Object* Next(Object* object) {
    return reinterpret_cast<Object*>(nl_cache_get_next(reinterpret_cast<nl_object*>(object)));
}

// An IPv4 nl_addr in network byte order.
std::optional<uint32_t> Ipv4Of(nl_addr* address) {
    // IPv6 or any other length gives nullopt. The four bytes are copied as they came, so the value
    // stays in network byte order.
    if (address == nullptr || nl_addr_get_family(address) != AF_INET ||
        nl_addr_get_len(address) != 4) {
        return std::nullopt;
    }
    uint32_t value = 0;
    std::memcpy(&value, nl_addr_get_binary_addr(address), 4);
    return value;
}

// Example: prefix 24 gives (1u << 8) - 1 = 0xFF, inverted 0xFFFFFF00, and htonl puts it in network
// order for DottedQuad, printing 255.255.255.0. Prefixes 0 and 32 are handled first because
// shifting a 32-bit value by 32 is undefined.
uint32_t MaskOf(int prefix_length) {
    if (prefix_length <= 0) return 0;
    if (prefix_length >= 32) return 0xFFFFFFFFu;
    return htonl(~((1u << (32 - prefix_length)) - 1));
}

struct Ipv4Address {
    uint32_t address_be = 0;
    int prefix_length = 0;
};

// Every interface's IPv4 addresses, in the kernel's order (primary first).
bool ReadAddresses(nl_sock* sock, std::map<int, std::vector<Ipv4Address>>& out, int& error) {
    nl_cache* raw = nullptr;
    error = rtnl_addr_alloc_cache(sock, &raw);
    if (error < 0) return false;
    CachePtr cache(raw);
    for (auto* addr = First<rtnl_addr>(raw); addr != nullptr; addr = Next(addr)) {
        if (rtnl_addr_get_family(addr) != AF_INET) continue;
        const auto local = Ipv4Of(rtnl_addr_get_local(addr));
        if (!local) continue;
        // operator[] makes the interface's list on its first address. The local address is taken,
        // not a peer address.
        out[rtnl_addr_get_ifindex(addr)].push_back({*local, rtnl_addr_get_prefixlen(addr)});
    }
    return true;
}

CachePtr ReadRoutes(nl_sock* sock, int& error) {
    nl_cache* raw = nullptr;
    // Only IPv4 routes are dumped, with no flags.
    error = rtnl_route_alloc_cache(sock, AF_INET, 0, &raw);
    if (error < 0) return nullptr;
    return CachePtr(raw);
}

// The interface of a route's first next hop, 0 without one.
int RouteInterface(rtnl_route* route) {
    // For a route with several next hops, only the first decides the interface; 0 means none.
    if (rtnl_route_get_nnexthops(route) < 1) return 0;
    rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
    return hop == nullptr ? 0 : rtnl_route_nh_get_ifindex(hop);
}

bool IsMainTable(rtnl_route* route) { return rtnl_route_get_table(route) == RT_TABLE_MAIN; }

// The link-layer address; all zeros counts as none.
std::vector<uint8_t> HardwareAddressOf(rtnl_link* link) {
    nl_addr* address = rtnl_link_get_addr(link);
    if (address == nullptr || nl_addr_get_len(address) == 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(nl_addr_get_binary_addr(address));
    std::vector<uint8_t> out(bytes, bytes + nl_addr_get_len(address));
    // For example, six zero bytes yield an empty vector, the same as no address.
    if (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) return {};
    return out;
}

uint32_t AdapterTypeOf(rtnl_link* link, const std::string& name) {
    // Links that are not Ethernet are "other". Ethernet links count as wireless when sysfs has a
    // wireless subfolder for them. A name holding '/' is never put into the path, and the
    // error_code overload turns a failed check into false instead of an exception.
    if (rtnl_link_get_arptype(link) != ARPHRD_ETHER) return kAdapterTypeOther;
    std::error_code error;
    const bool wireless = !name.empty() && name.find('/') == std::string::npos &&
                          std::filesystem::exists("/sys/class/net/" + name + "/wireless", error);
    return wireless ? kAdapterTypeWireless : kAdapterTypeEthernet;
}

}  // namespace

std::string DottedQuad(uint32_t address_be) {
    // The zeroed buffer fits the longest dotted quad with its NUL.
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = address_be;
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

bool ListNetAdapters(std::vector<NetAdapter>& out, int* error) {
    out.clear();
    int code = 0;
    // Reports the last libnl code (negative) and clears out, so a caller never sees a partial
    // list.
    auto fail = [&] {
        if (error != nullptr) *error = code;
        out.clear();
        return false;
    };
    SocketPtr sock = Connect(code);
    if (!sock) return fail();
    nl_cache* raw_links = nullptr;
    code = rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw_links);
    if (code < 0) return fail();
    CachePtr links(raw_links);
    std::map<int, std::vector<Ipv4Address>> addresses;
    if (!ReadAddresses(sock.get(), addresses, code)) return fail();
    CachePtr routes = ReadRoutes(sock.get(), code);
    if (!routes) return fail();

    std::map<int, uint32_t> gateways;
    // A default route has no destination or a zero prefix. Only main-table defaults with a gateway
    // count, and the first one found for each interface wins, as the count check keeps later ones
    // out.
    for (auto* route = First<rtnl_route>(routes.get()); route != nullptr; route = Next(route)) {
        nl_addr* dst = rtnl_route_get_dst(route);
        const bool is_default = dst == nullptr || nl_addr_get_prefixlen(dst) == 0;
        if (!IsMainTable(route) || !is_default || rtnl_route_get_nnexthops(route) < 1) continue;
        rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
        const auto via = Ipv4Of(hop == nullptr ? nullptr : rtnl_route_nh_get_gateway(hop));
        const int index = RouteInterface(route);
        if (via && index > 0 && gateways.count(index) == 0) gateways[index] = *via;
    }

    for (auto* link = First<rtnl_link>(links.get()); link != nullptr; link = Next(link)) {
        // Loopback links are left out of the list.
        if ((rtnl_link_get_flags(link) & IFF_LOOPBACK) != 0) continue;
        NetAdapter adapter;
        const char* name = rtnl_link_get_name(link);
        const char* alias = rtnl_link_get_ifalias(link);
        adapter.name = name != nullptr ? name : "";
        // An empty alias falls back to the name.
        adapter.description = (alias != nullptr && alias[0] != '\0') ? alias : adapter.name;
        adapter.if_index = static_cast<uint32_t>(rtnl_link_get_ifindex(link));
        adapter.hardware_address = HardwareAddressOf(link);
        adapter.type = AdapterTypeOf(link, adapter.name);
        const auto found = addresses.find(static_cast<int>(adapter.if_index));
        // The first address in kernel order is used. Interfaces without IPv4 keep empty ip and
        // mask strings.
        if (found != addresses.end() && !found->second.empty()) {
            adapter.ip = DottedQuad(found->second.front().address_be);
            adapter.mask = DottedQuad(MaskOf(found->second.front().prefix_length));
        }
        const auto gateway = gateways.find(static_cast<int>(adapter.if_index));
        if (gateway != gateways.end()) adapter.gateway = DottedQuad(gateway->second);
        out.push_back(std::move(adapter));
    }
    // Sorting by index makes the order independent of how the link cache was filled.
    std::stable_sort(out.begin(), out.end(), [](const NetAdapter& a, const NetAdapter& b) {
        return a.if_index < b.if_index;
    });
    return true;
}

std::optional<uint32_t> InterfaceRouteMetric(uint32_t if_index) {
    int code = 0;
    SocketPtr sock = Connect(code);
    if (!sock) return std::nullopt;
    nl_cache* raw_links = nullptr;
    if (rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw_links) < 0) return std::nullopt;
    CachePtr links(raw_links);
    // rtnl_link_get takes a reference, released at once; the call only checks that the index names
    // a link, so an unknown index gives nullopt.
    rtnl_link* link = rtnl_link_get(links.get(), static_cast<int>(if_index));
    if (link == nullptr) return std::nullopt;
    rtnl_link_put(link);

    CachePtr routes = ReadRoutes(sock.get(), code);
    if (!routes) return std::nullopt;
    // The kernel makes one route per address prefix, protocol "kernel", in
    // the main table; its priority is the address's metric.
    for (auto* route = First<rtnl_route>(routes.get()); route != nullptr; route = Next(route)) {
        if (IsMainTable(route) && rtnl_route_get_protocol(route) == RTPROT_KERNEL &&
            rtnl_route_get_type(route) == RTN_UNICAST &&
            RouteInterface(route) == static_cast<int>(if_index)) {
            // The first matching route's priority is returned.
            return rtnl_route_get_priority(route);
        }
    }
    // An existing interface with no such kernel route reports metric 0.
    return 0u;
}

std::optional<std::vector<uint32_t>> InterfaceIpv4Addresses(uint32_t if_index) {
    int code = 0;
    SocketPtr sock = Connect(code);
    if (!sock) return std::nullopt;
    std::map<int, std::vector<Ipv4Address>> addresses;
    // nullopt arises only when netlink fails. An index without IPv4 addresses, even one naming no
    // interface, yields an empty vector.
    if (!ReadAddresses(sock.get(), addresses, code)) return std::nullopt;
    std::vector<uint32_t> out;
    const auto found = addresses.find(static_cast<int>(if_index));
    if (found != addresses.end()) {
        for (const Ipv4Address& address : found->second) out.push_back(address.address_be);
    }
    return out;
}

}  // namespace orvane::platform
