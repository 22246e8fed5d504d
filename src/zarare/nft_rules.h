// The driver program's nftables table: the game group's sockets have their
// TCP and UDP packets marked; the mark's routing rule turns them back to
// this machine, where TPROXY hands them to the relay on loopback. The nodes
// and local, broadcast and multicast destinations are never marked, and the
// relay is in a group of its own, so its traffic to the node cannot loop
// back. Named counters give the flow figures (what the game sends; what the
// relay hands back to it, in the game server's name), a dynamic set the
// game server addresses seen. Every rule sits on the output hook, where the
// packet's socket is known: nothing is looked up for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarare/reports.h"

namespace orvane::zarare {

inline constexpr const char* kTableFamily = "ip";
inline constexpr const char* kTableName = "orvane_zarare";
inline constexpr uint32_t kPacketMark = 0x5a41;
inline constexpr uint32_t kRouteTable = 0x5a41;
inline constexpr uint32_t kRulePriority = 0x5a41;

struct RulesetPlan {
    // The game and relay groups as nftables names them (relative to
    // /sys/fs/cgroup), and their depth in the hierarchy.
    std::string cgroup_path;
    std::string relay_cgroup_path;
    int cgroup_level = 0;
    uint16_t relay_port = 0;
    std::vector<std::string> nodes;  // dotted IPv4
};

// Whether nftables can be given the path as it stands (letters, digits and
// "._-/" only, relative, no "..").
bool UsableCgroupPath(std::string_view path);

// One nftables transaction that replaces the table whole (a table left by
// an earlier run included). Empty for a plan that cannot be written.
std::string RulesetScript(const RulesetPlan& plan);
// One transaction that removes the table, whether or not it exists.
std::string RemovalScript();

struct TableListing {
    FlowFigures counters;  // bytes so far
    std::vector<std::string> seen;
};

// The table as "nft -j list table" prints it; nullopt for other text.
std::optional<TableListing> ParseTableListing(std::string_view json);

}  // namespace orvane::zarare
