// The byte counters of a network interface, as the interface table reports
// them.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane::platform {

struct ByteCounters {
    uint64_t sent = 0;
    uint64_t received = 0;
};

// nullopt when there is no such interface or its counters cannot be read.
std::optional<ByteCounters> InterfaceByteCounters(uint32_t if_index);

}  // namespace orvane::platform
