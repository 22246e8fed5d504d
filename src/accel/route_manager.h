// The route manager: sends a game area's server address ranges through the
// tunnel. It gets the area's route list from the service (or from its cache
// under "temp/route/"), finds the tunnel adapter and adds one route per range
// through it. Runs on the tunnel's thread, once per acceleration.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct AdapterInfo {
    std::string name;
    std::string description;
    std::string ip;       // first IPv4 address, dotted
    std::string mask;     // its mask
    std::string gateway;  // first gateway
    uint32_t if_index = 0;
};

// One route for RouteBackend::AddRoutes, in AddRoute's terms.
struct RouteRequest {
    uint32_t if_index = 0;
    std::string network;
    std::string mask;
    uint32_t metric = 0;
    std::string next_hop;
};

// What the route manager changes in the system, behind one small interface so
// that a test can record what would be applied.
class RouteBackend {
  public:
    virtual ~RouteBackend() = default;
    // Every adapter in the system's order; false when the list cannot be read.
    virtual bool ReadAdapters(std::vector<AdapterInfo>& out) = 0;
    // The interface's IPv4 metric, -1 when it cannot be had.
    virtual int32_t GetInterfaceMetric(uint32_t if_index) = 0;
    // Adds one route; 0 on success, else the system's error code.
    virtual int AddRoute(uint32_t if_index, const std::string& network, const std::string& mask,
                         uint32_t metric, const std::string& next_hop) = 0;
    // Adds the routes in order and answers each one's own result, as AddRoute
    // would, in the same order. A backend that can hand many routes over at
    // once overrides it; this one adds them one by one.
    virtual std::vector<int> AddRoutes(const std::vector<RouteRequest>& routes);
};

// The machine's own routing tables over netlink. Created on first use; its
// one route socket stays open from the first route on, in the network
// namespace the process is in at that moment. A process that is not root
// adds through the privileged helper, a batch in requests of many routes.
RouteBackend& SystemRouteBackend();

// The address and index of the first adapter whose description begins with
// the prefix and that has an address other than "0.0.0.0".
bool FindAdapter(const std::string& prefix, std::string& ip, uint32_t& if_index,
                 RouteBackend& backend = SystemRouteBackend());
int32_t GetInterfaceMetric(uint32_t if_index);
int AddRoute(uint32_t if_index, const std::string& network, const std::string& mask,
             uint32_t metric, const std::string& next_hop);

// "255.255.255.0" for 24: the top n bits set, most significant byte first.
std::string PrefixMask(int prefix_length);

// One entry of a route list: "a.b.c.d/n" with n from 1 to 32 and a network
// the address parser takes. nullopt for anything else.
struct RouteRange {
    std::string network;
    std::string mask;
};
std::optional<RouteRange> ParseRouteEntry(const Json::Value& entry);

// The game and area a route list is for, and where the client lives.
struct RouteTarget {
    std::string program_folder;
    int game_id = 0;
    int area_id = 0;
};

// program folder + "/temp/route/" + area id in decimal; the user's cache
// folder + "/route/" + area id when the program folder is not writable.
std::string RouteCachePath(const std::string& program_folder, int area_id);
// Writes the list as styled JSON text, making the folders first.
void WriteRouteCache(const std::string& program_folder, int area_id, const Json::Value& list);
// Reads at most 1 MiB of the cache file and parses it; false when it cannot
// be read, is empty, or is no JSON route list.
bool ReadRouteCache(const std::string& path, Json::Value& list);

// Adds the list's routes through the adapter found by the prefix, all in one
// batch. A missing adapter or metric and failing routes are logged, not
// returned.
void ApplyRouteList(const Json::Value& list, const std::string& adapter_prefix,
                    RouteBackend& backend = SystemRouteBackend());

// Obtains the area's route list (service, download, cache) and applies it.
// True when a route list was obtained, whatever became of the routes.
bool SetupGameRoutes(const RouteTarget& target, const std::string& node_address,
                     const std::string& adapter_prefix,
                     RouteBackend& backend = SystemRouteBackend());

}  // namespace orvane
