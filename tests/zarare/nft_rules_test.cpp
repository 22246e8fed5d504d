// The rules as nftables gets them, and what it lists back: counters and the
// addresses the game reached.
#include "zarare/nft_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::zarare {
namespace {

// A plan that passes every check; each test starts from it and spoils one field.
RulesetPlan Plan() {
    RulesetPlan plan;
    plan.cgroup_path = "unified/orvane-zarare-net-4026531840/game";
    plan.relay_cgroup_path = "unified/orvane-zarare-net-4026531840/relay";
    plan.cgroup_level = 2;
    plan.relay_port = 40123;
    plan.nodes = {"10.208.0.2", "10.208.0.9"};
    return plan;
}

// Lines are found by substring anywhere in the script, so their order is tested only where
// EXPECT_LT says so.
TEST(NftRulesTest, ReplacesTheTableAndMarksOnlyTheGroupsTraffic) {
    const std::string script = RulesetScript(Plan());
    // One transaction: whatever table an earlier run left goes first.
    EXPECT_EQ(script.rfind("add table ip orvane_zarare\ndelete table ip orvane_zarare\n", 0), 0u);
    // The game's cgroup is caught on the output route hook and jumps to chain game, which lets
    // node and local, broadcast or multicast addresses leave, records the destination in @seen,
    // marks TCP and UDP 0x5a41 while counting tcp_up and udp_up, and sends marked packets by
    // tproxy to the relay port. The relay's own traffic to anything but a node counts as down.
    for (const char* line : {
             "elements = { 10.208.0.2, 10.208.0.9 }",
             "type route hook output priority mangle; policy accept;",
             "socket cgroupv2 level 2 \"unified/orvane-zarare-net-4026531840/game\" jump game",
             "ip daddr @nodes return",
             "fib daddr type { local, broadcast, multicast } return",
             "meta l4proto { tcp, udp } update @seen { ip daddr }",
             "meta l4proto tcp meta mark set 0x5a41 counter name tcp_up",
             "meta l4proto udp meta mark set 0x5a41 counter name udp_up",
             "meta mark 0x5a41 meta l4proto tcp tproxy to 127.0.0.1:40123 accept",
             "meta mark 0x5a41 meta l4proto udp tproxy to 127.0.0.1:40123 accept",
             "socket cgroupv2 level 2 \"unified/orvane-zarare-net-4026531840/relay\" jump relay",
             "\tchain relay {\n\t\tip daddr @nodes return\n"
             "\t\tmeta l4proto tcp counter name tcp_down\n\t\tmeta l4proto udp counter name udp_down\n",
         }) {
        // On failure the missing line and the whole script are printed, to show how it differs.
        EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
    }
    // Nothing on the input hook: every rule knows its packet's socket.
    EXPECT_EQ(script.find("hook input"), std::string::npos);
    // Marking comes after every way out of the chain.
    EXPECT_LT(script.find("fib daddr type"), script.find("meta mark set"));
    // Both returns must come before the mark, or a packet to a node or a local address would be
    // marked and tproxied before leaving the chain.
    EXPECT_LT(script.find("ip daddr @nodes return"), script.find("meta mark set"));
}

// Any of these paths, in either cgroup field, makes the script empty rather than partly written:
// empty, absolute, "..", an empty component, a space, a quote or a newline.
TEST(NftRulesTest, WritesNothingItCannotName) {
    for (const char* path : {"", "/abs/game", "a/../game", "a//game", "a/ga me", "a/\"game",
                             "a/game\n"}) {
        RulesetPlan plan = Plan();
        plan.cgroup_path = path;
        EXPECT_EQ(RulesetScript(plan), "") << path;
        plan = Plan();
        plan.relay_cgroup_path = path;
        EXPECT_EQ(RulesetScript(plan), "") << path;
    }
    RulesetPlan plan = Plan();
    plan.nodes = {"10.208.0.2 } accept"};
    // A node with text after the address would otherwise add its own rule inside the set's braces.
    EXPECT_EQ(RulesetScript(plan), "");
    plan = Plan();
    plan.relay_port = 0;
    EXPECT_EQ(RulesetScript(plan), "");
    plan = Plan();
    plan.nodes.clear();
    // Clearing nodes must leave no elements line; on its own this check would also pass for an
    // empty script.
    EXPECT_EQ(RulesetScript(plan).find("elements"), std::string::npos);
    // Removal is the same add-then-delete pair, so it succeeds even when no table exists.
    EXPECT_EQ(RemovalScript(), "add table ip orvane_zarare\ndelete table ip orvane_zarare\n");
}

TEST(NftRulesTest, ReadsCountersAndSeenAddressesFromTheListing) {
    const std::string listing = R"({"nftables": [
        {"metainfo": {"version": "1.0.6", "json_schema_version": 1}},
        {"table": {"family": "ip", "name": "orvane_zarare", "handle": 7}},
        {"counter": {"family": "ip", "name": "tcp_up", "table": "orvane_zarare", "packets": 5, "bytes": 270}},
        {"counter": {"family": "ip", "name": "udp_up", "table": "orvane_zarare", "packets": 1, "bytes": 30}},
        {"counter": {"family": "ip", "name": "tcp_down", "table": "orvane_zarare", "packets": 5, "bytes": 278}},
        {"counter": {"family": "ip", "name": "udp_down", "table": "orvane_zarare", "packets": 1, "bytes": 38}},
        {"counter": {"family": "ip", "name": "tcp_up", "table": "someone_else", "bytes": 999}},
        {"set": {"family": "ip", "name": "nodes", "table": "orvane_zarare", "elem": ["10.208.0.2"]}},
        {"set": {"family": "ip", "name": "seen", "table": "orvane_zarare", "type": "ipv4_addr",
                 "elem": ["10.99.1.5", {"elem": {"val": "10.99.1.6", "expires": 30}},
                          {"prefix": {"addr": "10.0.0.0", "len": 8}}, "not an address"]}}
    ]})";
    // Counters are read as bytes, not packets: tcp_up is 270, not 5. The tcp_up counter of table
    // someone_else is ignored, or 999 would replace it.
    const auto parsed = ParseTableListing(listing);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->counters.tcp_up, 270u);
    EXPECT_EQ(parsed->counters.udp_up, 30u);
    EXPECT_EQ(parsed->counters.tcp_down, 278u);
    EXPECT_EQ(parsed->counters.udp_down, 38u);
    // Plain strings and elem.val entries that carry expires are kept; the prefix and the text that
    // is no address are dropped, and the nodes set never reaches seen.
    EXPECT_EQ(parsed->seen, (std::vector<std::string>{"10.99.1.5", "10.99.1.6"}));

    // A set with one element, and a table without any.
    const auto single = ParseTableListing(R"({"nftables": [
        {"table": {"family": "ip", "name": "orvane_zarare"}},
        {"set": {"name": "seen", "table": "orvane_zarare", "elem": "10.99.1.5"}}]})");
    // elem may be a lone string instead of an array, and a listing with the table but no counters
    // still parses.
    ASSERT_TRUE(single);
    EXPECT_EQ(single->seen, std::vector<std::string>{"10.99.1.5"});

    // Empty text, nft's error text, a top-level array, nftables that is no array, and a listing
    // without orvane_zarare all fail; the table entry is what makes a listing ours.
    for (const char* other : {"", "Error: No such file or directory", "[]", R"({"nftables": 3})",
                              R"({"nftables": [{"table": {"name": "other"}}]})"}) {
        EXPECT_FALSE(ParseTableListing(other)) << other;
    }
}

}  // namespace
}  // namespace orvane::zarare
