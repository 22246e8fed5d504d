/*
 * Looks up an interface's name from its index, then reads its sent and received byte totals from
 * the tx_bytes and rx_bytes files in its sysfs statistics folder.
 */
#include "platform/interface_counters.h"

#include <net/if.h>

#include <fstream>
#include <string>

namespace orvane::platform {

namespace {

std::optional<uint64_t> ReadCounter(const std::string& path) {
    std::ifstream in(path);
    uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ByteCounters> InterfaceByteCounters(uint32_t if_index) {
    char name[IF_NAMESIZE] = {};
    // Index 0 names no interface.
    if (if_index == 0 || if_indextoname(if_index, name) == nullptr) return std::nullopt;
    const std::string folder = std::string("/sys/class/net/") + name + "/statistics/";
    auto sent = ReadCounter(folder + "tx_bytes");
    auto received = ReadCounter(folder + "rx_bytes");
    // Both counters must parse, or neither is returned.
    if (!sent || !received) return std::nullopt;
    return ByteCounters{*sent, *received};
}

}  // namespace orvane::platform
