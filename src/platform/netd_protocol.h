// The messages between the client and the privileged network helper
// (orvane-netd). A message is a 4-byte big-endian length and that many bytes
// of a JSON object, one message per packet of a SOCK_SEQPACKET unix socket;
// one request gets one answer. docs/netd-protocol.md has the whole of it.
#pragma once

#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::platform {

inline constexpr int kNetdProtocolVersion = 1;
inline constexpr std::size_t kNetdMaxMessage = 64 * 1024;  // prefix included
inline constexpr std::size_t kNetdMaxString = 256;
inline constexpr std::size_t kNetdMaxValues = 4096;  // JSON values in one message
inline constexpr std::size_t kNetdMaxRoutes = 512;   // routes in one request
inline constexpr std::size_t kNetdMaxList = 1024;    // strings in one list field
inline constexpr int kNetdMaxDepth = 5;
inline constexpr const char* kNetdDefaultSocket = "/run/orvane/netd.sock";
inline constexpr const char* kNetdSocketVariable = "ORVANE_NETD_SOCKET";
inline constexpr const char* kNetdDefaultTun = "tap0901";
inline constexpr const char* kNetdRefusal =
    "not a member of the group orvane; log in again after being added";

enum class NetdOp {
    kHello,
    kStatus,
    kCleanup,
    kAdaptersRead,
    kTunCreate,
    kTunRemove,
    kTunAlias,
    kRouteAdd,
    kRouteDelete,
    kOpenVpnStart,
    kOpenVpnStop,
    kDialStart,
    kDialStop,
    kDriverStart,
    kDriverStop,
    kIkeTrust,
};

enum class NetdFieldType { kString, kUint, kRoutes, kStrings };

struct NetdField {
    const char* name;
    NetdFieldType type;
    bool required;
};

// One row of the operation table: the name on the wire and the fields its
// "args" object may carry. New privileged steps are new rows.
struct NetdOperation {
    const char* name;
    NetdOp op;
    std::vector<NetdField> fields;
};
const std::vector<NetdOperation>& NetdOperations();
const NetdOperation* FindNetdOperation(std::string_view name);

struct NetdRoute {
    uint32_t network_be = 0;
    int prefix_length = 0;  // 0..32 here; the helper refuses 0 itself
    uint32_t if_index = 0;
    uint32_t metric = 0;
    std::optional<uint32_t> gateway_be;
};

struct NetdRequest {
    NetdOp op = NetdOp::kHello;
    uint32_t id = 0;
    std::string name;   // tun.*: the device
    std::string alias;  // tun.create, tun.alias
    std::vector<NetdRoute> routes;
    // openvpn.start
    std::string node;
    uint64_t port = 0;
    std::string protocol;
    std::string user;
    std::string password;
    // openvpn.stop, dial.stop
    uint64_t handle = 0;
    // dial.start (with node, user and password): "ikev2" or "pptp"; for PPTP
    // the entry's name (pppd's interface) and three of its values.
    std::string kind;
    std::string entry;
    std::optional<uint64_t> encryption;
    std::optional<uint64_t> compression;
    std::optional<uint64_t> excluded;
    // driver.start (with node, port, name and password): the limits, and
    // the lists by their option without the dash ("single", "CH", ...,
    // "app"), as given.
    std::string udp_cap;
    std::string tcp_cap;
    std::string user_cap;
    std::string time_cap;
    std::map<std::string, std::vector<std::string>> lists;
    // ike.trust: the certificate's fingerprint (its PEM lines are the list
    // "pem").
    std::string fingerprint;

    NetdRequest() = default;
    NetdRequest(const NetdRequest&) = default;
    NetdRequest& operator=(const NetdRequest&) = default;
    NetdRequest(NetdRequest&&) = default;
    NetdRequest& operator=(NetdRequest&&) = default;
    ~NetdRequest() { std::fill(password.begin(), password.end(), '\0'); }
};

struct NetdParseError {
    uint32_t id = 0;  // the request's id when it could be read, else 0
    int code = 0;     // errno: EMSGSIZE, EBADMSG, EINVAL, EOPNOTSUPP
    std::string message;
};

// Reads one whole message (length prefix included) as a request: limits,
// JSON form, a known operation and the fields of its row with their types.
// Never throws.
std::variant<NetdRequest, NetdParseError> ParseNetdRequest(std::string_view bytes);

// The length prefix and the compact JSON text; empty when the result would
// exceed kNetdMaxMessage.
std::string EncodeNetdMessage(const Json::Value& message);
// Reads a whole message (any JSON object within the limits); nullopt with the
// reason in *error otherwise.
std::optional<Json::Value> DecodeNetdMessage(std::string_view bytes, std::string* error = nullptr);

Json::Value NetdRequestMessage(const std::string& op, uint32_t id, const Json::Value& args);
Json::Value NetdAnswer(uint32_t id, int code, const std::string& error = {});

Json::Value NetdRouteJson(const NetdRoute& route);

// An account field the helper hands to a tunnel program (user, password,
// name): 1 to 128 bytes, no control character (a line break would shift the
// lines of a credentials file).
bool NetdAccountText(std::string_view text);

// "a.b.c.d" in network byte order, strictly four decimal parts 0..255.
std::optional<uint32_t> ParseNetdAddress(std::string_view text);
std::string FormatNetdAddress(uint32_t address_be);

}  // namespace orvane::platform
