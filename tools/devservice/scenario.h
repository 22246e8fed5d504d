// Switches that make the stand-in misbehave on purpose, so the client's
// refusal, retry and time-out paths can be exercised. Set from the command
// line (--scenario key=value) or through the control endpoint as JSON.
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orvane::devservice {

// How one call of a path goes wrong.
enum class Failure {
    kNone,
    kClose,           // the connection is closed without an answer
    kHang,            // no answer at all until the hang time is over
    kHttp500,         // an HTTP error page
    kNotJson,         // an answer body that is not JSON
    kNoResponse,      // JSON without "response"
    kEmptyResponse,   // "response" is an empty text
    kUndecipherable,  // "response" too short to be a cipher text
    kInnerNotJson,    // "response" deciphers to something that is not JSON
    kRefuse,          // a proper answer with ret != 0
    kCut,             // a download breaks off halfway (others: as kClose)
};

const char* FailureName(Failure failure);
bool FailureFromName(const std::string& name, Failure& out);

struct PathRule {
    int delay_ms = 0;
    Failure fail = Failure::kNone;
    int fail_first = -1;  // -1: every call fails; N: only the first N calls
    int hang_ms = 30000;
    int ret = 1;  // for kRefuse
    std::string code = "refused";
    std::string msg = "服务暂不可用";
    int calls = 0;  // calls seen since the rule was set
};

struct Scenario {
    // Update check: "code" and "force_update" of the answer.
    std::string update_code = "no_operation";
    std::string update_force = "false";

    // Accounts whose sign-in is refused outright.
    std::set<std::string> login_refuse;
    std::string login_refuse_msg = "该账号已被禁用，请联系客服";
    // Accounts that count as signed in on another terminal ("-10001").
    std::set<std::string> signed_elsewhere;
    bool signed_elsewhere_empty = false;  // answer "-10001" with an empty ret_data array
    // "auto" checks fd/uid/token; "fail" always refuses; "garbage" answers a
    // "msg" that is not JSON.
    std::string reject_result = "auto";

    bool route_is_down = false;
    // Area id -> the "route_table" served in place of the fixture's list,
    // as it is (entries that are no range, or no list at all), so the
    // client's handling of such lists can be exercised.
    std::map<int, Json::Value> route_tables;
    // Area id -> the smart line's "ret_data" in place of the one built from
    // the fixtures, as it is (members of other types, no object at all).
    std::map<int, Json::Value> smart_lines;
    // Area id -> the node list's "ret_data" in place of the fixture's nodes,
    // as it is, so a test can name a node outside the loopback fixtures (a
    // tunnel node in a namespace of its own).
    std::map<int, Json::Value> server_lines;
    int heartbeat_seconds = 30;
    int overtop_after_bind_ms = -1;  // send "overtop" this long after a bind; -1 never
    bool push_heartbeat_reply = true;

    std::string verify_code;  // fixed picture code; empty = random per picture
    std::string sms_code;     // fixed SMS code; empty = random per request

    int time_window_s = 300;
    // "normal", "odd_length", "no_end_marker", "no_markers"
    std::string bootstrap = "normal";

    // Decoded path (or "*" for every path) -> rule.
    std::map<std::string, PathRule> paths;
};

// Merges the members of patch into the scenario. A member set to null in
// "paths" removes that rule. Unknown members or wrong types are refused with
// a reason, and then nothing is changed.
bool ApplyScenarioPatch(Scenario& scenario, const Json::Value& patch, std::string& error);

Json::Value ScenarioToJson(const Scenario& scenario);

// "key=value" from the command line: the value is taken as JSON when it
// parses, otherwise as text; for the account lists a comma-separated text
// becomes a list.
bool ParseScenarioArgument(const std::string& argument, Json::Value& patch, std::string& error);

// The live scenario, shared by the request threads.
class ScenarioStore {
public:
    explicit ScenarioStore(Scenario initial = Scenario());

    Scenario Get() const;
    bool Apply(const Json::Value& patch, std::string& error);
    // Back to the scenario the store was made with.
    void Reset();
    // A new starting scenario, which Reset returns to from now on.
    void Replace(Scenario initial);

    // What happens to one call of a path: the path's own rule, else the "*"
    // rule. Counts the call, so "fail_first" runs out.
    struct Decision {
        int delay_ms = 0;
        Failure fail = Failure::kNone;
        PathRule rule;
    };
    Decision Take(const std::string& path);

    // An account signed the other terminal off: it no longer counts as
    // signed in elsewhere.
    void ForgetSignedElsewhere(const std::string& username);

private:
    mutable std::mutex mutex_;
    Scenario initial_;
    Scenario current_;
};

}  // namespace orvane::devservice
