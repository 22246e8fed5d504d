/*
 * Checks scenario handling. ApplyScenarioPatch sets only the members a patch names, drops a path
 * rule set to null, and refuses a faulty patch as a whole. ScenarioStore hands out per-path
 * decisions, where fail_first counts down, "*" covers paths without their own rule, Apply replaces
 * a rule, and Reset returns to the starting scenario. ParseScenarioArgument turns name=value
 * command-line text into patch members of the type each member needs.
 */
#include "devservice/scenario.h"

#include <gtest/gtest.h>

#include "devservice/json_text.h"

namespace orvane::devservice {
namespace {

// A text that does not parse is reported as a non-fatal failure, and the result is then null.
Json::Value FromText(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(ParseJsonText(text, value)) << text;
    return value;
}

TEST(ScenarioPatch, SetsMembersAndKeepsTheRest) {
    Scenario scenario;
    std::string error;
    // login_refuse is given as comma-separated text and signed_elsewhere as an array, and both
    // become sets.
    ASSERT_TRUE(ApplyScenarioPatch(
        scenario,
        FromText(
            R"({"update_code": "1", "update_force": "true", "login_refuse": "13800000002,x@y.cn",
                 "signed_elsewhere": ["13800000001"], "route_is_down": true,
                 "paths": {"/api/system/init": {"delay_ms": 50, "fail": "close", "fail_first": 2}}})"),
        error))
        << error;
    EXPECT_EQ(scenario.update_code, "1");
    EXPECT_EQ(scenario.update_force, "true");
    EXPECT_EQ(scenario.login_refuse, (std::set<std::string>{"13800000002", "x@y.cn"}));
    EXPECT_EQ(scenario.signed_elsewhere, (std::set<std::string>{"13800000001"}));
    EXPECT_TRUE(scenario.route_is_down);
    // A member the patch does not name keeps its default, here "auto".
    EXPECT_EQ(scenario.reject_result, "auto");  // untouched
    const PathRule& rule = scenario.paths.at("/api/system/init");
    EXPECT_EQ(rule.delay_ms, 50);
    EXPECT_EQ(rule.fail, Failure::kClose);
    EXPECT_EQ(rule.fail_first, 2);

    // A null rule removes that path's rule. It was the only rule, so paths ends up empty.
    ASSERT_TRUE(
        ApplyScenarioPatch(scenario, FromText(R"({"paths": {"/api/system/init": null}})"), error));
    EXPECT_TRUE(scenario.paths.empty());
}

TEST(ScenarioPatch, RefusesFaultyPatchesWithoutChangingAnything) {
    const char* faulty[] = {
        R"({"update_cod": "1"})",  // unknown member
        R"({"update_code": 1})",   // wrong type
        R"({"route_is_down": "yes"})",
        R"({"reject_result": "maybe"})",  // not a choice
        R"({"bootstrap": "odd"})",
        R"({"heartbeat_seconds": -5})",
        R"({"paths": {"/x": {"fail": "explode"}}})",  // unknown failure
        R"({"paths": {"/x": {"fail_first": 2}}})",    // count without failure
        R"({"paths": {"/x": {"delay": 10}}})",        // unknown rule member
        R"({"paths": ["/x"]})",
        R"([1, 2])",
    };
    for (const char* text : faulty) {
        Scenario scenario;
        scenario.update_code = "kept";
        std::string error;
        // A good member next to the faulty one must not be applied either.
        Json::Value patch = FromText(text);
        // Adds a valid update_force next to each faulty member. It must stay at its default
        // "false", which shows the patch is checked whole before any member is applied. The array
        // case gets no such member.
        if (patch.isObject()) patch["update_force"] = "changed";
        EXPECT_FALSE(ApplyScenarioPatch(scenario, patch, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        // update_code was set to "kept" before the call and must survive the refusal.
        EXPECT_EQ(scenario.update_code, "kept") << text;
        EXPECT_EQ(scenario.update_force, "false") << text;
    }
}

TEST(ScenarioStore, FailFirstRunsOutAndTheWildcardCoversOtherPaths) {
    Scenario initial;
    std::string error;
    ASSERT_TRUE(ApplyScenarioPatch(initial, FromText(R"({"paths": {
        "/api/system/init": {"fail": "http500", "fail_first": 2},
        "*": {"delay_ms": 7}}})"),
                                   error));
    // The store keeps the initial scenario so that Reset can return to it.
    ScenarioStore store(initial);
    // With fail_first 2, the first two Take calls fail with HTTP 500 and the third passes, so each
    // Take on that path uses up one count.
    EXPECT_EQ(store.Take("/api/system/init").fail, Failure::kHttp500);
    EXPECT_EQ(store.Take("/api/system/init").fail, Failure::kHttp500);
    EXPECT_EQ(store.Take("/api/system/init").fail, Failure::kNone);
    // This path has no rule of its own, so "*" applies: no failure and a 7 ms delay.
    const ScenarioStore::Decision other = store.Take("/api/account/login");
    EXPECT_EQ(other.fail, Failure::kNone);
    EXPECT_EQ(other.delay_ms, 7);

    // Setting the rule again starts its count afresh; Reset restores the start.
    ASSERT_TRUE(
        store.Apply(FromText(R"({"paths": {"/api/system/init": {"fail": "close"}}})"), error));
    // A rule with fail but no fail_first fails on every call, three in a row here. Applying it
    // also replaced the counting rule.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.Take("/api/system/init").fail, Failure::kClose);
    store.Reset();
    // After Reset the original rule is back with its full count of 2.
    EXPECT_EQ(store.Take("/api/system/init").fail, Failure::kHttp500);
}

TEST(ScenarioArgument, TurnsCommandLineTextIntoPatchMembers) {
    struct Case {
        const char* argument;
        const char* member;
        Json::Value expected;
    };
    // The type follows the member: update_code and update_force stay text even when they look like
    // a number or a boolean, route_is_down becomes a boolean, and overtop_after_bind_ms becomes an
    // integer.
    const Case cases[] = {
        {"update_code=1", "update_code", "1"},  // stays a text
        {"update_force=true", "update_force", "true"},
        {"route_is_down=true", "route_is_down", true},
        {"overtop_after_bind_ms=250", "overtop_after_bind_ms", 250},
        {"login_refuse=13800000001", "login_refuse", "13800000001"},
        {"bootstrap=odd_length", "bootstrap", "odd_length"},
    };
    for (const Case& c : cases) {
        Json::Value patch;
        std::string error;
        ASSERT_TRUE(ParseScenarioArgument(c.argument, patch, error)) << c.argument << ": " << error;
        EXPECT_EQ(patch[c.member], c.expected) << c.argument;
    }

    Json::Value patch;
    std::string error;
    // The value of paths is JSON text, and a second paths argument merges its rules into the paths
    // already in the patch.
    ASSERT_TRUE(ParseScenarioArgument(R"(paths={"/a": {"delay_ms": 5}})", patch, error));
    ASSERT_TRUE(ParseScenarioArgument(R"(paths={"/b": {"fail": "hang"}})", patch, error));
    EXPECT_TRUE(patch["paths"].isMember("/a"));  // the second adds to the first
    EXPECT_TRUE(patch["paths"].isMember("/b"));

    // The refused forms are: no '=', an empty name, an unknown member, and a boolean member with a
    // non-boolean value.
    for (const char* bad : {"update_code", "=1", "no_such=1", "route_is_down=maybe"}) {
        Json::Value scratch;
        EXPECT_FALSE(ParseScenarioArgument(bad, scratch, error)) << bad;
    }
}

}  // namespace
}  // namespace orvane::devservice
