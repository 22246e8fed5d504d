/*
 * Writes the nftables script for the driver program's table from a RulesetPlan, and reads the
 * table's JSON listing back. RulesetScript checks every input first, because the cgroup paths and
 * addresses are pasted into the script text, and it returns empty text if any check fails. The
 * four counter names and the seen set that the script declares are the ones ParseTableListing
 * looks for.
 */
#include "zarare/nft_rules.h"

#include <arpa/inet.h>

#include <cstdio>

#include "core/json.h"

namespace orvane::zarare {
namespace {

std::string Hex(uint32_t value) {
    char text[16];
    // Sixteen bytes hold the longest result, "0xffffffff", with its terminator.
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

bool DottedAddress(const std::string& text) {
    in_addr address{};
    return text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void AddAddress(const Json::Value& value, std::vector<std::string>& out) {
    // A plain element is the address text; one with expiry or a comment
    // wraps it as {"elem": {"val": ...}}.
    if (auto text = json::AsText(value)) {
        out.push_back(*text);
        return;
    }
    if (auto text = json::Text(json::Object(value, "elem"), "val")) out.push_back(*text);
}

}  // namespace

bool UsableCgroupPath(std::string_view path) {
    if (path.empty() || path.size() > 255 || path.front() == '/') return false;
    std::size_t start = 0;
    // Looping while start <= size also examines the piece after a trailing slash: "game/" yields
    // an empty last piece and fails, as does "a//b", while "game.slice/run-1" passes.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        for (char c : piece) {
            const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            if (!fine) return false;
        }
        start = end + 1;
    }
    return true;
}

std::string RemovalScript() {
    const std::string table = std::string(kTableFamily) + " " + kTableName;
    // Adding a table that already exists is not an error in nftables, so the delete that follows
    // succeeds whether or not a table was left behind.
    return "add table " + table + "\ndelete table " + table + "\n";
}

std::string RulesetScript(const RulesetPlan& plan) {
    // A cgroup level outside 1..255 or a zero relay port makes the plan unwritable, as does any
    // node below that is not dotted IPv4.
    if (!UsableCgroupPath(plan.cgroup_path) || !UsableCgroupPath(plan.relay_cgroup_path) ||
        plan.cgroup_level < 1 ||
        plan.cgroup_level > 255 || plan.relay_port == 0) {
        return {};
    }
    std::string nodes;
    for (const std::string& node : plan.nodes) {
        if (!DottedAddress(node)) return {};
        nodes += (nodes.empty() ? "" : ", ") + node;
    }
    const auto group = [&](const std::string& path) {
        return "socket cgroupv2 level " + std::to_string(plan.cgroup_level) + " \"" + path + "\"";
    };
    const std::string mark = Hex(kPacketMark);
    const std::string relay = "127.0.0.1:" + std::to_string(plan.relay_port);

    std::string s = RemovalScript();
    s += "table " + std::string(kTableFamily) + " " + kTableName + " {\n";
    s += "\tset nodes {\n\t\ttype ipv4_addr\n";
    // With no nodes the set stays empty, so every non-local TCP and UDP packet of the game group
    // is marked.
    if (!nodes.empty()) s += "\t\telements = { " + nodes + " }\n";
    s += "\t}\n";
    s += "\tset seen {\n\t\ttype ipv4_addr\n\t\tsize 65535\n\t\tflags dynamic\n\t}\n";
    for (const char* counter : {"tcp_up", "udp_up", "tcp_down", "udp_down"}) {
        s += "\tcounter " + std::string(counter) + " {\n\t}\n";
    }
    // A route-type chain re-routes a packet whose mark it changed, which is how the mark's policy
    // rule gets to steer the game's packets.
    s += "\tchain output {\n\t\ttype route hook output priority mangle; policy accept;\n";
    s += "\t\t" + group(plan.cgroup_path) + " jump game\n";
    s += "\t\t" + group(plan.relay_cgroup_path) + " jump relay\n\t}\n";
    // A full set only fails the rule that updates it, so that update has
    // a rule of its own.
    s += "\tchain game {\n";
    // Returning before the mark leaves traffic to the nodes and to local, broadcast and multicast
    // addresses unmarked and uncounted, and keeps those addresses out of @seen.
    s += "\t\tip daddr @nodes return\n";
    s += "\t\tfib daddr type { local, broadcast, multicast } return\n";
    s += "\t\tmeta l4proto { tcp, udp } update @seen { ip daddr }\n";
    s += "\t\tmeta l4proto tcp meta mark set " + mark + " counter name tcp_up\n";
    s += "\t\tmeta l4proto udp meta mark set " + mark + " counter name udp_up\n";
    s += "\t}\n";
    s += "\tchain prerouting {\n\t\ttype filter hook prerouting priority mangle; policy accept;\n";
    s += "\t\tmeta mark " + mark + " meta l4proto tcp tproxy to " + relay + " accept\n";
    s += "\t\tmeta mark " + mark + " meta l4proto udp tproxy to " + relay + " accept\n";
    s += "\t}\n";
    // The relay talks to the node and, in the game server's name, to the
    // game: what is not for the node is the game's.
    s += "\tchain relay {\n";
    s += "\t\tip daddr @nodes return\n";
    s += "\t\tmeta l4proto tcp counter name tcp_down\n";
    s += "\t\tmeta l4proto udp counter name udp_down\n";
    s += "\t}\n}\n";
    return s;
}

std::optional<TableListing> ParseTableListing(std::string_view text) {
    const std::optional<Json::Value> parsed = json::Parse(text);
    if (!parsed) return std::nullopt;
    // Text without an "nftables" array, or with no table item named kTableName, is rejected;
    // counters and sets that belong to other tables are ignored.
    const Json::Value& items = json::Array(*parsed, "nftables");
    if (!items.isArray()) return std::nullopt;
    TableListing listing;
    bool table = false;
    for (const Json::Value& item : items) {
        if (json::Text(json::Object(item, "table"), "name") == kTableName) table = true;
        const Json::Value& counter = json::Object(item, "counter");
        if (counter.isObject() && json::Text(counter, "table") == kTableName) {
            const uint64_t bytes = json::UInt64(counter, "bytes").value_or(0);
            const std::string name = json::Text(counter, "name").value_or("");
            if (name == "tcp_up") listing.counters.tcp_up = bytes;
            if (name == "udp_up") listing.counters.udp_up = bytes;
            if (name == "tcp_down") listing.counters.tcp_down = bytes;
            if (name == "udp_down") listing.counters.udp_down = bytes;
        }
        const Json::Value& set = json::Object(item, "set");
        if (set.isObject() && json::Text(set, "table") == kTableName &&
            json::Text(set, "name") == "seen") {
            // The "elem" member may be an array or a single value; either way each element goes
            // through AddAddress.
            const Json::Value& elements = json::Member(set, "elem");
            if (elements.isArray()) {
                for (const Json::Value& element : elements) AddAddress(element, listing.seen);
            } else {
                AddAddress(elements, listing.seen);
            }
        }
    }
    if (!table) return std::nullopt;
    std::vector<std::string> addresses;
    // Only entries that pass DottedAddress are kept, so an element that yielded other text is
    // dropped.
    for (std::string& address : listing.seen) {
        if (DottedAddress(address)) addresses.push_back(std::move(address));
    }
    listing.seen = std::move(addresses);
    return listing;
}

}  // namespace orvane::zarare
