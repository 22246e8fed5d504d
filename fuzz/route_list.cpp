// Route lists come from the service and from the cache file under the
// program folder. The input is read as the cache file and as the service's
// list, and applied through a backend that only records: every route added
// must be one entry of the list the entry reader takes, with a network it
// parses and the mask of its prefix length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "accel/recording_route_backend.h"
#include "accel/route_manager.h"
#include "core/json.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/icmp_socket.h"

namespace {

using orvane::fuzz::Check;

constexpr const char* kPrefix = "TAP-Windows Adapter V9";

bool IsPrefixMask(const std::string& mask) {
    for (int length = 1; length <= 32; ++length) {
        if (mask == orvane::PrefixMask(length)) return true;
    }
    return false;
}

void Apply(const Json::Value& list) {
    orvane::test::RecordingRouteBackend backend;
    backend.adapters = {orvane::test::Adapter("Loopback", "127.0.0.1", 1),
                        orvane::test::Adapter(std::string(kPrefix) + " #2", "10.8.0.2", 7)};
    backend.metric = 25;
    // One network the system refuses, so the failure lines are read too.
    backend.failing = {{"10.0.0.0", 17}};
    orvane::ApplyRouteList(list, kPrefix, backend);

    std::size_t taken = 0;
    if (list.isArray()) {
        for (const Json::Value& entry : list) {
            const auto range = orvane::ParseRouteEntry(entry);
            if (!range) continue;
            Check(orvane::platform::ParseDottedQuad(range->network.c_str()).has_value());
            Check(IsPrefixMask(range->mask));
            Check(taken < backend.routes.size());
            const auto& route = backend.routes[taken++];
            Check(route.network == range->network && route.mask == range->mask);
            Check(route.if_index == 7 && route.metric == 25 && route.next_hop == "10.8.0.2");
        }
    }
    Check(taken == backend.routes.size());
    Check(backend.batches.size() == (taken == 0 ? 0u : 1u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = orvane::fuzz::Text(data, size);
    static const std::string path = orvane::fuzz::Scratch().File("route-cache");

    Check(orvane::platform::WriteFileAtomic(path, bytes));
    Json::Value cached;
    if (orvane::ReadRouteCache(path, cached)) {
        Check(cached.isArray());
        Apply(cached);
    }
    if (const auto list = orvane::json::Parse(bytes)) Apply(*list);
    // Each entry alone as well, whatever its type.
    Apply(Json::Value(std::string(bytes)));
    Json::Value single(Json::arrayValue);
    single.append(std::string(bytes));
    Apply(single);
    return 0;
}
