/*
 * Checks address text with inet_pton; an IPv4 address is loopback when its top octet is 127.
 */
#include "devservice/loopback.h"

#include <arpa/inet.h>

#include <string>

namespace orvane::devservice {

bool IsLoopbackIpv4(std::string_view address) {
    const std::string text(address);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

bool IsLoopbackPeer(std::string_view address) {
    if (IsLoopbackIpv4(address)) return true;
    const std::string text(address);
    in6_addr parsed{};
    if (inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&parsed)) return true;
    // Byte 12 of an IPv4-mapped address (::ffff:a.b.c.d) holds the first octet of the embedded
    // IPv4 address.
    return IN6_IS_ADDR_V4MAPPED(&parsed) && parsed.s6_addr[12] == 127;
}

}  // namespace orvane::devservice
