/*
 * Fetches a game area's route list and installs one kernel route per range through the tunnel
 * adapter. SetupGameRoutes asks the service for the list's address, trying twice if the first call
 * fails. It downloads and deciphers the list when there is no cache or the service sets is_down,
 * and otherwise reads the cache. ApplyRouteList then finds the adapter and its metric, parses each
 * "network/length" entry and hands the valid ones to a RouteBackend in one batch.
 * NetlinkRouteBackend turns each request into a kernel route and drops the gateway when it is the
 * interface's own address; one mutex guards its lazily opened route socket and its address cache.
 */
#include "accel/route_manager.h"

#include <errno.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/ticket_cipher.h"
#include "platform/files.h"
#include "platform/icmp_socket.h"
#include "platform/net_adapters.h"
#include "platform/route_socket.h"
#include "platform/user_folders.h"
#include "service/endpoints.h"
#include "service/http_transfer.h"
#include "service/service_call.h"

namespace orvane {
namespace {

// Cap in bytes, 1 MiB, on a route list: the download buffer has this size, and ReadRouteCache
// reads no more than this.
constexpr std::size_t kRouteListLimit = 1048576;
// Compared as text in KernelRoute before any parsing, so only this exact spelling gets the
// all-ones mask.
constexpr const char* kAllOnes = "255.255.255.255";

// The prefix length of a contiguous mask in network byte order.
std::optional<int> PrefixLengthOf(uint32_t mask_be) {
    unsigned char bytes[4];
    std::memcpy(bytes, &mask_be, 4);
    const uint32_t mask =
        (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    const uint32_t inverted = ~mask;
    // Contiguous: the host part is a run of ones from the bottom.
    if ((inverted & (inverted + 1)) != 0) return std::nullopt;
    // Counts the shifts until the lowest set bit falls off the top: 0xFFFFFF00 takes 24 shifts, so
    // the length is 24.
    int length = 0;
    for (uint32_t bits = mask; bits != 0; bits <<= 1) ++length;
    return length;
}

// The RouteBackend of the running system: adapters and metrics come from platform queries, and
// routes go through a platform::RouteSocket. Only the route-adding methods take mutex_, which
// guards the socket and the address cache.
class NetlinkRouteBackend : public RouteBackend {
  public:
    // out is replaced only after the platform list was read; on failure it is left as it was.
    bool ReadAdapters(std::vector<AdapterInfo>& out) override {
        std::vector<platform::NetAdapter> adapters;
        if (!platform::ListNetAdapters(adapters)) return false;
        out.clear();
        for (platform::NetAdapter& adapter : adapters) {
            out.push_back({std::move(adapter.name), std::move(adapter.description),
                           std::move(adapter.ip), std::move(adapter.mask),
                           std::move(adapter.gateway), adapter.if_index});
        }
        return true;
    }

    // Metrics above INT32_MAX are clamped to it, so a real metric can never come back negative or
    // as the -1 that means failure.
    int32_t GetInterfaceMetric(uint32_t if_index) override {
        const auto metric = platform::InterfaceRouteMetric(if_index);
        if (!metric) return -1;
        return static_cast<int32_t>(
            std::min<uint32_t>(*metric, std::numeric_limits<int32_t>::max()));
    }

    int AddRoute(uint32_t if_index, const std::string& network, const std::string& mask,
                 uint32_t metric, const std::string& next_hop) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto route = KernelRoute({if_index, network, mask, metric, next_hop});
        // A request that does not make a kernel route gets EINVAL without the socket being
        // touched.
        if (!route) return EINVAL;
        return Socket().Add(*route);
    }

    std::vector<int> AddRoutes(const std::vector<RouteRequest>& requests) override {
        // Every slot starts as EINVAL, and that is what requests rejected by KernelRoute keep.
        std::vector<int> codes(requests.size(), EINVAL);
        std::vector<platform::Ipv4Route> routes;
        // positions[j] is the request index of routes[j] and puts each batch answer back in its
        // slot. Example: three requests with the second one invalid give positions {0, 2}, and
        // answers {0, 17} leave codes {0, EINVAL, 17}.
        std::vector<std::size_t> positions;
        routes.reserve(requests.size());
        positions.reserve(requests.size());
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (auto route = KernelRoute(requests[i])) {
                routes.push_back(*route);
                positions.push_back(i);
            }
        }
        // When nothing is valid, no socket is opened.
        if (routes.empty()) return codes;
        const std::vector<int> answered = Socket().AddBatch(routes);
        for (std::size_t j = 0; j < positions.size(); ++j) {
            codes[positions[j]] = j < answered.size() ? answered[j] : EIO;
        }
        return codes;
    }

  private:
    // The route as the kernel takes it; nullopt for an address or mask that
    // does not parse or a mask that is not contiguous. Called with the lock
    // held.
    std::optional<platform::Ipv4Route> KernelRoute(const RouteRequest& request) {
        const auto destination = platform::ParseDottedQuad(request.network.c_str());
        // The all-ones mask is taken as it is; the classic parser cannot tell
        // it from a failure.
        const auto mask_be = request.mask == kAllOnes
                                 ? std::optional<uint32_t>(0xFFFFFFFFu)
                                 : platform::ParseDottedQuad(request.mask.c_str());
        const auto gateway = platform::ParseDottedQuad(request.next_hop.c_str());
        if (!destination || !mask_be || !gateway) return std::nullopt;
        const auto prefix_length = PrefixLengthOf(*mask_be);
        if (!prefix_length) return std::nullopt;

        platform::Ipv4Route route;
        route.destination_be = *destination;
        route.prefix_length = *prefix_length;
        route.if_index = request.if_index;
        route.metric = request.metric;
        // Behind a tunnel there is no neighbour to send to: a route whose
        // next hop is the tunnel's own address goes to the interface itself.
        if (!IsOwnAddress(request.if_index, *gateway)) route.gateway_be = *gateway;
        return route;
    }

    // Opened on first use and kept for later calls; the caller holds mutex_.
    platform::RouteSocket& Socket() {
        if (!socket_) socket_ = std::make_unique<platform::RouteSocket>();
        return *socket_;
    }

    // Looks the interface's addresses up once per interface, again only when
    // the address is not among those known.
    bool IsOwnAddress(uint32_t if_index, uint32_t address_be) {
        auto known = own_addresses_.find(if_index);
        if (known != own_addresses_.end() && std::find(known->second.begin(), known->second.end(),
                                                       address_be) != known->second.end()) {
            return true;
        }
        // On a miss the cache entry is replaced by a fresh lookup, so addresses added since the
        // last lookup are found. If the lookup fails, the address counts as foreign and the route
        // keeps its gateway.
        const auto addresses = platform::InterfaceIpv4Addresses(if_index);
        if (!addresses) return false;
        own_addresses_[if_index] = *addresses;
        return std::find(addresses->begin(), addresses->end(), address_be) != addresses->end();
    }

    std::mutex mutex_;
    std::unique_ptr<platform::RouteSocket> socket_;
    std::map<uint32_t, std::vector<uint32_t>> own_addresses_;
};

// Text for a log line: a string as it is, anything else as one-line JSON.
std::string EntryText(const Json::Value& entry) {
    if (entry.isString()) return entry.asString();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, entry);
}

// True only for non-empty text made of ASCII digits.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// out is set only on success.
bool ParseJson(const std::string& text, Json::Value& out) {
    auto parsed = json::Parse(text);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

}  // namespace

// Default batch: one AddRoute call per request, with codes kept in request order.
std::vector<int> RouteBackend::AddRoutes(const std::vector<RouteRequest>& routes) {
    std::vector<int> codes;
    codes.reserve(routes.size());
    for (const RouteRequest& route : routes) {
        codes.push_back(
            AddRoute(route.if_index, route.network, route.mask, route.metric, route.next_hop));
    }
    return codes;
}

// A function-local static, so one backend is built on the first call and shared by the whole
// process.
RouteBackend& SystemRouteBackend() {
    static NetlinkRouteBackend backend;
    return backend;
}

// Only matching adapters are kept, in the backend's order, and an empty prefix matches every
// adapter. On false, ip and if_index are left untouched, including when the adapter list cannot be
// read.
bool FindAdapter(const std::string& prefix, std::string& ip, uint32_t& if_index,
                 RouteBackend& backend) {
    std::vector<AdapterInfo> adapters;
    std::vector<AdapterInfo> collected;
    if (backend.ReadAdapters(adapters)) {
        for (AdapterInfo& adapter : adapters) {
            if (adapter.description.compare(0, prefix.size(), prefix) == 0) {
                collected.push_back(std::move(adapter));
            }
        }
    } else {
        LogToConsole("GetAdaptersInfo函数调用失败.");
    }
    for (const AdapterInfo& adapter : collected) {
        if (adapter.ip != "0.0.0.0") {
            ip = adapter.ip;
            if_index = adapter.if_index;
            return true;
        }
    }
    return false;
}

int32_t GetInterfaceMetric(uint32_t if_index) {
    return SystemRouteBackend().GetInterfaceMetric(if_index);
}

int AddRoute(uint32_t if_index, const std::string& network, const std::string& mask,
             uint32_t metric, const std::string& next_hop) {
    return SystemRouteBackend().AddRoute(if_index, network, mask, metric, next_hop);
}

std::string PrefixMask(int prefix_length) {
    const int n = std::clamp(prefix_length, 0, 32);
    const uint32_t mask = n == 0 ? 0u : 0xFFFFFFFFu << (32 - n);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
           std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

std::optional<RouteRange> ParseRouteEntry(const Json::Value& entry) {
    if (!entry.isString()) return std::nullopt;
    const std::string text = entry.asString();
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string network = text.substr(0, slash);
    const std::string length_text = text.substr(slash + 1);
    // At most two digits: anything longer is no prefix length of IPv4.
    if (!AllDigits(length_text) || length_text.size() > 2) return std::nullopt;
    // stoi cannot throw here, since the text is one or two digits.
    const int length = std::stoi(length_text);
    if (length < 1 || length > 32) return std::nullopt;
    if (!platform::ParseDottedQuad(network.c_str())) return std::nullopt;
    return RouteRange{network, PrefixMask(length)};
}

std::string RouteCachePath(const std::string& program_folder, int area_id) {
    return platform::JoinPath(platform::RouteCacheFolder(program_folder), std::to_string(area_id));
}

// A failure to make the cache folder is only logged, while a failure to make the route folder
// skips the write. The file is written with mode 0644.
void WriteRouteCache(const std::string& program_folder, int area_id, const Json::Value& list) {
    const std::string temp = platform::UserFoldersFor(program_folder).cache;
    if (!platform::CreateFolder(temp)) LogToFile("Failed to create temp folder！");
    if (!platform::CreateFolder(platform::RouteCacheFolder(program_folder))) {
        LogToFile("Failed to create route folder！");
        return;
    }
    // Replaced as a whole: a cache cut short by a crash would fail every
    // later acceleration of the area until the service renews the list.
    platform::WriteFileAtomic(RouteCachePath(program_folder, area_id),
                              Json::StyledWriter().write(list), 0644);
}

// list is changed only when the whole read succeeds.
bool ReadRouteCache(const std::string& path, Json::Value& list) {
    std::string text;
    if (!platform::ReadFilePrefix(path, kRouteListLimit, text)) return false;
    // Read into a zeroed buffer: the text ends at the first NUL.
    text.resize(std::min(text.size(), text.find('\0')));
    // find answers npos when there is no NUL, so the min keeps the whole text; a file that is
    // empty or starts with a NUL fails here.
    if (text.empty()) return false;
    Json::Value parsed;
    if (!ParseJson(text, parsed) || !parsed.isArray()) return false;
    list = std::move(parsed);
    return true;
}

// The adapter and metric are looked up before the list is examined. Without a tunnel adapter
// nothing is parsed or added, and a list that is not an array returns silently only after these
// lookups.
void ApplyRouteList(const Json::Value& list, const std::string& adapter_prefix,
                    RouteBackend& backend) {
    std::string ip;
    uint32_t if_index = 0;
    if (!FindAdapter(adapter_prefix, ip, if_index, backend)) {
        LogToFile("Failed to get tunnel address and index！");
        return;
    }
    // The tunnel interface's own metric is given to every route.
    const int32_t metric = backend.GetInterfaceMetric(if_index);
    if (metric == -1) {
        LogToFile("Failed to get interface metric！");
        return;
    }
    if (!list.isArray()) return;
    // Parsed first and added in one batch, so that a helper can take many
    // routes per request; the lines are then logged in the list's order.
    std::vector<std::optional<RouteRange>> ranges;
    std::vector<RouteRequest> requests;
    ranges.reserve(list.size());
    requests.reserve(list.size());
    for (const Json::Value& entry : list) {
        auto range = ParseRouteEntry(entry);
        if (range) {
            // The next hop is the tunnel's own address, which KernelRoute turns into a route to
            // the interface itself.
            requests.push_back(
                {if_index, range->network, range->mask, static_cast<uint32_t>(metric), ip});
        }
        // ranges keeps one slot per entry, valid or not, so the second pass can walk the list in
        // the same order and index it with at.
        ranges.push_back(std::move(range));
    }
    // codes holds answers only for valid entries; next advances only on valid entries so that it
    // stays aligned with codes.
    const std::vector<int> codes =
        requests.empty() ? std::vector<int>() : backend.AddRoutes(requests);
    std::size_t next = 0;
    Json::ArrayIndex at = 0;
    for (const Json::Value& entry : list) {
        const std::optional<RouteRange>& range = ranges[at++];
        if (!range) {
            // Never guessed at: a route wider or other than the service meant
            // would pull foreign traffic into the tunnel.
            LogToFile("Invalid route entry: " + EntryText(entry));
            continue;
        }
        // A backend that answered for fewer routes than it was given has not
        // added the rest.
        const int error = next < codes.size() ? codes[next] : EIO;
        ++next;
        if (error != 0) {
            LogToFile("ip:" + range->network + "  mask:" + range->mask + "   error " +
                      std::to_string(error));
        }
    }
}

// Answers false only when no list could be had: both service calls failed, the answer was
// rejected, the download was empty or unreadable, or the cache could not be read.
bool SetupGameRoutes(const RouteTarget& target, const std::string& node_address,
                     const std::string& adapter_prefix, RouteBackend& backend) {
    const ServiceParameters parameters = {
        {"game_id", std::to_string(target.game_id)},
        {"game_server_id", std::to_string(target.area_id)},
        {"srv_ip", node_address},
    };
    Json::Value data;
    std::string error;
    // A failed first call is tried once more with the same parameters.
    if (!CallServiceSync(ServicePath::kRouteTable, parameters, data, error) &&
        !CallServiceSync(ServicePath::kRouteTable, parameters, data, error)) {
        LogToFile("Failed to get routing table C！");
        return false;
    }
    std::string url;
    bool is_down = false;
    // ReadAnswerData gets a lambda that reads url and is_down from data; a false answer ends the
    // setup before any download or cache read.
    if (!ReadAnswerData(ServicePath::kRouteTable, data, [&] {
            url = data["url"].asString();
            is_down = data["is_down"].asBool();
        })) {
        return false;
    }

    const std::string cache_path = RouteCachePath(target.program_folder, target.area_id);
    Json::Value list;
    // The list is downloaded when no cache exists or the service sets is_down. Otherwise only the
    // cache is used, and no download is tried even if reading it fails.
    if (!platform::FileExists(cache_path) || is_down) {
        // Zeroed, and the text is cut at the first NUL, so only the bytes up to any embedded NUL
        // are deciphered.
        std::vector<unsigned char> buffer(kRouteListLimit, 0);
        const std::size_t received = HttpTransfer(url).GetIntoBuffer(buffer.data(), buffer.size());
        if (received == 0) {
            LogToFile("Error accessing routing table information ！");
            return false;
        }
        std::string text(reinterpret_cast<const char*>(buffer.data()), received);
        text.resize(std::min(text.size(), text.find('\0')));
        Json::Value root;
        // A file without a list of ranges is as unreadable as one that is no
        // JSON: taking it as an empty list would report a tunnel without
        // routes as connected.
        if (!ParseJson(TicketCipher::Instance().Decipher(text), root) || !root.isObject() ||
            !root["route_table"].isArray()) {
            LogToFile("Error analyzing routing table information ！");
            return false;
        }
        // Only the route_table member is cached and applied, so a later cache read gets a bare
        // array.
        list = root["route_table"];
        WriteRouteCache(target.program_folder, target.area_id, list);
    } else if (!ReadRouteCache(cache_path, list)) {
        return false;
    }
    // Route failures are only logged inside ApplyRouteList, so the result stays true.
    ApplyRouteList(list, adapter_prefix, backend);
    return true;
}

}  // namespace orvane
