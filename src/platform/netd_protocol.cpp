/*
 * Frames and checks the messages exchanged with the privileged helper: each message is a four-byte
 * big-endian length followed by compact JSON. DecodeNetdMessage checks size, prefix, nesting,
 * parse and per-value limits and returns the object. ParseNetdRequest builds on it, matching "op"
 * against the operations table and each argument against that operation's field list to fill a
 * NetdRequest. EncodeNetdMessage frames outgoing objects, which NetdRequestMessage, NetdAnswer and
 * NetdRouteJson build. IPv4 addresses travel as dotted quads and are held as uint32 in network
 * byte order.
 */
#include "platform/netd_protocol.h"

#include <errno.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/json.h"

namespace orvane::platform {
namespace {

// Size in bytes of the big-endian length that opens every message.
constexpr std::size_t kPrefix = 4;

// Request-level failures before the id has been read are reported with id 0.
NetdParseError Fail(uint32_t id, int code, std::string message) {
    return NetdParseError{id, code, std::move(message)};
}

// Counts the values and checks every string and key against the limit.
bool WithinLimits(const Json::Value& value, std::size_t& count, std::string& why) {
    // Every value counts, containers and the root included, so {"a":"x","b":[1]} counts four.
    if (++count > kNetdMaxValues) {
        why = "too many fields";
        return false;
    }
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        // getString gives the byte length, so the limit is on bytes, not characters.
        if (static_cast<std::size_t>(end - begin) > kNetdMaxString) {
            why = "string too long";
            return false;
        }
    } else if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The key's length without copying it out.
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            if (static_cast<std::size_t>(end - begin) > kNetdMaxString) {
                why = "string too long";
                return false;
            }
            if (!WithinLimits(*it, count, why)) return false;
        }
    } else if (value.isArray()) {
        for (const Json::Value& item : value) {
            if (!WithinLimits(item, count, why)) return false;
        }
    }
    return true;
}

// jsoncpp's isUInt also accepts a whole real such as 3.0; checking the type first admits only
// integer JSON, and negative ints still fail isUInt.
bool IsUint(const Json::Value& value) {
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isUInt();
}

std::optional<int> PrefixOfMask(uint32_t mask_be) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&mask_be);
    const uint32_t mask = (static_cast<uint32_t>(bytes[0]) << 24) |
                          (static_cast<uint32_t>(bytes[1]) << 16) |
                          (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    const uint32_t host = ~mask;
    if ((host & (host + 1)) != 0) return std::nullopt;
    int length = 0;
    for (uint32_t bits = mask; bits != 0; bits <<= 1) ++length;
    return length;
}

// The view of a string value; false when it is not a string.
bool StringOf(const Json::Value& value, std::string_view& out) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // Both the type and getString's own result must hold before the pointers are used.
    if (!value.isString() || !value.getString(&begin, &end)) return false;
    out = std::string_view(begin, static_cast<std::size_t>(end - begin));
    return true;
}

// Called for every route of a batch: keys and values are looked at in
// place, nothing is copied unless it is refused.
std::optional<std::string> ReadRoute(const Json::Value& item, NetdRoute& route) {
    if (!item.isObject()) return "a route is not an object";
    bool has_prefix = false;
    bool has_mask = false;
    bool has_network = false;
    bool has_index = false;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const char* key_end = nullptr;
        const char* key_begin = it.memberName(&key_end);
        const std::string_view key(key_begin, static_cast<std::size_t>(key_end - key_begin));
        const Json::Value& value = *it;
        // The three address fields share one parse; they differ only in where the result goes.
        if (key == "network" || key == "gateway" || key == "mask") {
            std::string_view text;
            if (!StringOf(value, text)) {
                return "route field " + std::string(key) + " is not a string";
            }
            const auto address = ParseNetdAddress(text);
            if (!address) return "route field " + std::string(key) + " is not an IPv4 address";
            if (key == "network") {
                route.network_be = *address;
                has_network = true;
            } else if (key == "gateway") {
                // The gateway is optional; without it gateway_be is left as NetdRoute sets it.
                route.gateway_be = *address;
            } else {
                const auto length = PrefixOfMask(*address);
                // A mask ends up as prefix_length just as "prefix" does, which is why the final
                // check allows only one of the two.
                if (!length) return "route mask is not contiguous";
                route.prefix_length = *length;
                has_mask = true;
            }
        } else if (key == "prefix" || key == "ifindex" || key == "metric") {
            if (!IsUint(value)) {
                return "route field " + std::string(key) + " is not an unsigned integer";
            }
            const unsigned number = value.asUInt();
            if (key == "prefix") {
                // Prefixes run from 0 to 32.
                if (number > 32) return "route prefix out of range";
                route.prefix_length = static_cast<int>(number);
                has_prefix = true;
            } else if (key == "ifindex") {
                if (number == 0) return "route ifindex is 0";
                route.if_index = number;
                has_index = true;
            } else {
                // Any unsigned metric is taken; without one the route keeps NetdRoute's default.
                route.metric = number;
            }
        } else {
            return "unknown route field " + std::string(key);
        }
    }
    // Network and ifindex are required; gateway and metric are not.
    if (!has_network || !has_index) return "route without network or ifindex";
    if (has_prefix == has_mask) return "route needs exactly one of prefix and mask";
    return std::nullopt;
}

}  // namespace

// Built once on first call. Each row holds the wire name, the enum value and the allowed argument
// fields, each with its type and whether it is required. Fields marked false may be left out.
const std::vector<NetdOperation>& NetdOperations() {
    using T = NetdFieldType;
    static const std::vector<NetdOperation> table = {
        {"hello", NetdOp::kHello, {}},
        {"status", NetdOp::kStatus, {}},
        {"cleanup", NetdOp::kCleanup, {}},
        {"adapters.read", NetdOp::kAdaptersRead, {}},
        {"tun.create",
         NetdOp::kTunCreate,
         {{"name", T::kString, false}, {"alias", T::kString, true}}},
        {"tun.remove", NetdOp::kTunRemove, {{"name", T::kString, true}}},
        {"tun.alias", NetdOp::kTunAlias, {{"name", T::kString, true}, {"alias", T::kString, true}}},
        {"route.add", NetdOp::kRouteAdd, {{"routes", T::kRoutes, true}}},
        {"route.delete", NetdOp::kRouteDelete, {{"routes", T::kRoutes, true}}},
        {"openvpn.start",
         NetdOp::kOpenVpnStart,
         {{"node", T::kString, true},
          {"port", T::kUint, true},
          {"protocol", T::kString, true},
          {"user", T::kString, true},
          {"password", T::kString, true}}},
        {"openvpn.stop", NetdOp::kOpenVpnStop, {{"handle", T::kUint, true}}},
        {"dial.start",
         NetdOp::kDialStart,
         {{"kind", T::kString, true},
          {"node", T::kString, true},
          {"user", T::kString, true},
          {"password", T::kString, true},
          {"entry", T::kString, false},
          {"encryption", T::kUint, false},
          {"compression", T::kUint, false},
          {"excluded", T::kUint, false}}},
        {"dial.stop", NetdOp::kDialStop, {{"handle", T::kUint, true}}},
        {"driver.start",
         NetdOp::kDriverStart,
         {{"node", T::kString, true},
          {"port", T::kUint, true},
          {"name", T::kString, true},
          {"password", T::kString, true},
          {"udpcap", T::kString, true},
          {"tcpcap", T::kString, true},
          {"usercap", T::kString, true},
          {"timecap", T::kString, true},
          {"single", T::kStrings, false},
          {"CH", T::kStrings, false},
          {"HK", T::kStrings, false},
          {"USA", T::kStrings, false},
          {"JAP", T::kStrings, false},
          {"KOR", T::kStrings, false},
          {"EUR", T::kStrings, false},
          {"app", T::kStrings, true}}},
        {"driver.stop", NetdOp::kDriverStop, {{"handle", T::kUint, false}}},
        {"ike.trust",
         NetdOp::kIkeTrust,
         {{"fingerprint", T::kString, true}, {"pem", T::kStrings, true}}},
    };
    return table;
}

// Accepts 1 to 128 bytes with no control byte below 0x20 and no DEL. Bytes of 0x80 and above pass,
// so UTF-8 text is allowed.
bool NetdAccountText(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A linear search by exact name; nullptr for an unknown operation.
const NetdOperation* FindNetdOperation(std::string_view name) {
    for (const NetdOperation& row : NetdOperations()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

std::optional<Json::Value> DecodeNetdMessage(std::string_view bytes, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<Json::Value> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The size is refused before any byte is looked at.
    if (bytes.size() > kNetdMaxMessage) return fail("message too large");
    if (bytes.size() < kPrefix) return fail("message shorter than its length prefix");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Big-endian: a prefix of 00 00 00 0D means 13 bytes of JSON, so the whole message must be 17
    // bytes.
    const std::size_t length = (static_cast<std::size_t>(p[0]) << 24) |
                               (static_cast<std::size_t>(p[1]) << 16) |
                               (static_cast<std::size_t>(p[2]) << 8) | p[3];
    if (length != bytes.size() - kPrefix) return fail("length prefix does not match the message");

    const std::string_view text(bytes.data() + kPrefix, length);
    // Depth is measured on the raw text before it is parsed, and the parser is given the same
    // limit as well.
    if (json::NestingDepth(text, kNetdMaxDepth) > kNetdMaxDepth) {
        return fail("JSON nested too deeply");
    }
    auto parsed = json::Parse(text, nullptr, {.strict = true, .max_depth = kNetdMaxDepth});
    if (!parsed) return fail("malformed JSON");
    Json::Value& root = *parsed;
    if (!root.isObject()) return fail("message is not a JSON object");
    std::size_t count = 0;
    std::string why;
    // The value and string limits can only be checked on the parsed tree, so they come last.
    if (!WithinLimits(root, count, why)) {
        if (error) *error = why;
        return std::nullopt;
    }
    return parsed;
}

std::variant<NetdRequest, NetdParseError> ParseNetdRequest(std::string_view bytes) {
    // Decoding refuses oversize messages too, but would report EBADMSG; this gives EMSGSIZE.
    if (bytes.size() > kNetdMaxMessage) return Fail(0, EMSGSIZE, "message too large");
    std::string why;
    const auto decoded = DecodeNetdMessage(bytes, &why);
    if (!decoded) return Fail(0, EBADMSG, why);
    const Json::Value& root = *decoded;

    NetdRequest request;
    const Json::Value& id = root["id"];
    // The id is read first so that every later failure can be matched to its request.
    if (!IsUint(id)) return Fail(0, EBADMSG, "request id missing or not an unsigned integer");
    request.id = id.asUInt();
    // Only op, id and args may appear at the top level.
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string key = it.name();
        if (key != "op" && key != "id" && key != "args") {
            return Fail(request.id, EINVAL, "unknown field " + key);
        }
    }
    const Json::Value& op = root["op"];
    if (!op.isString()) return Fail(request.id, EBADMSG, "operation missing or not a string");
    const NetdOperation* row = FindNetdOperation(op.asString());
    if (!row) return Fail(request.id, EOPNOTSUPP, "unknown operation " + op.asString());
    request.op = row->op;

    const Json::Value& args = root["args"];
    // Missing args is null and iterates as empty, so operations without required fields need no
    // args at all.
    if (!args.isNull() && !args.isObject())
        return Fail(request.id, EINVAL, "args is not an object");
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string key = it.name();
        const NetdField* field = nullptr;
        // No break: with unique names in the table, at most one field matches.
        for (const NetdField& candidate : row->fields) {
            if (key == candidate.name) field = &candidate;
        }
        if (!field) return Fail(request.id, EINVAL, "unknown field " + key);
        const Json::Value& value = *it;
        switch (field->type) {
            case NetdFieldType::kString:
                if (!value.isString()) return Fail(request.id, EINVAL, key + " is not a string");
                if (key == "name") request.name = value.asString();
                if (key == "alias") request.alias = value.asString();
                if (key == "node") request.node = value.asString();
                if (key == "protocol") request.protocol = value.asString();
                if (key == "user") request.user = value.asString();
                if (key == "password") request.password = value.asString();
                if (key == "kind") request.kind = value.asString();
                if (key == "entry") request.entry = value.asString();
                if (key == "udpcap") request.udp_cap = value.asString();
                if (key == "tcpcap") request.tcp_cap = value.asString();
                if (key == "usercap") request.user_cap = value.asString();
                if (key == "timecap") request.time_cap = value.asString();
                if (key == "fingerprint") request.fingerprint = value.asString();
                break;
            case NetdFieldType::kUint:
                if (!IsUint(value)) {
                    return Fail(request.id, EINVAL, key + " is not an unsigned integer");
                }
                if (key == "port") request.port = value.asUInt();
                if (key == "handle") request.handle = value.asUInt();
                if (key == "encryption") request.encryption = value.asUInt();
                if (key == "compression") request.compression = value.asUInt();
                if (key == "excluded") request.excluded = value.asUInt();
                break;
            case NetdFieldType::kRoutes:
                if (!value.isArray()) return Fail(request.id, EINVAL, key + " is not a list");
                // The same kNetdMaxRoutes bounds the client's batches, so a client batch always
                // fits.
                if (value.size() > kNetdMaxRoutes) {
                    return Fail(request.id, E2BIG, "too many routes in one request");
                }
                for (const Json::Value& item : value) {
                    NetdRoute route;
                    // The first bad route fails the whole request, and no route of it is kept.
                    if (const auto problem = ReadRoute(item, route)) {
                        return Fail(request.id, EINVAL, *problem);
                    }
                    request.routes.push_back(route);
                }
                break;
            case NetdFieldType::kStrings: {
                if (!value.isArray()) return Fail(request.id, EINVAL, key + " is not a list");
                if (value.size() > kNetdMaxList) {
                    return Fail(request.id, E2BIG, key + " has too many entries");
                }
                // Lists are stored under their field name, such as "app" or "pem"; operator[]
                // creates the entry, so an empty array still leaves an empty list present.
                std::vector<std::string>& list = request.lists[key];
                for (const Json::Value& item : value) {
                    if (!item.isString()) {
                        return Fail(request.id, EINVAL, key + " has an entry that is no string");
                    }
                    list.push_back(item.asString());
                }
                break;
            }
        }
    }
    // Required fields are checked after the type checks, so a wrongly typed field is reported
    // before a missing one.
    for (const NetdField& field : row->fields) {
        if (field.required && !args.isMember(field.name)) {
            return Fail(request.id, EINVAL, std::string("missing field ") + field.name);
        }
    }
    return request;
}

std::string EncodeNetdMessage(const Json::Value& message) {
    const std::string text = json::Compact(message);
    // An empty result means too large; the client turns it into EMSGSIZE.
    if (text.size() + kPrefix > kNetdMaxMessage) return {};
    std::string out(kPrefix, '\0');
    const std::size_t length = text.size();
    // The mirror of the decoder's prefix: length 300 (0x12C) is written as 00 00 01 2C.
    out[0] = static_cast<char>((length >> 24) & 0xFF);
    out[1] = static_cast<char>((length >> 16) & 0xFF);
    out[2] = static_cast<char>((length >> 8) & 0xFF);
    out[3] = static_cast<char>(length & 0xFF);
    return out + text;
}

Json::Value NetdRequestMessage(const std::string& op, uint32_t id, const Json::Value& args) {
    Json::Value message(Json::objectValue);
    message["op"] = op;
    message["id"] = id;
    // Null args are left out, which ParseNetdRequest treats as no arguments.
    if (!args.isNull()) message["args"] = args;
    return message;
}

Json::Value NetdAnswer(uint32_t id, int code, const std::string& error) {
    Json::Value answer(Json::objectValue);
    answer["id"] = id;
    // "ok" duplicates the code for readers; the client itself reads "code".
    answer["ok"] = code == 0;
    answer["code"] = code;
    if (!error.empty()) answer["error"] = error;
    return answer;
}

Json::Value NetdRouteJson(const NetdRoute& route) {
    Json::Value item(Json::objectValue);
    item["network"] = FormatNetdAddress(route.network_be);
    // Always a prefix and never a mask, which satisfies ReadRoute's rule of exactly one.
    item["prefix"] = route.prefix_length;
    item["ifindex"] = route.if_index;
    item["metric"] = route.metric;
    // The gateway key appears only when the route has one.
    if (route.gateway_be) item["gateway"] = FormatNetdAddress(*route.gateway_be);
    return item;
}

std::optional<uint32_t> ParseNetdAddress(std::string_view text) {
    unsigned char bytes[4];
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // The three-digit cap stops "1234" after "123"; the next character is then not a dot, so
        // the text fails.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255) return std::nullopt;
        // "010" could be read as octal by other tools; only one spelling counts.
        if (pos - start > 1 && text[start] == '0') return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) return std::nullopt;
    uint32_t address = 0;
    // The bytes are copied in text order, so the first octet is the lowest byte in memory: network
    // byte order.
    std::memcpy(&address, bytes, 4);
    return address;
}

std::string FormatNetdAddress(uint32_t address_be) {
    // Bytes are read in memory order, matching ParseNetdAddress on any host, so formatting what it
    // parsed gives back the same text.
    const auto* b = reinterpret_cast<const unsigned char*>(&address_be);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace orvane::platform
