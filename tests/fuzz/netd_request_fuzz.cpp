// libFuzzer target: the helper's readers of requests from its callers. The
// fast reader of route requests must never take what the general one would
// not, nor read it differently.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/netd_protocol.h"
#include "platform/netd_route_wire.h"

namespace {

bool SameRoutes(const orvane::platform::NetdRequest& a, const orvane::platform::NetdRequest& b) {
    if (a.op != b.op || a.id != b.id || a.routes.size() != b.routes.size()) return false;
    for (std::size_t i = 0; i < a.routes.size(); ++i) {
        const auto& x = a.routes[i];
        const auto& y = b.routes[i];
        if (x.network_be != y.network_be || x.prefix_length != y.prefix_length ||
            x.if_index != y.if_index || x.metric != y.metric || x.gateway_be != y.gateway_be) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = orvane::platform::ParseNetdRequest(bytes);
    const auto* request = std::get_if<orvane::platform::NetdRequest>(&parsed);
    // Whatever was read must carry no more routes than the limit.
    if (request && request->routes.size() > orvane::platform::kNetdMaxRoutes) __builtin_trap();
    if (const auto fast = orvane::platform::ReadNetdRouteRequest(bytes)) {
        if (!request || !SameRoutes(*fast, *request)) __builtin_trap();
    }
    return 0;
}
