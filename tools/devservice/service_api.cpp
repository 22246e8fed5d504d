/*
 * Answers the client's service calls from the fixtures, the mutable ServiceState and the live
 * scenario. The constructor fills a table from decoded path to member function. Handle looks the
 * path up, calls that member, and turns any exception into a 500 refusal. Handlers with required
 * parameters check them first and refuse with param_error, naming the first one that is missing or
 * malformed. Handlers that use the scenario read it once through Get, which returns a copy, so a
 * patch that arrives mid-call cannot mix two scenarios. Links in answers are built by Url from
 * base_url, so without SetAddresses they come out relative.
 */
#include "devservice/service_api.h"

#include <arpa/inet.h>

#include <charconv>

#include "devservice/json_text.h"

namespace orvane::devservice {
namespace {

// A missing parameter and a malformed one get the same answer: ret 1, code param_error, and the
// parameter's name appended to the message.
Answer MissingParameter(const char* name) {
    return Refusal(1, "param_error", std::string("参数错误：") + name);
}

// Accepts only a non-empty text that is wholly a base-10 int. "42" gives 42, while "", "42a", "
// 42" and values outside the int range fail. from_chars skips no blanks and takes no plus sign, so
// "+7" fails too.
bool ParseDecimal(const std::string& text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool IsDottedIpv4(const std::string& text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// Picture members of the game list are stored relative to the service.
constexpr const char* kGamePictures[] = {"path", "new_logo", "img_id", "detail_img"};

}  // namespace

ServiceApi::ServiceApi(const Fixtures& fixtures, const TicketCipher& cipher, ServiceState& state,
                       ScenarioStore& scenario, PushServer& push)
    : fixtures_(fixtures), cipher_(cipher), state_(state), scenario_(scenario), push_(push) {
    // Keys must match the decoded path byte for byte, because Knows and Handle both look them up
    // by exact comparison. A path that is not listed here gets the not_found refusal.
    methods_ = {
        {"/api/client/check_update_v1", &ServiceApi::CheckUpdate},
        {"/api/system/init", &ServiceApi::SystemInit},
        {"/api/client/jump_url", &ServiceApi::JumpUrl},
        {"/api/msg/get_announcement", &ServiceApi::Announcement},
        {"/api/statistics/open", &ServiceApi::StatisticsOpen},
        // The client asks for this path with one trailing blank.
        {"/api/game/get_game_list_v2 ", &ServiceApi::GameList},
        {"/api/account/login", &ServiceApi::Login},
        {"/api/account/clear_session", &ServiceApi::ClearSession},
        {"/api/account/reject_terminal", &ServiceApi::RejectTerminal},
        {"/api/account/get_info", &ServiceApi::GetInfo},
        {"/api/statistics/lively", &ServiceApi::Lively},
        {"/api/account/get_code", &ServiceApi::GetCode},
        {"/api/account/reg", &ServiceApi::Register},
        {"/api/account/reset_pass", &ServiceApi::ResetPassword},
        {"/api/active/brisel_exchange", &ServiceApi::ExchangeCoupon},
        {"/api/server/get_server_line", &ServiceApi::ServerLine},
        {"/api/server/get_smart_line", &ServiceApi::SmartLine},
        {"/api/account/chk_account_enable", &ServiceApi::CheckAccount},
        {"/core/gdfc/insert_all_index", &ServiceApi::RouteIndex},
        {"/api/server/up_log", &ServiceApi::UploadLog},
        {"/api/server/up_error_line", &ServiceApi::ErrorLine},
        {"/api/server/drive_up", &ServiceApi::DriveUpload},
    };
}

// Only the pending other-terminal records are dropped. ServiceState and the scenario store are not
// touched here.
void ServiceApi::Reset() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    other_terminals_.clear();
}

bool ServiceApi::Knows(const std::string& path) const { return methods_.count(path) != 0; }

// IsPlain is false for every other path, known or not.
bool ServiceApi::IsPlain(const std::string& path) { return path == "/api/account/clear_session"; }

Answer ServiceApi::Handle(const ApiCall& call) {
    const auto found = methods_.find(call.path);
    if (found == methods_.end()) return Refusal(404, "not_found", "接口不存在");
    try {
        // Calls the handler through the member-function pointer on this object. Only
        // std::exception and its subclasses are caught, such as the errors jsoncpp throws when a
        // fixture member cannot be converted to the type asked for.
        return (this->*(found->second))(call);
    } catch (const std::exception& e) {
        // A fixture of an unexpected shape must not take the server down.
        return Refusal(500, "server_error", std::string("服务器内部错误：") + e.what());
    }
}

// Only texts that start with '/' are taken as relative to the service. "/pic/a.png" becomes
// base_url + "/pic/a.png", while an empty text or a full address is returned as it is.
std::string ServiceApi::AbsoluteUrl(const std::string& value) const {
    return !value.empty() && value[0] == '/' ? Url(value) : value;
}

// The answer's code is the scenario's update_code, and the message follows from it: only
// "no_operation" counts as already current, and any other code reports a new version. force_update
// is sent as the scenario's text, not as a boolean.
Answer ServiceApi::CheckUpdate(const ApiCall& call) {
    if (MemberText(call.params, "version").empty()) return MissingParameter("version");
    if (MemberText(call.params, "platform").empty()) return MissingParameter("platform");
    const Scenario scenario = scenario_.Get();
    // A missing "update" member yields empty texts, because const operator[] gives null for an
    // absent member and asString of null is empty.
    const Json::Value& update = fixtures_.service["update"];
    Json::Value data(Json::objectValue);
    data["web_domain"] = Url("/");
    data["force_update"] = scenario.update_force;
    data["version"] = update["version"].asString();
    data["download_path"] = Url("/download/" + update["package"].asString());
    data["url"] = Url("/page/update");
    data["content"] = update["notes"].asString();
    const bool latest = scenario.update_code == "no_operation";
    return Success(data, latest ? "已是最新版本" : "发现新版本", scenario.update_code);
}

Answer ServiceApi::SystemInit(const ApiCall&) {
    const Json::Value& service = fixtures_.service;
    const Scenario scenario = scenario_.Get();
    Json::Value data(Json::objectValue);
    data["radius_prefix"] = service["radius_prefix"].asString();
    Json::Value tcp(Json::objectValue);
    tcp["host"] = addresses_.push_host;
    tcp["port"] = addresses_.push_port;
    // The push server's host and port come from SetAddresses, and the heartbeat period comes from
    // the scenario, so a patch changes it for the next init.
    tcp["expire_time"] = scenario.heartbeat_seconds;
    data["tcp_conf_new"] = tcp;
    data["bind_bottom"] = Url("/page/bind");
    data["area_line"] = fixtures_.zones;
    Json::Value line_conf(Json::objectValue);
    // Only these four members of line_conf are passed on; any others in the fixture are dropped.
    for (const char* name : {"tcpcap", "udpcap", "timecap", "usercap"}) {
        line_conf[name] = MemberText(service["line_conf"], name);
    }
    data["line_conf"] = line_conf;
    data["register_agreement"] = Url("/page/agreement");
    // The client appends the session id and its agent texts to this address.
    data["ov_game_package_url"] = Url("/page/package?session_id=");
    // The caller's address is not looked at; the answer always names loopback.
    data["client_ip"] = "127.0.0.1";
    Json::Value banners(Json::arrayValue);
    // Each banner's names are appended without escaping. For example, page "spring" gives base_url
    // + "/page/event?name=spring".
    for (const Json::Value& banner : service["banners"]) {
        Json::Value entry(Json::objectValue);
        entry["url"] = Url("/page/event?name=" + banner["page"].asString());
        entry["img_path"] = Url("/pic/banner/" + banner["picture"].asString());
        banners.append(entry);
    }
    data["ov_game_banner"] = banners;
    return Success(data);
}

// Picks the page by action. Only alipay needs more: an order id that ServiceState already holds. A
// test must therefore create the order before it asks for the order's pay page. A missing action
// and an unknown one get different refusals.
Answer ServiceApi::JumpUrl(const ApiCall& call) {
    const std::string action = MemberText(call.params, "action");
    Json::Value data(Json::objectValue);
    if (action == "reg") {
        data["url"] = Url("/page/reg");
    } else if (action == "buy") {
        data["url"] = Url("/page/buy");
    } else if (action == "forget_pass") {
        data["url"] = Url("/page/forget_pass");
    } else if (action == "alipay") {
        const std::string order = MemberText(call.params, "order");
        if (order.empty()) return MissingParameter("order");
        if (!state_.FindOrder(order)) return Refusal(1, "order_not_found", "订单不存在");
        data["url"] = Url("/page/alipay?order=" + order);
    } else if (action.empty()) {
        return MissingParameter("action");
    } else {
        return Refusal(1, "unknown_action", "未知的页面类型");
    }
    return Success(data);
}

Answer ServiceApi::Announcement(const ApiCall&) {
    Json::Value data(Json::objectValue);
    data["content"] = fixtures_.service["announcement"].asString();
    return Success(data);
}

Answer ServiceApi::StatisticsOpen(const ApiCall&) {
    return Success(Json::Value(Json::objectValue));
}

// Works on a copy of the fixture list, so the stored fixtures keep their relative paths and each
// call builds the absolute ones again. Only members that are texts are rewritten, and areas are
// visited only when "server" is an array.
Json::Value ServiceApi::GameListData() const {
    Json::Value games = fixtures_.games;
    for (Json::Value& game : games) {
        for (const char* name : kGamePictures) {
            if (game[name].isString()) game[name] = AbsoluteUrl(game[name].asString());
        }
        if (!game["server"].isArray()) continue;
        for (Json::Value& area : game["server"]) {
            if (area["game_img"].isString()) {
                area["game_img"] = AbsoluteUrl(area["game_img"].asString());
            }
        }
    }
    return games;
}

Answer ServiceApi::GameList(const ApiCall&) { return Success(GameListData()); }

// The entry carries only the plain port; SmartLine alone uses drive_port.
Json::Value ServiceApi::NodeObject(const NodeFixture& node) const {
    Json::Value entry(Json::objectValue);
    entry["id"] = node.id;
    entry["name"] = node.name;
    entry["ip"] = node.ip;
    entry["area"] = node.area;
    entry["port"] = node.port;
    return entry;
}

// The game and area pair is checked before the scenario is read, so a replacement from
// server_lines is served only for an area that the fixtures pair with that game. Node ids that
// FindNode does not know are skipped, so the list can be shorter than node_ids.
Answer ServiceApi::ServerLine(const ApiCall& call) {
    int area_id = 0, game_id = 0;
    if (!ParseDecimal(MemberText(call.params, "server_id"), area_id)) {
        return MissingParameter("server_id");
    }
    if (!ParseDecimal(MemberText(call.params, "game_id"), game_id)) {
        return MissingParameter("game_id");
    }
    if (!fixtures_.HasGameArea(game_id, area_id)) {
        return Refusal(1, "area_not_found", "该区服不存在");
    }
    const Scenario scenario = scenario_.Get();
    const auto replaced = scenario.server_lines.find(area_id);
    // The replacement is sent as ret_data unchanged, whatever its type.
    if (replaced != scenario.server_lines.end()) return Success(replaced->second);
    const auto lines = fixtures_.area_lines.find(area_id);
    if (lines == fixtures_.area_lines.end() || lines->second.node_ids.empty()) {
        return Refusal(1, "no_line", "该区服暂无可用节点");
    }
    Json::Value list(Json::arrayValue);
    for (int id : lines->second.node_ids) {
        if (const NodeFixture* node = fixtures_.FindNode(id)) list.append(NodeObject(*node));
    }
    return Success(list);
}

Answer ServiceApi::SmartLine(const ApiCall& call) {
    // "area" is a zone name compared with each node's area; "server_id" is the numeric area id.
    const std::string zone = MemberText(call.params, "area");
    const std::string drive = MemberText(call.params, "sp_drive");
    int area_id = 0;
    if (zone.empty()) return MissingParameter("area");
    if (!ParseDecimal(MemberText(call.params, "server_id"), area_id)) {
        return MissingParameter("server_id");
    }
    // The client sends the words, never a number.
    if (drive != "true" && drive != "false") return MissingParameter("sp_drive");
    const Scenario scenario = scenario_.Get();
    const auto replaced = scenario.smart_lines.find(area_id);
    // A replacement is served before HasArea is checked, so a test can answer for an area the
    // fixtures lack.
    if (replaced != scenario.smart_lines.end()) return Success(replaced->second);
    const auto lines = fixtures_.area_lines.find(area_id);
    if (!fixtures_.HasArea(area_id) || lines == fixtures_.area_lines.end() ||
        lines->second.node_ids.empty()) {
        return Refusal(1, "no_line", "该区服暂无可用节点");
    }
    const bool driver = drive == "true";
    std::vector<const NodeFixture*> nodes;
    for (int id : lines->second.node_ids) {
        if (const NodeFixture* node = fixtures_.FindNode(id)) nodes.push_back(node);
    }
    // The best node is the first one in the caller's fastest zone.
    const NodeFixture* best = nodes.front();
    // For example, with nodes in zones "east", "west", "west" and area "west", the second node is
    // best. With area "north" no node matches, and the first node stays best.
    for (const NodeFixture* node : nodes) {
        if (node->area == zone) {
            best = node;
            break;
        }
    }
    Json::Value data(Json::objectValue);
    data["ip"] = best->ip;
    // sp_drive "true" swaps every port for drive_port, in the best entry and in the list alike.
    data["port"] = driver ? best->drive_port : best->port;
    data["is_alone"] = lines->second.single ? 1 : 0;
    Json::Value list(Json::arrayValue);
    for (const NodeFixture* node : nodes) {
        Json::Value entry(Json::objectValue);
        entry["ip"] = node->ip;
        entry["area"] = node->area;
        entry["port"] = driver ? node->drive_port : node->port;
        list.append(entry);
    }
    data["list"] = list;
    return Success(data);
}

// The order of the checks decides which refusal wins: sign-in first, then the area id, then
// membership. An expired member who names an unknown area therefore gets ret 2, not the expiry
// refusal.
Answer ServiceApi::CheckAccount(const ApiCall& call) {
    Account account;
    Answer refusal;
    if (!SignedIn(call, account, refusal)) return refusal;
    int area_id = 0;
    if (!ParseDecimal(MemberText(call.params, "game_server_id"), area_id)) {
        return MissingParameter("game_server_id");
    }
    if (!fixtures_.HasArea(area_id)) return Refusal(2, "area_not_found", "区服不存在");
    // Membership ends at vip_time itself, so a vip_time equal to now already counts as expired.
    if (account.vip_time <= call.now) return Refusal(1, "vip_expired", "您的会员已过期，请续费");
    return Success(Json::Value(Json::objectValue), "success", "enable");
}

// srv_ip must be dotted IPv4 but is otherwise unused. The url names the download that RouteFile
// answers: game 3 and area 12 give base_url + "/route/3/12".
Answer ServiceApi::RouteIndex(const ApiCall& call) {
    int game_id = 0, area_id = 0;
    if (!ParseDecimal(MemberText(call.params, "game_id"), game_id)) {
        return MissingParameter("game_id");
    }
    if (!ParseDecimal(MemberText(call.params, "game_server_id"), area_id)) {
        return MissingParameter("game_server_id");
    }
    if (!IsDottedIpv4(MemberText(call.params, "srv_ip"))) return MissingParameter("srv_ip");
    if (!fixtures_.HasGameArea(game_id, area_id) || !HasRouteTable(area_id)) {
        return Refusal(1, "no_route", "该区服暂无路由表");
    }
    Json::Value data(Json::objectValue);
    data["url"] = Url("/route/" + std::to_string(game_id) + "/" + std::to_string(area_id));
    data["is_down"] = scenario_.Get().route_is_down;
    return Success(data);
}

// A table from the scenario counts even when the fixtures have none, so a test can give an area a
// route list that the fixtures lack.
bool ServiceApi::HasRouteTable(int area_id) const {
    return fixtures_.routes.count(area_id) != 0 || scenario_.Get().route_tables.count(area_id) != 0;
}

// A table from the scenario replaces the fixture table whole, as it stands; otherwise the
// fixture's ranges are copied as texts in their order. The whole object is serialised and
// enciphered, so body holds cipher text, not JSON.
bool ServiceApi::RouteFile(int game_id, int area_id, std::string& body) const {
    if (!fixtures_.HasGameArea(game_id, area_id) || !HasRouteTable(area_id)) return false;
    Json::Value file(Json::objectValue);
    file["game_id"] = game_id;
    file["game_server_id"] = area_id;
    const Scenario scenario = scenario_.Get();
    const auto replaced = scenario.route_tables.find(area_id);
    if (replaced != scenario.route_tables.end()) {
        file["route_table"] = replaced->second;
    } else {
        Json::Value table(Json::arrayValue);
        for (const std::string& range : fixtures_.routes.at(area_id)) table.append(range);
        file["route_table"] = table;
    }
    body = cipher_.Encipher(ToJsonText(file));
    return true;
}

// The report is checked only for a non-empty info and type; nothing is stored.
Answer ServiceApi::UploadLog(const ApiCall& call) {
    if (MemberText(call.params, "info").empty()) return MissingParameter("info");
    if (MemberText(call.params, "type").empty()) return MissingParameter("type");
    return Success(Json::Value(Json::objectValue), "上报成功");
}

Answer ServiceApi::ErrorLine(const ApiCall& call) {
    // The reported ip must be dotted IPv4; see IsDottedIpv4 for what passes.
    if (!IsDottedIpv4(MemberText(call.params, "ip"))) return MissingParameter("ip");
    if (MemberText(call.params, "type").empty()) return MissingParameter("type");
    return Success(Json::Value(Json::objectValue), "上报成功");
}

// The game and area are only checked to be numbers and are not looked up in the fixtures. "ips"
// must parse as JSON but may be of any type.
Answer ServiceApi::DriveUpload(const ApiCall& call) {
    int game_id = 0, area_id = 0;
    if (!ParseDecimal(MemberText(call.params, "game_id"), game_id)) {
        return MissingParameter("game_id");
    }
    if (!ParseDecimal(MemberText(call.params, "game_server_id"), area_id)) {
        return MissingParameter("game_server_id");
    }
    Json::Value ips;
    if (!ParseJsonText(MemberText(call.params, "ips"), ips)) return MissingParameter("ips");
    return Success(Json::Value(Json::objectValue), "上报成功");
}

}  // namespace orvane::devservice
