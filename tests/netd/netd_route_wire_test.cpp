// The route requests' own writer and reader against the general JSON ones:
// the same bytes out, the same request in, and everything else left to
// ParseNetdRequest.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/netd_protocol.h"
#include "platform/netd_route_wire.h"

namespace orvane::platform {
namespace {

// Builds a route from dotted addresses, which must be valid because the parsed optionals are
// dereferenced. A null gateway leaves gateway_be empty.
NetdRoute Route(const char* network, int prefix, uint32_t if_index, uint32_t metric,
                const char* gateway = nullptr) {
    NetdRoute route;
    route.network_be = *ParseNetdAddress(network);
    route.prefix_length = prefix;
    route.if_index = if_index;
    route.metric = metric;
    if (gateway) route.gateway_be = *ParseNetdAddress(gateway);
    return route;
}

// Produces the reference bytes through the general JSON writer. "routes" is set to an empty array
// first, so an empty list is written as [] and not as null.
std::string GeneralEncoding(const std::string& op, uint32_t id,
                            const std::vector<NetdRoute>& routes) {
    Json::Value args(Json::objectValue);
    Json::Value& list = args["routes"] = Json::Value(Json::arrayValue);
    for (const NetdRoute& route : routes) list.append(NetdRouteJson(route));
    return EncodeNetdMessage(NetdRequestMessage(op, id, args));
}

// Gives count routes that use the widest values for interface index, metric and gateway. Their
// networks differ by i: i times the constant, wrapped to 32 bits. Entry 0 stays 0.0.0.0.
std::vector<NetdRoute> Many(std::size_t count) {
    std::vector<NetdRoute> routes;
    for (std::size_t i = 0; i < count; ++i) {
        routes.push_back(Route("0.0.0.0", 24, 4294967295u, 4294967295u, "255.255.255.255"));
        routes.back().network_be = static_cast<uint32_t>(i * 2654435761u);
    }
    return routes;
}

// Compares two route lists field by field. SCOPED_TRACE adds the index to any failure, and a size
// mismatch stops only this helper.
void ExpectSameRoutes(const std::vector<NetdRoute>& read, const std::vector<NetdRoute>& expected) {
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].network_be, expected[i].network_be);
        EXPECT_EQ(read[i].prefix_length, expected[i].prefix_length);
        EXPECT_EQ(read[i].if_index, expected[i].if_index);
        EXPECT_EQ(read[i].metric, expected[i].metric);
        EXPECT_EQ(read[i].gateway_be, expected[i].gateway_be);
    }
}

// One request to write and read back: a label, an operation, an id and its routes.
struct Batch {
    const char* label;
    std::string op;
    uint32_t id;
    std::vector<NetdRoute> routes;
};

// For each batch, the dedicated writer must produce exactly the general writer's bytes. The
// general reader must accept them, and the dedicated reader must give the same op, id and routes
// as the general one and as the routes put in.
TEST(NetdRouteWireTest, WritesWhatTheJsonWriterWritesAndReadsItAsTheGeneralReaderDoes) {
    const std::vector<Batch> batches = {
        {"one device route", "route.add", 1, {Route("10.1.0.0", 16, 5, 20)}},
        {"through a gateway", "route.delete", 77, {Route("192.168.3.0", 24, 2, 0, "10.0.0.1")}},
        {"both kinds",
         "route.add",
         9,
         {Route("1.2.3.4", 32, 7, 1, "5.6.7.8"), Route("100.64.0.0", 10, 12, 3)}},
        {"largest numbers", "route.add", 4294967295u, Many(1)},
        {"a full request", "route.delete", 123456, Many(kNetdMaxRoutes)},
    };
    // The batches cover a gateway or none, the largest id, and the full route count allowed per
    // request.
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.label);
        const std::string bytes =
            EncodeNetdRouteRequest(batch.op, batch.id, batch.routes.data(), batch.routes.size());
        // An empty string is how the writer refuses, so it must not happen for these batches.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, GeneralEncoding(batch.op, batch.id, batch.routes));

        const auto general = ParseNetdRequest(bytes);
        ASSERT_TRUE(std::holds_alternative<NetdRequest>(general));
        const auto fast = ReadNetdRouteRequest(bytes);
        ASSERT_TRUE(fast.has_value());
        const NetdRequest& read = std::get<NetdRequest>(general);
        EXPECT_EQ(fast->op, read.op);
        EXPECT_EQ(fast->id, read.id);
        ExpectSameRoutes(fast->routes, read.routes);
        ExpectSameRoutes(fast->routes, batch.routes);
    }
}

// Same framing as the general reader expects: a four-byte big-endian length, then the text.
std::string Framed(const std::string& text) {
    std::string out(4, '\0');
    const std::size_t length = text.size();
    out[0] = static_cast<char>((length >> 24) & 0xFF);
    out[1] = static_cast<char>((length >> 16) & 0xFF);
    out[2] = static_cast<char>((length >> 8) & 0xFF);
    out[3] = static_cast<char>(length & 0xFF);
    return out + text;
}

// Requests the own reader passes on: some the general reader refuses, some
// it reads in a form the own reader does not know. The general answer is
// the one that counts for them.
TEST(NetdRouteWireTest, LeavesEveryOtherFormToTheGeneralReader) {
    // The keys are in alphabetical order with no spaces, which is the layout the writer produces
    // and the only one the dedicated reader takes.
    const std::string route = R"({"ifindex":5,"metric":20,"network":"10.1.0.0","prefix":16})";
    // Wraps the routes in the top-level object, keys again alphabetical: args, then id, then the
    // tail. The default tail closes with the route.add operation.
    auto request = [](const std::string& routes,
                      const std::string& tail = R"(,"op":"route.add"})") {
        return Framed(R"({"args":{"routes":[)" + routes + R"(]},"id":3)" + tail);
    };
    std::string too_many;
    // kNetdMaxRoutes + 1 copies of the route, one past the limit.
    for (std::size_t i = 0; i <= kNetdMaxRoutes; ++i) too_many += (i ? "," : "") + route;
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no routes", request("")},
        {"more than the limit", request(too_many)},
        {"ifindex 0", request(R"({"ifindex":0,"metric":20,"network":"10.1.0.0","prefix":16})")},
        {"prefix 33", request(R"({"ifindex":5,"metric":20,"network":"10.1.0.0","prefix":33})")},
        {"metric past 32 bits",
         request(R"({"ifindex":5,"metric":4294967296,"network":"10.1.0.0","prefix":16})")},
        {"a leading zero",
         request(R"({"ifindex":05,"metric":20,"network":"10.1.0.0","prefix":16})")},
        {"a fraction", request(R"({"ifindex":5.0,"metric":20,"network":"10.1.0.0","prefix":16})")},
        {"a negative number",
         request(R"({"ifindex":5,"metric":-1,"network":"10.1.0.0","prefix":16})")},
        {"an octal-looking address",
         request(R"({"ifindex":5,"metric":20,"network":"10.1.0.010","prefix":16})")},
        {"an escape in the address",
         request(R"({"ifindex":5,"metric":20,"network":"10.1.0.\u0030","prefix":16})")},
        {"a mask instead of a prefix",
         request(R"({"ifindex":5,"mask":"255.255.0.0","metric":20,"network":"10.1.0.0"})")},
        {"no metric", request(R"({"ifindex":5,"network":"10.1.0.0","prefix":16})")},
        {"keys in another order",
         request(R"({"network":"10.1.0.0","prefix":16,"ifindex":5,"metric":20})")},
        {"a space", request(route, R"(, "op":"route.add"})")},
        {"another operation", request(route, R"(,"op":"route.addx"})")},
        {"an unknown field", request(route, R"(,"op":"route.add","x":1})")},
        {"something after it", request(route) + " "},
        {"a duplicate key",
         request(R"({"ifindex":5,"ifindex":6,"metric":20,"network":"10.1.0.0","prefix":16})")},
        {"a wrong length prefix", request(route).substr(0, request(route).size() - 1)},
        {"too short", std::string("\0\0", 2)},
    };
    // The dedicated reader must decline every one of these, giving no value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(ReadNetdRouteRequest(c.bytes).has_value());
    }
    // The plain form itself is taken, so the cases above fail for their own
    // reason.
    EXPECT_TRUE(ReadNetdRouteRequest(request(route)).has_value());
}

// Many(1000) uses the widest numbers, so the request is longer than the message limit.
TEST(NetdRouteWireTest, WritesNothingPastTheMessageLimit) {
    // Each route takes some 90 bytes here: 1 000 of them pass 64 KiB.
    const std::vector<NetdRoute> routes = Many(1000);
    // Past the limit the writer returns an empty string and does not produce an oversized frame.
    EXPECT_TRUE(EncodeNetdRouteRequest("route.add", 1, routes.data(), routes.size()).empty());
}

}  // namespace
}  // namespace orvane::platform
