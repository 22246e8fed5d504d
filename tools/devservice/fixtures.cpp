#include "devservice/fixtures.h"

#include <charconv>
#include <set>

#include "devservice/json_text.h"
#include "devservice/loopback.h"
#include "platform/files.h"

namespace orvane::devservice {
namespace {

bool ReadJsonFile(const std::string& folder, const char* name, Json::Value& out,
                  std::string& error) {
    // The error message names the joined path and says whether reading or parsing failed, adding
    // the parser's reason.
    const std::string path = platform::JoinPath(folder, name);
    std::string text;
    if (!platform::ReadWholeFile(path, text)) {
        error = path + ": cannot be read";
        return false;
    }
    std::string reason;
    if (!ParseJsonText(text, out, &reason)) {
        error = path + ": not JSON: " + reason;
        return false;
    }
    return true;
}

// Accepts only text that is wholly a decimal int: "12" and "-3" pass, but "12x", " 12", "" and
// out-of-range values fail.
bool ParseInt(const std::string& text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads members with checked types; the first fault is kept in error.
class Reader {
public:
    // error_ refers to the caller's string, so a Reader must not outlive it; place_ starts every
    // message.
    Reader(std::string place, std::string& error) : place_(std::move(place)), error_(error) {}

    // A const lookup of an absent member yields null, so missing and wrong-typed members both
    // fail. The neutral default lets a caller read every field and test ok() once.
    std::string Text(const Json::Value& object, const char* name) {
        const Json::Value& v = object[name];
        if (v.isString()) return v.asString();
        Fail(name, "a string");
        return {};
    }
    int Int(const Json::Value& object, const char* name) {
        const Json::Value& v = object[name];
        if (v.isInt()) return v.asInt();
        Fail(name, "an integer");
        return 0;
    }
    // isInt64 accepts any integer that fits in 64 bits, unlike Int, which needs the int range.
    long long Int64(const Json::Value& object, const char* name) {
        const Json::Value& v = object[name];
        if (v.isInt64()) return v.asInt64();
        Fail(name, "an integer");
        return 0;
    }
    // Unlike the other readers, an absent member is allowed and yields fallback; only a present
    // non-boolean fails.
    bool Bool(const Json::Value& object, const char* name, bool fallback) {
        if (!object.isMember(name)) return fallback;
        const Json::Value& v = object[name];
        if (v.isBool()) return v.asBool();
        Fail(name, "true or false");
        return false;
    }
    // Only the first fault's message is kept, so later reads cannot overwrite it. It always
    // returns false, letting callers write "return read.Fail(...)".
    bool Fail(const std::string& what, const std::string& shape) {
        if (ok_) error_ = place_ + ": \"" + what + "\" must be " + shape;
        ok_ = false;
        return false;
    }
    bool ok() const { return ok_; }

private:
    std::string place_;
    std::string& error_;
    bool ok_ = true;
};

// Area ids must be unique across all games, not just within one. A game without "server", or with
// null, iterates as empty and has no areas.
bool LoadGames(const Json::Value& games, std::string& error) {
    if (!games.isArray()) {
        error = "games.json: must be an array of games";
        return false;
    }
    std::set<int> area_ids;
    std::set<int> game_ids;
    for (const Json::Value& game : games) {
        Reader read("games.json", error);
        if (!game.isObject()) return read.Fail("game", "an object");
        const int id = read.Int(game, "id");
        read.Text(game, "name");
        if (!read.ok()) return false;
        if (!game_ids.insert(id).second) return read.Fail("id " + std::to_string(id), "unique");
        const Json::Value& areas = game["server"];
        if (!areas.isNull() && !areas.isArray()) return read.Fail("server", "an array");
        for (const Json::Value& area : areas) {
            if (!area.isObject()) return read.Fail("server", "an array of objects");
            const int area_id = read.Int(area, "id");
            read.Text(area, "name");
            if (!read.ok()) return false;
            // The client keys route caches and account checks by area id alone.
            if (area_id == 0 || !area_ids.insert(area_id).second) {
                return read.Fail("area id " + std::to_string(area_id), "non-zero and unique");
            }
        }
    }
    return true;
}

// Nodes are checked before areas because each area's "nodes" list may only name ids already
// collected in node_ids.
bool LoadLines(const Json::Value& lines, Fixtures& out, std::string& error) {
    Reader read("lines.json", error);
    const Json::Value& zones = lines["zones"];
    if (!zones.isArray()) return read.Fail("zones", "an array");
    for (const Json::Value& zone : zones) {
        if (!zone.isObject()) return read.Fail("zones", "an array of objects");
        const std::string ip = read.Text(zone, "ip");
        read.Text(zone, "area");
        if (!read.ok()) return false;
        if (!IsLoopbackIpv4(ip)) return read.Fail("zone ip " + ip, "a 127.0.0.0/8 address");
    }
    // Zones are stored as raw JSON, and only after every zone has passed.
    out.zones = zones;

    const Json::Value& nodes = lines["nodes"];
    if (!nodes.isArray()) return read.Fail("nodes", "an array");
    std::set<int> node_ids;
    for (const Json::Value& node : nodes) {
        if (!node.isObject()) return read.Fail("nodes", "an array of objects");
        NodeFixture n;
        n.id = read.Int(node, "id");
        n.name = read.Text(node, "name");
        n.ip = read.Text(node, "ip");
        n.area = read.Text(node, "area");
        n.port = read.Int(node, "port");
        n.drive_port = read.Int(node, "drive_port");
        if (!read.ok()) return false;
        if (!IsLoopbackIpv4(n.ip)) return read.Fail("node ip " + n.ip, "a 127.0.0.0/8 address");
        if (!node_ids.insert(n.id).second) return read.Fail("node id", "unique");
        out.nodes.push_back(n);
    }

    const Json::Value& areas = lines["areas"];
    if (!areas.isObject()) return read.Fail("areas", "an object");
    for (const std::string& key : areas.getMemberNames()) {
        int area_id = 0;
        // JSON keys are strings, so "3" becomes area id 3 here, while "three" or "3 " fails.
        if (!ParseInt(key, area_id)) return read.Fail("areas key " + key, "an area id");
        const Json::Value& entry = areas[key];
        if (!entry.isObject() || !entry["nodes"].isArray()) {
            return read.Fail("areas " + key, "an object with a \"nodes\" array");
        }
        AreaLines area;
        for (const Json::Value& id : entry["nodes"]) {
            if (!id.isInt() || node_ids.count(id.asInt()) == 0) {
                return read.Fail("areas " + key + " nodes", "ids of listed nodes");
            }
            area.node_ids.push_back(id.asInt());
        }
        area.single = read.Bool(entry, "single", false);
        if (!read.ok()) return false;
        // A later key that parses to the same id, such as "03" after "3", replaces the earlier
        // entry.
        out.area_lines[area_id] = area;
    }
    return true;
}

bool LoadRoutes(const Json::Value& routes, Fixtures& out, std::string& error) {
    Reader read("routes.json", error);
    if (!routes.isObject()) return read.Fail("routes", "an object");
    for (const std::string& key : routes.getMemberNames()) {
        int area_id = 0;
        if (!ParseInt(key, area_id)) return read.Fail("key " + key, "an area id");
        const Json::Value& list = routes[key];
        if (!list.isArray()) return read.Fail(key, "an array of ranges");
        std::vector<std::string> ranges;
        for (const Json::Value& range : list) {
            if (!range.isString() || !IsLoopbackRange(range.asString())) {
                return read.Fail(key, "a list of 127.0.0.0/8 ranges a.b.c.d/n");
            }
            ranges.push_back(range.asString());
        }
        out.routes[area_id] = std::move(ranges);
    }
    return true;
}

// The vip counters are required because Int64 fails on an absent member, while pc_sign and paid
// default to false. Only usernames must be unique; ids are not checked.
bool LoadUsers(const Json::Value& users, Fixtures& out, std::string& error) {
    Reader read("users.json", error);
    if (!users.isArray()) return read.Fail("users", "an array");
    std::set<std::string> names;
    for (const Json::Value& user : users) {
        if (!user.isObject()) return read.Fail("users", "an array of objects");
        UserFixture u;
        u.id = read.Text(user, "id");
        u.username = read.Text(user, "username");
        u.password = read.Text(user, "password");
        u.phone = read.Text(user, "phone");
        u.pc_sign = read.Bool(user, "pc_sign", false);
        u.paid = read.Bool(user, "paid", false);
        u.vip_seconds_left = read.Int64(user, "vip_seconds_left");
        u.vip_seconds_used = read.Int64(user, "vip_seconds_used");
        if (!read.ok()) return false;
        if (!names.insert(u.username).second) return read.Fail("username", "unique");
        out.users.push_back(u);
    }
    return true;
}

// expired defaults to false, and codes are not checked for uniqueness.
bool LoadCoupons(const Json::Value& coupons, Fixtures& out, std::string& error) {
    Reader read("coupons.json", error);
    if (!coupons.isArray()) return read.Fail("coupons", "an array");
    for (const Json::Value& coupon : coupons) {
        if (!coupon.isObject()) return read.Fail("coupons", "an array of objects");
        CouponFixture c;
        c.code = read.Text(coupon, "code");
        c.days = read.Int(coupon, "days");
        c.uses = read.Int(coupon, "uses");
        c.expired = read.Bool(coupon, "expired", false);
        if (!read.ok()) return false;
        out.coupons.push_back(c);
    }
    return true;
}

}  // namespace

// A linear search; the pointer refers into nodes and is only valid while that vector is unchanged.
const NodeFixture* Fixtures::FindNode(int id) const {
    for (const NodeFixture& node : nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

bool Fixtures::HasArea(int area_id) const {
    for (const Json::Value& game : games) {
        const Json::Value& areas = game["server"];
        // Area 0 matches any game whose "server" is absent, not an array, or empty.
        if (area_id == 0 && (!areas.isArray() || areas.empty())) return true;
        for (const Json::Value& area : areas) {
            // asInt is used without type checks because LoadGames has already checked every area
            // id.
            if (area["id"].asInt() == area_id) return true;
        }
    }
    return false;
}

bool Fixtures::HasGameArea(int game_id, int area_id) const {
    for (const Json::Value& game : games) {
        if (game["id"].asInt() != game_id) continue;
        const Json::Value& areas = game["server"];
        // For area 0, the answer comes from the first game with this id; game ids are unique, so
        // there is no other.
        if (area_id == 0) return !areas.isArray() || areas.empty();
        for (const Json::Value& area : areas) {
            if (area["id"].asInt() == area_id) return true;
        }
    }
    return false;
}

// The folder is the path the build defines, returned as given.
std::string DefaultFixturesFolder() { return ORVANE_DEVSERVICE_FIXTURES; }

bool IsLoopbackRange(const std::string& range) {
    const std::size_t slash = range.find('/');
    if (slash == std::string::npos) return false;
    int bits = 0;
    if (!ParseInt(range.substr(slash + 1), bits) || bits < 1 || bits > 32) return false;
    return IsLoopbackIpv4(range.substr(0, slash));
}

bool LoadFixtures(const std::string& folder, Fixtures& out, std::string& error) {
    Fixtures loaded;
    Json::Value lines, routes, users, coupons;
    // The || chain stops at the first file that cannot be read or parsed, so error names only that
    // file.
    if (!ReadJsonFile(folder, "service.json", loaded.service, error) ||
        !ReadJsonFile(folder, "games.json", loaded.games, error) ||
        !ReadJsonFile(folder, "lines.json", lines, error) ||
        !ReadJsonFile(folder, "routes.json", routes, error) ||
        !ReadJsonFile(folder, "users.json", users, error) ||
        !ReadJsonFile(folder, "coupons.json", coupons, error)) {
        return false;
    }
    if (!loaded.service.isObject()) {
        error = "service.json: must be an object";
        return false;
    }
    if (!LoadGames(loaded.games, error) || !LoadLines(lines, loaded, error) ||
        !LoadRoutes(routes, loaded, error) || !LoadUsers(users, loaded, error) ||
        !LoadCoupons(coupons, loaded, error)) {
        return false;
    }
    // Everything is built in loaded and moved into out only here, so out is unchanged by any
    // failure.
    out = std::move(loaded);
    return true;
}

}  // namespace orvane::devservice
