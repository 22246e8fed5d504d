// Route requests on the helper's socket without a JSON tree in between.
// A batch of routes is most of what goes to the helper, and building and
// walking the tree cost more than the kernel's own work on the routes. The
// writer gives the very bytes EncodeNetdMessage gives for the same request;
// the reader takes only that form and leaves everything else (other
// spacing, key order or operations, and all that is to be refused) to
// ParseNetdRequest, so the answers stay those of the one reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/netd_protocol.h"

namespace orvane::platform {

namespace netd_wire {

inline constexpr std::size_t kPrefix = 4;
inline constexpr const char* kAddOp = "route.add";
inline constexpr const char* kDeleteOp = "route.delete";

inline void AppendNumber(std::string& out, long long value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof(digits), "%lld", value);
    out.append(digits, static_cast<std::size_t>(length));
}

inline void AppendAddress(std::string& out, uint32_t address_be) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address_be);
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    out.append(text, static_cast<std::size_t>(length));
}

// Walks the text, each step taking a fixed piece or a value; any mismatch
// ends the walk.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    bool Take(std::string_view piece) {
        if (text_.substr(at_, piece.size()) != piece) return false;
        at_ += piece.size();
        return true;
    }
    // A JSON integer 0..2^32-1 in its one spelling: no sign, no leading
    // zero, no fraction or exponent.
    bool Uint(uint32_t& out) {
        const std::size_t start = at_;
        uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 11) {
            value = value * 10 + static_cast<uint64_t>(text_[at_] - '0');
            ++at_;
        }
        const std::size_t digits = at_ - start;
        if (digits == 0 || digits > 10 || value > 0xFFFFFFFFull) return false;
        if (digits > 1 && text_[start] == '0') return false;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            return false;
        }
        out = static_cast<uint32_t>(value);
        return true;
    }
    // A quoted address: only digits and dots, so no escape can be in it.
    bool Address(uint32_t& out) {
        if (!Take("\"")) return false;
        const std::size_t end = text_.find('"', at_);
        if (end == std::string_view::npos) return false;
        const auto address = ParseNetdAddress(text_.substr(at_, end - at_));
        if (!address) return false;
        out = *address;
        at_ = end + 1;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

inline bool ReadRoute(Cursor& cursor, NetdRoute& route) {
    if (!cursor.Take("{")) return false;
    if (cursor.Take("\"gateway\":")) {
        uint32_t gateway = 0;
        if (!cursor.Address(gateway) || !cursor.Take(",")) return false;
        route.gateway_be = gateway;
    }
    uint32_t prefix = 0;
    // An index of 0 or a prefix past 32 is refused by the full reader.
    if (!cursor.Take("\"ifindex\":") || !cursor.Uint(route.if_index) || route.if_index == 0 ||
        !cursor.Take(",\"metric\":") || !cursor.Uint(route.metric) ||
        !cursor.Take(",\"network\":") || !cursor.Address(route.network_be) ||
        !cursor.Take(",\"prefix\":") || !cursor.Uint(prefix) || prefix > 32 || !cursor.Take("}")) {
        return false;
    }
    route.prefix_length = static_cast<int>(prefix);
    return true;
}

}  // namespace netd_wire

// The whole message, length prefix included, of a route.add or route.delete
// request (op is one of the two) with those routes; empty when it would
// exceed kNetdMaxMessage.
inline std::string EncodeNetdRouteRequest(std::string_view op, uint32_t id, const NetdRoute* routes,
                                          std::size_t count) {
    using netd_wire::AppendAddress;
    using netd_wire::AppendNumber;
    std::string out(netd_wire::kPrefix, '\0');
    out.reserve(64 + count * 96);
    out += R"({"args":{"routes":[)";
    for (std::size_t i = 0; i < count; ++i) {
        const NetdRoute& route = routes[i];
        if (i > 0) out += ',';
        out += '{';
        if (route.gateway_be) {
            out += R"("gateway":")";
            AppendAddress(out, *route.gateway_be);
            out += "\",";
        }
        out += R"("ifindex":)";
        AppendNumber(out, route.if_index);
        out += R"(,"metric":)";
        AppendNumber(out, route.metric);
        out += R"(,"network":")";
        AppendAddress(out, route.network_be);
        out += R"(","prefix":)";
        AppendNumber(out, route.prefix_length);
        out += '}';
    }
    out += R"(]},"id":)";
    AppendNumber(out, id);
    out += R"(,"op":")";
    out += op;
    out += "\"}";
    if (out.size() > kNetdMaxMessage) return {};
    const std::size_t length = out.size() - netd_wire::kPrefix;
    out[0] = static_cast<char>((length >> 24) & 0xFF);
    out[1] = static_cast<char>((length >> 16) & 0xFF);
    out[2] = static_cast<char>((length >> 8) & 0xFF);
    out[3] = static_cast<char>(length & 0xFF);
    return out;
}

// The request, when bytes are a route request in the form the writer above
// gives and ParseNetdRequest would accept it; nullopt for anything else,
// which is then for ParseNetdRequest to read or refuse.
inline std::optional<NetdRequest> ReadNetdRouteRequest(std::string_view bytes) {
    if (bytes.size() > kNetdMaxMessage || bytes.size() < netd_wire::kPrefix) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = (static_cast<std::size_t>(p[0]) << 24) |
                               (static_cast<std::size_t>(p[1]) << 16) |
                               (static_cast<std::size_t>(p[2]) << 8) | p[3];
    if (length != bytes.size() - netd_wire::kPrefix) return std::nullopt;
    netd_wire::Cursor cursor(bytes.substr(netd_wire::kPrefix));
    NetdRequest request;
    if (!cursor.Take(R"({"args":{"routes":[)")) return std::nullopt;
    // A route takes some 60 bytes at the least.
    request.routes.reserve(std::min(kNetdMaxRoutes, length / 60 + 1));
    do {
        // Past the limit the full reader answers E2BIG.
        if (request.routes.size() == kNetdMaxRoutes) return std::nullopt;
        NetdRoute route;
        if (!netd_wire::ReadRoute(cursor, route)) return std::nullopt;
        request.routes.push_back(route);
    } while (cursor.Take(","));
    if (!cursor.Take(R"(]},"id":)") || !cursor.Uint(request.id) || !cursor.Take(R"(,"op":")")) {
        return std::nullopt;
    }
    if (cursor.Take(netd_wire::kAddOp)) {
        request.op = NetdOp::kRouteAdd;
    } else if (cursor.Take(netd_wire::kDeleteOp)) {
        request.op = NetdOp::kRouteDelete;
    } else {
        return std::nullopt;
    }
    if (!cursor.Take("\"}") || !cursor.done()) return std::nullopt;
    return request;
}

}  // namespace orvane::platform
