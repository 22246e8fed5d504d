/*
 * Reads JSON patches into a Scenario, writes a Scenario back as JSON, and turns command-line
 * key=value arguments into patches. Each patch is applied to a copy, so a single bad member leaves
 * the scenario as it was. ScenarioStore keeps the current and initial scenarios under one mutex.
 * Per request path, Take picks a rule and counts its calls, which is how fail_first limits
 * failures to the first calls.
 */
#include "devservice/scenario.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "devservice/json_text.h"

namespace orvane::devservice {
namespace {

// Both FailureName and FailureFromName scan this table. A Failure value with no entry prints as
// "none" and cannot be parsed.
constexpr std::array<std::pair<Failure, const char*>, 11> kFailureNames = {{
    {Failure::kNone, "none"},
    {Failure::kClose, "close"},
    {Failure::kCut, "cut"},
    {Failure::kHang, "hang"},
    {Failure::kHttp500, "http500"},
    {Failure::kNotJson, "not_json"},
    {Failure::kNoResponse, "no_response"},
    {Failure::kEmptyResponse, "empty_response"},
    {Failure::kUndecipherable, "undecipherable"},
    {Failure::kInnerNotJson, "inner_not_json"},
    {Failure::kRefuse, "refuse"},
}};

// On failure, out is left unchanged and error names the member.
bool ReadText(const Json::Value& value, const std::string& name, std::string& out,
              std::string& error) {
    if (!value.isString()) {
        error = "\"" + name + "\" must be a string";
        return false;
    }
    out = value.asString();
    return true;
}

// Accepts only values that fit an int and are at least min, with min inclusive. For example, min
// -1 lets overtop_after_bind_ms be -1.
bool ReadInt(const Json::Value& value, const std::string& name, int min, int& out,
             std::string& error) {
    if (!value.isInt() || value.asInt() < min) {
        error = "\"" + name + "\" must be an integer >= " + std::to_string(min);
        return false;
    }
    out = value.asInt();
    return true;
}

bool ReadBool(const Json::Value& value, const std::string& name, bool& out, std::string& error) {
    if (!value.isBool()) {
        error = "\"" + name + "\" must be true or false";
        return false;
    }
    out = value.asBool();
    return true;
}

// A list of account names: an array of texts, or one text with commas.
bool ReadNames(const Json::Value& value, const std::string& name, std::set<std::string>& out,
               std::string& error) {
    // The result replaces the whole set rather than adding to it. A text is split at commas, with
    // empty pieces dropped and spaces kept, so "a, b,," gives "a" and " b", and "" clears the
    // list. Array items are inserted as they are, empty ones included. Duplicates merge in the
    // set.
    std::set<std::string> names;
    if (value.isString()) {
        std::string text = value.asString();
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::string item =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) names.insert(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (value.isArray()) {
        for (const Json::Value& item : value) {
            if (!item.isString()) {
                error = "\"" + name + "\" must list texts";
                return false;
            }
            names.insert(item.asString());
        }
    } else {
        error = "\"" + name + "\" must be a list of account names";
        return false;
    }
    out = std::move(names);
    return true;
}

// The comparison is exact and case-sensitive.
bool ReadChoice(const Json::Value& value, const std::string& name,
                std::initializer_list<const char*> choices, std::string& out, std::string& error) {
    std::string text;
    if (!ReadText(value, name, text, error)) return false;
    for (const char* choice : choices) {
        if (text == choice) {
            out = text;
            return true;
        }
    }
    error = "\"" + name + "\" has no choice \"" + text + "\"";
    return false;
}

bool ReadRule(const Json::Value& value, const std::string& path, PathRule& rule,
              std::string& error) {
    if (!value.isObject()) {
        error = "rule for \"" + path + "\" must be an object";
        return false;
    }
    // The rule starts from PathRule defaults, so a patch for a path replaces its whole rule rather
    // than merging with the old one.
    rule = PathRule();
    for (const std::string& member : value.getMemberNames()) {
        const Json::Value& field = value[member];
        bool ok = true;
        if (member == "delay_ms") {
            ok = ReadInt(field, member, 0, rule.delay_ms, error);
        } else if (member == "fail") {
            std::string name;
            ok = ReadText(field, member, name, error);
            if (ok && !FailureFromName(name, rule.fail)) {
                error = "unknown failure \"" + name + "\"";
                ok = false;
            }
        } else if (member == "fail_first") {
            ok = ReadInt(field, member, 0, rule.fail_first, error);
        } else if (member == "hang_ms") {
            ok = ReadInt(field, member, 0, rule.hang_ms, error);
        } else if (member == "ret") {
            ok = ReadInt(field, member, -2147483647, rule.ret, error);
        } else if (member == "code") {
            ok = ReadText(field, member, rule.code, error);
        } else if (member == "msg") {
            ok = ReadText(field, member, rule.msg, error);
        } else {
            error = "unknown rule member \"" + member + "\"";
            ok = false;
        }
        if (!ok) return false;
    }
    // A non-negative fail_first is refused when no failure is set.
    if (rule.fail_first >= 0 && rule.fail == Failure::kNone) {
        error = "\"fail_first\" needs \"fail\"";
        return false;
    }
    return true;
}

// Area id in decimal -> the value served as the area's "route_table" (an
// array of entries, or anything else a test wants the client to meet); null
// removes the area's table.
// Area id (decimal text) -> a JSON value, kept as it is; null removes one.
bool ReadAreaValues(const Json::Value& value, const std::string& name,
                    std::map<int, Json::Value>& values, std::string& error) {
    if (!value.isObject()) {
        error = "\"" + name + "\" must be an object";
        return false;
    }
    // Entries not named in the patch are kept. A key must be consumed entirely by stoi, so "12"
    // works while "12a", "" and out-of-range keys are refused. stoi also accepts a leading sign or
    // leading spaces. Entries are changed in place, which is harmless because ApplyScenarioPatch
    // passes a copy.
    for (const std::string& key : value.getMemberNames()) {
        int area_id = 0;
        std::size_t used = 0;
        try {
            area_id = std::stoi(key, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (key.empty() || used != key.size()) {
            error = "\"" + name + "\" key \"" + key + "\" is no area id";
            return false;
        }
        if (value[key].isNull()) {
            values.erase(area_id);
        } else {
            values[area_id] = value[key];
        }
    }
    return true;
}

// Names must match exactly. "paths" merges path by path: a path given replaces its rule, null
// removes it, and other paths stay. "*" is the fallback rule that Take uses.
bool ApplyMember(Scenario& s, const std::string& name, const Json::Value& value,
                 std::string& error) {
    if (name == "update_code") return ReadText(value, name, s.update_code, error);
    if (name == "update_force") return ReadText(value, name, s.update_force, error);
    if (name == "login_refuse") return ReadNames(value, name, s.login_refuse, error);
    if (name == "login_refuse_msg") return ReadText(value, name, s.login_refuse_msg, error);
    if (name == "signed_elsewhere") return ReadNames(value, name, s.signed_elsewhere, error);
    if (name == "signed_elsewhere_empty") {
        return ReadBool(value, name, s.signed_elsewhere_empty, error);
    }
    if (name == "reject_result") {
        return ReadChoice(value, name, {"auto", "fail", "garbage"}, s.reject_result, error);
    }
    if (name == "route_is_down") return ReadBool(value, name, s.route_is_down, error);
    if (name == "route_tables") return ReadAreaValues(value, name, s.route_tables, error);
    if (name == "smart_lines") return ReadAreaValues(value, name, s.smart_lines, error);
    if (name == "server_lines") return ReadAreaValues(value, name, s.server_lines, error);
    if (name == "heartbeat_seconds") return ReadInt(value, name, 0, s.heartbeat_seconds, error);
    if (name == "overtop_after_bind_ms") {
        return ReadInt(value, name, -1, s.overtop_after_bind_ms, error);
    }
    if (name == "push_heartbeat_reply") {
        return ReadBool(value, name, s.push_heartbeat_reply, error);
    }
    if (name == "verify_code") return ReadText(value, name, s.verify_code, error);
    if (name == "sms_code") return ReadText(value, name, s.sms_code, error);
    if (name == "time_window_s") return ReadInt(value, name, 0, s.time_window_s, error);
    if (name == "bootstrap") {
        return ReadChoice(value, name, {"normal", "odd_length", "no_end_marker", "no_markers"},
                          s.bootstrap, error);
    }
    if (name == "paths") {
        if (!value.isObject()) {
            error = "\"paths\" must be an object";
            return false;
        }
        for (const std::string& path : value.getMemberNames()) {
            if (value[path].isNull()) {
                s.paths.erase(path);
                continue;
            }
            PathRule rule;
            if (!ReadRule(value[path], path, rule, error)) return false;
            s.paths[path] = rule;
        }
        return true;
    }
    error = "unknown scenario member \"" + name + "\"";
    return false;
}

// The list comes out sorted, as the set holds the names.
Json::Value NamesToJson(const std::set<std::string>& names) {
    Json::Value list(Json::arrayValue);
    for (const std::string& name : names) list.append(name);
    return list;
}

}  // namespace

// A value missing from the table gives "none".
const char* FailureName(Failure failure) {
    for (const auto& [value, name] : kFailureNames) {
        if (value == failure) return name;
    }
    return "none";
}

// out is left unchanged when the name is unknown.
bool FailureFromName(const std::string& name, Failure& out) {
    for (const auto& [value, text] : kFailureNames) {
        if (name == text) {
            out = value;
            return true;
        }
    }
    return false;
}

// Works on a copy and swaps it in only when every member succeeds. error holds the first failure,
// and an empty object succeeds without changing anything.
bool ApplyScenarioPatch(Scenario& scenario, const Json::Value& patch, std::string& error) {
    if (!patch.isObject()) {
        error = "the scenario must be a JSON object";
        return false;
    }
    Scenario changed = scenario;
    for (const std::string& name : patch.getMemberNames()) {
        if (!ApplyMember(changed, name, patch[name], error)) return false;
    }
    scenario = std::move(changed);
    return true;
}

// Area ids are written as decimal text keys, the same form ReadAreaValues reads. Each rule also
// reports its calls count and its failure name.
Json::Value ScenarioToJson(const Scenario& s) {
    Json::Value out(Json::objectValue);
    out["update_code"] = s.update_code;
    out["update_force"] = s.update_force;
    out["login_refuse"] = NamesToJson(s.login_refuse);
    out["login_refuse_msg"] = s.login_refuse_msg;
    out["signed_elsewhere"] = NamesToJson(s.signed_elsewhere);
    out["signed_elsewhere_empty"] = s.signed_elsewhere_empty;
    out["reject_result"] = s.reject_result;
    out["route_is_down"] = s.route_is_down;
    Json::Value tables(Json::objectValue);
    for (const auto& [area_id, table] : s.route_tables) tables[std::to_string(area_id)] = table;
    out["route_tables"] = tables;
    Json::Value smart_lines(Json::objectValue);
    for (const auto& [area_id, data] : s.smart_lines) smart_lines[std::to_string(area_id)] = data;
    out["smart_lines"] = smart_lines;
    Json::Value server_lines(Json::objectValue);
    for (const auto& [area_id, data] : s.server_lines) server_lines[std::to_string(area_id)] = data;
    out["server_lines"] = server_lines;
    out["heartbeat_seconds"] = s.heartbeat_seconds;
    out["overtop_after_bind_ms"] = s.overtop_after_bind_ms;
    out["push_heartbeat_reply"] = s.push_heartbeat_reply;
    out["verify_code"] = s.verify_code;
    out["sms_code"] = s.sms_code;
    out["time_window_s"] = s.time_window_s;
    out["bootstrap"] = s.bootstrap;
    Json::Value paths(Json::objectValue);
    for (const auto& [path, rule] : s.paths) {
        Json::Value r(Json::objectValue);
        r["delay_ms"] = rule.delay_ms;
        r["fail"] = FailureName(rule.fail);
        r["fail_first"] = rule.fail_first;
        r["hang_ms"] = rule.hang_ms;
        r["ret"] = rule.ret;
        r["code"] = rule.code;
        r["msg"] = rule.msg;
        r["calls"] = rule.calls;
        paths[path] = r;
    }
    out["paths"] = paths;
    return out;
}

// Splits at the first '=', so the value may itself contain '='. A text member keeps the raw text,
// so "sms_code=123456" stays "123456". Other values parse as JSON when they can, so
// "heartbeat_seconds=30" gives 30, while "bootstrap=odd_length" falls back to text. A repeated
// paths argument merges path by path, and other keys overwrite. patch already holds the new value
// when false is returned.
bool ParseScenarioArgument(const std::string& argument, Json::Value& patch, std::string& error) {
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "expected key=value, got \"" + argument + "\"";
        return false;
    }
    const std::string key = argument.substr(0, eq);
    const std::string text = argument.substr(eq + 1);
    Json::Value value;
    // Texts such as "1", "true" or a phone number stay texts where the member
    // is a text or a list of account names.
    const bool text_member = key == "update_code" || key == "update_force" ||
                             key == "verify_code" || key == "sms_code" ||
                             key == "login_refuse_msg" || key == "login_refuse" ||
                             key == "signed_elsewhere";
    if (text_member || !ParseJsonText(text, value)) value = text;
    if (!patch.isObject()) patch = Json::Value(Json::objectValue);
    if (key == "paths" && patch.isMember("paths") && value.isObject()) {
        for (const std::string& path : value.getMemberNames()) patch["paths"][path] = value[path];
    } else {
        patch[key] = value;
    }
    // Checked against a scratch scenario so a typo is reported at once.
    Scenario scratch;
    // The whole patch so far is checked against a default Scenario.
    return ApplyScenarioPatch(scratch, patch, error);
}

// initial_ is kept so that Reset can return to it.
ScenarioStore::ScenarioStore(Scenario initial) : initial_(initial), current_(std::move(initial)) {}

Scenario ScenarioStore::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

bool ScenarioStore::Apply(const Json::Value& patch, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ApplyScenarioPatch(current_, patch, error);
}

// Also resets every rule's calls count, since the counts live in current_.paths.
void ScenarioStore::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = initial_;
}

// Sets a new baseline for later Reset calls as well as the current scenario.
void ScenarioStore::Replace(Scenario initial) {
    std::lock_guard<std::mutex> lock(mutex_);
    initial_ = initial;
    current_ = std::move(initial);
}

// Looks up the exact path, then "*". With no rule it returns the Decision as constructed. The call
// is counted before deciding. With fail_first 2, calls 1 and 2 fail and later ones do not, though
// delay_ms still applies; a negative fail_first fails on every call. Calls that fall back to "*"
// are counted on the "*" rule.
ScenarioStore::Decision ScenarioStore::Take(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Decision decision;
    auto found = current_.paths.find(path);
    if (found == current_.paths.end()) found = current_.paths.find("*");
    if (found == current_.paths.end()) return decision;
    PathRule& rule = found->second;
    ++rule.calls;
    decision.delay_ms = rule.delay_ms;
    decision.rule = rule;
    if (rule.fail != Failure::kNone && (rule.fail_first < 0 || rule.calls <= rule.fail_first)) {
        decision.fail = rule.fail;
    }
    return decision;
}

// Changes only current_, so Reset brings the name back from initial_.
void ScenarioStore::ForgetSignedElsewhere(const std::string& username) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.signed_elsewhere.erase(username);
}

}  // namespace orvane::devservice
