// The helper's message reader and its two policy checks, on their own.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "netd/netd_server.h"
#include "platform/netd_protocol.h"

namespace orvane::platform {
namespace {

// Builds the wire form of a message: a four-byte big-endian length, then the text. For example,
// "{}" has length 2 and becomes the bytes 00 00 00 02 followed by "{}". The shifts keep only the
// low 32 bits of the length.
std::string Framed(const std::string& text) {
    std::string out(4, '\0');
    const std::size_t length = text.size();
    out[0] = static_cast<char>((length >> 24) & 0xFF);
    out[1] = static_cast<char>((length >> 16) & 0xFF);
    out[2] = static_cast<char>((length >> 8) & 0xFF);
    out[3] = static_cast<char>(length & 0xFF);
    return out + text;
}

// Builds a JSON array of count identical route objects, separated by commas; a count of 0 gives
// "[]". The identical routes are enough for the parser's count limit, and the test at
// kNetdMaxRoutes shows that repeated routes are accepted.
std::string RouteList(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) list += ",";
        list += R"({"network":"10.1.0.0","prefix":16,"ifindex":5})";
    }
    return list + "]";
}

// Returns depth opening brackets followed by as many closing ones, so depth 3 gives "[[[]]]". The
// refused case puts depth 8 under "args"."x", so the arrays sit inside two objects.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "[";
    for (int i = 0; i < depth; ++i) text += "]";
    return text;
}

// Describes one refused input: a label that names it in failure output, the bytes given to the
// parser, and the errno code the error must carry.
struct Refused {
    const char* label;
    std::string bytes;
    int code;
    // The id is 0 where the refusal comes before the id is read, and 7 once the request's own id
    // is known.
    uint32_t id;  // the id the error answer carries
};

// Every case must come back as a NetdParseError with the expected code and id and a non-empty
// message. Framing, JSON and id faults carry id 0. Once the id is read, every later refusal
// carries 7, including an "op" of the wrong type. Unknown operations give EOPNOTSUPP, bad
// arguments give EINVAL, and one route too many gives E2BIG.
TEST(ParseNetdRequestTest, RefusesWhatIsNotAWellFormedKnownRequest) {
    // The name alone is kNetdMaxMessage characters, so the framed text is larger than the limit by
    // at least its JSON wrapper. That is refused as EMSGSIZE before any id is read.
    const std::string oversized = Framed(R"({"op":"hello","id":1,"args":{"name":")" +
                                         std::string(kNetdMaxMessage, 'a') + "\"}}");
    // Since the loop runs while i <= kNetdMaxValues, the array gets one value more than the limit;
    // with a limit of 3 it would be "[0,0,0,0]".
    std::string many_values = "[";
    for (std::size_t i = 0; i <= kNetdMaxValues; ++i) many_values += i ? ",0" : "0";
    many_values += "]";
    const Refused cases[] = {
        {"empty", "", EBADMSG, 0},
        {"shorter than the prefix", std::string("\0\0", 2), EBADMSG, 0},
        {"prefix longer than the message", Framed("{}").substr(0, 5), EBADMSG, 0},
        {"prefix shorter than the message", Framed("{}") + "x", EBADMSG, 0},
        {"oversized", oversized, EMSGSIZE, 0},
        {"malformed JSON", Framed(R"({"op":"hello","id":1)"), EBADMSG, 0},
        {"trailing text", Framed(R"({"op":"hello","id":1} x)"), EBADMSG, 0},
        {"not an object", Framed("[1]"), EBADMSG, 0},
        {"duplicate key", Framed(R"({"op":"hello","op":"status","id":1})"), EBADMSG, 0},
        {"too many fields", Framed(R"({"op":"hello","id":1,"args":{"x":)" + many_values + "}}"),
         EBADMSG, 0},
        {"nested too deeply", Framed(R"({"op":"hello","id":1,"args":{"x":)" + Nested(8) + "}}"),
         EBADMSG, 0},
        {"string too long",
         Framed(R"({"op":"tun.create","id":1,"args":{"alias":")" +
                std::string(kNetdMaxString + 1, 'a') + "\"}}"),
         EBADMSG, 0},
        {"id missing", Framed(R"({"op":"hello"})"), EBADMSG, 0},
        {"id a string", Framed(R"({"op":"hello","id":"1"})"), EBADMSG, 0},
        {"id negative", Framed(R"({"op":"hello","id":-1})"), EBADMSG, 0},
        {"id a fraction", Framed(R"({"op":"hello","id":1.5})"), EBADMSG, 0},
        {"unknown operation", Framed(R"({"op":"exec","id":7})"), EOPNOTSUPP, 7},
        {"operation a number", Framed(R"({"op":1,"id":7})"), EBADMSG, 7},
        {"unknown top-level field", Framed(R"({"op":"hello","id":7,"x":1})"), EINVAL, 7},
        {"args not an object", Framed(R"({"op":"hello","id":7,"args":[]})"), EINVAL, 7},
        {"unknown argument", Framed(R"({"op":"hello","id":7,"args":{"x":1}})"), EINVAL, 7},
        {"name a number", Framed(R"({"op":"tun.remove","id":7,"args":{"name":3}})"), EINVAL, 7},
        {"required field missing", Framed(R"({"op":"tun.create","id":7,"args":{"name":"orv1"}})"),
         EINVAL, 7},
        {"routes an object", Framed(R"({"op":"route.add","id":7,"args":{"routes":{}}})"), EINVAL,
         7},
        {"route not an object", Framed(R"({"op":"route.add","id":7,"args":{"routes":[1]}})"),
         EINVAL, 7},
        {"prefix a string",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","prefix":"8","ifindex":2}]}})"),
         EINVAL, 7},
        {"prefix 33",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","prefix":33,"ifindex":2}]}})"),
         EINVAL, 7},
        {"ifindex 0",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","prefix":8,"ifindex":0}]}})"),
         EINVAL, 7},
        {"network not an address",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0","prefix":8,"ifindex":2}]}})"),
         EINVAL, 7},
        {"network with a leading zero",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.010","prefix":8,"ifindex":2}]}})"),
         EINVAL, 7},
        {"mask not contiguous",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","mask":"255.0.255.0","ifindex":2}]}})"),
         EINVAL, 7},
        {"both prefix and mask",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","prefix":8,"mask":"255.0.0.0","ifindex":2}]}})"),
         EINVAL, 7},
        {"unknown route field",
         Framed(
             R"({"op":"route.add","id":7,"args":{"routes":[{"network":"10.0.0.0","prefix":8,"ifindex":2,"table":5}]}})"),
         EINVAL, 7},
        {"too many routes",
         Framed(R"({"op":"route.add","id":7,"args":{"routes":)" +
                RouteList(static_cast<int>(kNetdMaxRoutes) + 1) + "}}"),
         E2BIG, 7},
    };
    // The same checks apply to every case; each failure message carries the label so a failing
    // case can be found.
    for (const Refused& c : cases) {
        const auto parsed = ParseNetdRequest(c.bytes);
        // get_if gives null when the parse succeeded. The ASSERT then ends the test before error
        // is used.
        const auto* error = std::get_if<NetdParseError>(&parsed);
        ASSERT_NE(error, nullptr) << c.label;
        // The parser's own message is printed so a wrong code shows which check fired.
        EXPECT_EQ(error->code, c.code) << c.label << ": " << error->message;
        EXPECT_EQ(error->id, c.id) << c.label;
        EXPECT_FALSE(error->message.empty()) << c.label;
    }
}

// Accepted requests, one per kind of arguments, with their fields read back.
TEST(ParseNetdRequestTest, ReadsTheFieldsOfEachOperation) {
    // 4294967295 is the largest 32-bit unsigned value. It must be read whole and not refused as
    // out of range.
    const auto hello = ParseNetdRequest(Framed(R"({"op":"hello","id":4294967295})"));
    ASSERT_TRUE(std::holds_alternative<NetdRequest>(hello));
    EXPECT_EQ(std::get<NetdRequest>(hello).op, NetdOp::kHello);
    EXPECT_EQ(std::get<NetdRequest>(hello).id, 4294967295u);

    // A non-ASCII alias must come through unchanged.
    const auto tun = ParseNetdRequest(
        Framed(R"({"op":"tun.create","id":2,"args":{"name":"orv1","alias":"TAP 中"}})"));
    ASSERT_TRUE(std::holds_alternative<NetdRequest>(tun));
    EXPECT_EQ(std::get<NetdRequest>(tun).op, NetdOp::kTunCreate);
    EXPECT_EQ(std::get<NetdRequest>(tun).name, "orv1");
    EXPECT_EQ(std::get<NetdRequest>(tun).alias, "TAP 中");

    // One route is given by prefix and carries a metric. The other is given by mask and carries a
    // gateway, so both ways of stating a route are read in one request.
    const auto routes = ParseNetdRequest(Framed(
        R"({"op":"route.delete","id":3,"args":{"routes":[)"
        R"({"network":"10.1.0.0","prefix":16,"ifindex":5,"metric":30},)"
        R"({"network":"10.2.3.4","mask":"255.255.255.255","ifindex":6,"gateway":"10.9.0.1"}]}})"));
    // The parser's message is shown only when the request was refused.
    ASSERT_TRUE(std::holds_alternative<NetdRequest>(routes))
        << std::get<NetdParseError>(routes).message;
    const NetdRequest& request = std::get<NetdRequest>(routes);
    EXPECT_EQ(request.op, NetdOp::kRouteDelete);
    ASSERT_EQ(request.routes.size(), 2u);
    EXPECT_EQ(FormatNetdAddress(request.routes[0].network_be), "10.1.0.0");
    EXPECT_EQ(request.routes[0].prefix_length, 16);
    EXPECT_EQ(request.routes[0].if_index, 5u);
    EXPECT_EQ(request.routes[0].metric, 30u);
    // A route without "gateway" leaves gateway_be empty.
    EXPECT_FALSE(request.routes[0].gateway_be);
    EXPECT_EQ(request.routes[1].prefix_length, 32);
    ASSERT_TRUE(request.routes[1].gateway_be);
    EXPECT_EQ(FormatNetdAddress(*request.routes[1].gateway_be), "10.9.0.1");

    // The most routes one request may carry still fit one message.
    const auto full = ParseNetdRequest(Framed(R"({"op":"route.add","id":9,"args":{"routes":)" +
                                              RouteList(static_cast<int>(kNetdMaxRoutes)) + "}}"));
    ASSERT_TRUE(std::holds_alternative<NetdRequest>(full));
    EXPECT_EQ(std::get<NetdRequest>(full).routes.size(), kNetdMaxRoutes);
}

// A route written by NetdRouteJson, wrapped by NetdRequestMessage and framed by EncodeNetdMessage
// must parse back to the same network, prefix, interface and metric.
TEST(ParseNetdRequestTest, ReadsWhatTheEncoderWrites) {
    NetdRoute route;
    route.network_be = *ParseNetdAddress("198.51.100.0");
    route.prefix_length = 24;
    route.if_index = 12;
    route.metric = 7;
    Json::Value args(Json::objectValue);
    // With jsoncpp, append turns the null "routes" member into an array.
    args["routes"].append(NetdRouteJson(route));
    const auto parsed =
        ParseNetdRequest(EncodeNetdMessage(NetdRequestMessage("route.add", 5, args)));
    ASSERT_TRUE(std::holds_alternative<NetdRequest>(parsed));
    const NetdRoute& back = std::get<NetdRequest>(parsed).routes.at(0);
    EXPECT_EQ(back.network_be, route.network_be);
    EXPECT_EQ(back.prefix_length, 24);
    EXPECT_EQ(back.if_index, 12u);
    EXPECT_EQ(back.metric, 7u);
}

TEST(NetdPolicyTest, RefusesRoutesOutsideUnicast) {
    struct Case {
        const char* network;
        int prefix;
        int code;
    };
    const Case cases[] = {
        {"10.1.0.0", 16, 0},      {"203.0.113.7", 32, 0},
        {"128.0.0.0", 1, 0},      {"0.0.0.0", 0, EPERM},
        {"0.0.0.0", 1, EPERM},    {"127.0.0.0", 8, EPERM},
        {"127.1.2.3", 32, EPERM}, {"224.0.0.0", 4, EPERM},
        {"239.1.1.1", 32, EPERM}, {"255.255.255.255", 32, EPERM},
        {"10.1.0.1", 16, EINVAL},
    };
    for (const Case& c : cases) {
        NetdRoute route;
        route.network_be = *ParseNetdAddress(c.network);
        route.prefix_length = c.prefix;
        route.if_index = 3;
        EXPECT_EQ(netd::RouteRefusal(route), c.code) << c.network << "/" << c.prefix;
    }
}

// AllowedTunName accepts only the listed name forms. "orv1234567890123" has 16 characters, more
// than the 15 a Linux interface name can hold; "orvike12345678" has 14 and is accepted.
TEST(NetdPolicyTest, MakesOnlyTheProductsDeviceNames) {
    for (const char* name : {"tap0901", "orv0", "orvtap0", "orvike12345678"}) {
        EXPECT_TRUE(netd::AllowedTunName(name)) << name;
    }
    for (const char* name :
         {"", "eth0", "lo", "orv", "orvTAP", "orv-1", "orv/../x", "tap0902", "orv1234567890123"}) {
        EXPECT_FALSE(netd::AllowedTunName(name)) << name;
    }
}

}  // namespace
}  // namespace orvane::platform
