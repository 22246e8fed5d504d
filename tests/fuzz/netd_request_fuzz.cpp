// libFuzzer target: the helper's reader of requests from its callers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/netd_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = orvane::platform::ParseNetdRequest(
        std::string_view(reinterpret_cast<const char*>(data), size));
    // Whatever was read must carry no more routes than the limit.
    if (const auto* request = std::get_if<orvane::platform::NetdRequest>(&parsed)) {
        if (request->routes.size() > orvane::platform::kNetdMaxRoutes) __builtin_trap();
    }
    return 0;
}
