// The helper's readers of messages from its callers (and the callers' reader
// of its answers). The fast reader of route requests must never take what
// the general one would not, nor read it differently; a message that decodes
// must encode and decode again to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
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
    using orvane::fuzz::Check;
    namespace platform = orvane::platform;
    const std::string_view bytes = orvane::fuzz::Text(data, size);

    const auto parsed = platform::ParseNetdRequest(bytes);
    const auto* request = std::get_if<platform::NetdRequest>(&parsed);
    // Whatever was read must carry no more routes than the limit.
    Check(!request || request->routes.size() <= platform::kNetdMaxRoutes);
    if (const auto fast = platform::ReadNetdRouteRequest(bytes)) {
        Check(request != nullptr && SameRoutes(*fast, *request));
    }

    if (const auto message = platform::DecodeNetdMessage(bytes)) {
        const std::string again = platform::EncodeNetdMessage(*message);
        if (!again.empty()) {
            const auto reread = platform::DecodeNetdMessage(again);
            Check(reread.has_value() && *reread == *message);
        }
    }
    return 0;
}
