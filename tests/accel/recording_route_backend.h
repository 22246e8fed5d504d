// A route backend that changes nothing: it serves a scripted adapter list and
// metric and records every route it is asked to add, and the size of every
// batch they came in.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "accel/route_manager.h"

namespace orvane::test {

struct RecordedRoute {
    uint32_t if_index = 0;
    std::string network;
    std::string mask;
    uint32_t metric = 0;
    std::string next_hop;

    bool operator==(const RecordedRoute&) const = default;
};

class RecordingRouteBackend : public RouteBackend {
  public:
    std::vector<AdapterInfo> adapters;
    bool adapters_readable = true;
    int32_t metric = 0;
    // Network -> error code answered for it; every other route succeeds.
    std::map<std::string, int> failing;

    std::vector<RecordedRoute> routes;
    std::vector<uint32_t> metric_queries;
    std::vector<std::size_t> batches;

    bool ReadAdapters(std::vector<AdapterInfo>& out) override {
        if (!adapters_readable) return false;
        out = adapters;
        return true;
    }
    int32_t GetInterfaceMetric(uint32_t if_index) override {
        metric_queries.push_back(if_index);
        return metric;
    }
    int AddRoute(uint32_t if_index, const std::string& network, const std::string& mask,
                 uint32_t route_metric, const std::string& next_hop) override {
        routes.push_back({if_index, network, mask, route_metric, next_hop});
        const auto found = failing.find(network);
        return found == failing.end() ? 0 : found->second;
    }
    std::vector<int> AddRoutes(const std::vector<RouteRequest>& requests) override {
        batches.push_back(requests.size());
        return RouteBackend::AddRoutes(requests);
    }
};

inline AdapterInfo Adapter(std::string description, std::string ip, uint32_t if_index) {
    AdapterInfo adapter;
    adapter.name = "if" + std::to_string(if_index);
    adapter.description = std::move(description);
    adapter.ip = std::move(ip);
    adapter.mask = "255.255.255.0";
    adapter.gateway = "0.0.0.0";
    adapter.if_index = if_index;
    return adapter;
}

}  // namespace orvane::test
