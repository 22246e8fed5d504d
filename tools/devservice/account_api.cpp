// The account side of the service: sign-in, the other terminal, sign-out,
// user information, SMS codes, registration, password reset, coupons, and the
// push channel's bind.
#include <algorithm>
#include <ctime>

#include "devservice/json_text.h"
#include "devservice/service_api.h"

namespace orvane::devservice {
namespace {

// Sent as the msg of Login's -10001 refusal, which is the answer when the scenario lists the user
// as signed in elsewhere.
constexpr const char* kElsewhereMessage = "您的账号已在其他设备登录，是否将其强制下线？";

// Exactly eleven ASCII digits with no sign, spaces or prefix: "13800138000" passes, while
// "+8613800138000" fails on its size.
bool IsPhoneNumber(const std::string& text) {
    return text.size() == 11 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the length is checked, counted in bytes of the std::string, so one multibyte character
// counts as several.
bool IsGoodPassword(const std::string& text) { return text.size() >= 6 && text.size() <= 20; }

// Converts Unix seconds to local time with POSIX localtime_r, which takes the process's time zone.
// The 64-byte buffer bounds the output, and the formats used here are far shorter than that.
std::string FormatLocal(std::int64_t seconds, const char* format) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[64] = {};
    std::strftime(text, sizeof(text), format, &parts);
    return text;
}

// What is left of a membership, in the largest whole unit.
void RemainingText(std::int64_t left, std::string& amount, std::string& unit) {
    if (left <= 0) {
        amount = "已过期";
        unit.clear();
    } else if (left >= 86400) {
        amount = std::to_string(left / 86400);
        unit = "天";
    } else if (left >= 3600) {
        amount = std::to_string(left / 3600);
        unit = "小时";
    } else {
        amount = std::to_string(std::max<std::int64_t>(1, left / 60));
        unit = "分钟";
    }
}

// Share of the span from s_vip_time to vip_time that still lies ahead of now, from 0 to 100. With
// s_vip_time 1000, vip_time 2000 and now 1500, left is 500 and total is 1000, giving 50. An empty
// span or one already over gives 0. When now is before the start, min caps the result at 100.
int RemainingPercent(const Account& account, std::int64_t now) {
    const std::int64_t total = account.vip_time - account.s_vip_time;
    const std::int64_t left = account.vip_time - now;
    if (total <= 0 || left <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(100, left * 100 / total));
}

// Builds a push-channel notice text: ret and msg at the top, with type under ret_data and token
// only when it is non-empty. HandlePush returns these as direct replies, and RejectTerminal sends
// one through push_.
std::string Notice(int ret, const std::string& type, const std::string& msg,
                   const std::string& token = std::string()) {
    Json::Value notice(Json::objectValue);
    notice["ret"] = ret;
    notice["msg"] = msg;
    Json::Value data(Json::objectValue);
    data["type"] = type;
    if (!token.empty()) data["token"] = token;
    notice["ret_data"] = data;
    return ToJsonText(notice);
}

// Exact key lookup. ServeApi stores only lowercased tl- headers, so the names passed here must be
// lowercase. A missing header yields an empty string.
std::string Header(const ApiCall& call, const char* name) {
    const auto found = call.headers.find(name);
    return found == call.headers.end() ? std::string() : found->second;
}

}  // namespace

// Finds the session from the tl-uid and tl-session-id headers, then loads the account by the
// session's uid. A miss at either step fills refusal with not_login and returns false, for
// instance a session whose account is gone. On success account holds the found value and refusal
// is left untouched.
bool ServiceApi::SignedIn(const ApiCall& call, Account& account, Answer& refusal) const {
    const auto session = state_.FindSession(Header(call, "tl-uid"), Header(call, "tl-session-id"));
    const auto found = session ? state_.FindById(session->uid) : std::nullopt;
    if (!found) {
        refusal = Refusal(1, "not_login", "请先登录");
        return false;
    }
    account = *found;
    return true;
}

Json::Value ServiceApi::UserInfo(const Account& account, std::int64_t now) const {
    Json::Value info(Json::objectValue);
    info["id"] = account.id;
    info["username"] = account.username;
    info["phone"] = account.phone;
    info["pc_sign"] = account.pc_sign;
    info["vip_time"] = static_cast<Json::Int64>(account.vip_time);
    info["s_vip_time"] = static_cast<Json::Int64>(account.s_vip_time);
    info["expire_time_format"] = FormatLocal(account.vip_time, "%Y-%m-%d %H:%M:%S");
    info["expire_time_format_day"] = FormatLocal(account.vip_time, "%Y-%m-%d");
    info["vip_percent"] = RemainingPercent(account, now);
    std::string amount, unit;
    RemainingText(account.vip_time - now, amount, unit);
    info["last_time"] = amount;
    info["last_time_type"] = unit;
    info["pay_flag"] = account.paid ? "true" : "false";
    return info;
}

Answer ServiceApi::Login(const ApiCall& call) {
    const std::string username = MemberText(call.params, "username");
    const std::string password = MemberText(call.params, "password");
    if (username.empty() || password.empty()) {
        return Refusal(1, "param_error", "请输入账号和密码");
    }
    // The scenario is read once into a copy, so every check in this call sees the same values.
    const Scenario scenario = scenario_.Get();
    // Checked before the password, so a refused name gets the disabled answer even when its
    // password is wrong.
    if (scenario.login_refuse.count(username) != 0) {
        return Refusal(1, "account_disabled", scenario.login_refuse_msg);
    }
    const auto account = state_.CheckPassword(username, password);
    if (!account) return Refusal(1, "password_error", "账号或密码错误");
    // Checked after the password but before OpenSession, so while another terminal is reported no
    // session is opened.
    if (scenario.signed_elsewhere.count(username) != 0) {
        OtherTerminal other;
        // The fake descriptor is 100 plus the number parsed from RandomDigits(3).
        other.fd = std::to_string(100 + std::stoi(ServiceState::RandomDigits(3)));
        other.token = ServiceState::RandomHex(24);
        other.username = username;
        {
            // One entry per account id, replacing any earlier one. RejectTerminal matches its fd
            // and token and then erases it.
            std::lock_guard<std::mutex> lock(pending_mutex_);
            other_terminals_[account->id] = other;
        }
        Json::Value data(Json::arrayValue);
        // With signed_elsewhere_empty the client gets the -10001 refusal with an empty list, but
        // the entry above is still stored.
        if (!scenario.signed_elsewhere_empty) {
            Json::Value terminal(Json::objectValue);
            terminal["fd"] = other.fd;
            terminal["uid"] = account->id;
            terminal["token"] = other.token;
            data.append(terminal);
        }
        Answer answer = Refusal(1, "-10001", kElsewhereMessage);
        answer.ret_data = data;
        return answer;
    }
    // The session records the caller's tl-union-id, which ClearSession's by_machine check compares
    // later.
    const Session session = state_.OpenSession(*account, Header(call, "tl-union-id"));
    Json::Value data(Json::objectValue);
    data["session_id"] = session.session_id;
    data["info"] = UserInfo(*account, call.now);
    return Success(data, "登录成功", "login_success");
}

Answer ServiceApi::RejectTerminal(const ApiCall& call) {
    const std::string fd = MemberText(call.params, "fd");
    const std::string uid = MemberText(call.params, "uid");
    const std::string token = MemberText(call.params, "token");
    // The scenario's reject_result picks the outcome: "garbage" succeeds with a msg that is not
    // JSON, "auto" matches the stored terminal, and any other value falls through to the failure.
    const std::string mode = scenario_.Get().reject_result;
    // The client reads the outcome from "msg", which holds a JSON text.
    Json::Value verdict(Json::objectValue);
    if (mode == "garbage") return Success(Json::Value(Json::objectValue), "踢人成功");
    OtherTerminal other;
    bool matched = false;
    if (mode == "auto") {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        const auto found = other_terminals_.find(uid);
        // The match needs a stored entry for uid, a non-empty fd and exact equality of both fd and
        // token.
        matched = found != other_terminals_.end() && !fd.empty() && found->second.fd == fd &&
                  found->second.token == token;
        if (matched) {
            other = found->second;
            other_terminals_.erase(found);
        }
    }
    if (!matched) {
        verdict["ret"] = 1;
        verdict["code"] = "reject_failed";
        verdict["msg"] = "下线失败，请重新登录";
        return Refusal(1, "reject_failed", ToJsonText(verdict));
    }
    // After a match the user is no longer listed as signed in elsewhere, so the next Login opens a
    // session. Any session held under that username is closed.
    scenario_.ForgetSignedElsewhere(other.username);
    state_.CloseSession(other.username);
    // Whatever still listens for that account on the push channel is told.
    push_.Send(uid, {Notice(1, "overtop", "您的账号已在其他设备登录")}, false);
    verdict["ret"] = 0;
    verdict["code"] = "reject_success";
    verdict["msg"] = "已将对方强制下线";
    return Success(Json::Value(Json::objectValue), ToJsonText(verdict), "reject_success");
}

Answer ServiceApi::ClearSession(const ApiCall& call) {
    const std::string username = MemberText(call.params, "username");
    const std::string session_id = MemberText(call.params, "session_id");
    const std::string token = MemberText(call.params, "token");
    if (username.empty()) return Refusal(1, "param_error", "参数错误：username");
    const auto session = state_.FindSessionByName(username);
    if (!session) return Refusal(1, "no_session", "会话不存在");
    // The client clears its session id before it signs out, so the push
    // token, or failing that the same user on the same machine, vouches.
    const bool by_session = !session_id.empty() && session_id == session->session_id;
    const bool by_token = !token.empty() && token == session->token;
    // This path applies only when both session_id and token are absent and the session recorded a
    // non-empty union id. A session opened without tl-union-id can therefore be closed only by
    // session id or token.
    const bool by_machine = session_id.empty() && token.empty() &&
                            Header(call, "tl-uid") == session->uid && !session->union_id.empty() &&
                            Header(call, "tl-union-id") == session->union_id;
    if (!by_session && !by_token && !by_machine) {
        return Refusal(1, "session_mismatch", "会话校验失败");
    }
    state_.CloseSession(username);
    return Success(Json::Value(Json::objectValue), "已退出登录");
}

Answer ServiceApi::GetInfo(const ApiCall& call) {
    Account account;
    Answer refusal;
    if (!SignedIn(call, account, refusal)) return refusal;
    // UserInfo is reshaped here: the two times sit directly in data, and the remaining-time fields
    // are nested one level deeper under data's own ret_data.
    const Json::Value info = UserInfo(account, call.now);
    Json::Value data(Json::objectValue);
    data["s_vip_time"] = info["s_vip_time"];
    data["vip_time"] = info["vip_time"];
    Json::Value detail(Json::objectValue);
    detail["last_time"] = info["last_time"];
    detail["last_time_type"] = info["last_time_type"];
    detail["vip_percent"] = info["vip_percent"];
    data["ret_data"] = detail;
    return Success(data, "success");
}

// Succeeds only for a caller with a live session, so a client can use it to learn whether it is
// still signed in.
Answer ServiceApi::Lively(const ApiCall& call) {
    Account account;
    Answer refusal;
    if (!SignedIn(call, account, refusal)) return refusal;
    return Success(Json::Value(Json::objectValue), "success");
}

Answer ServiceApi::GetCode(const ApiCall& call) {
    const std::string verify = MemberText(call.params, "verify");
    const std::string phone = MemberText(call.params, "account");
    const std::string type = MemberText(call.params, "type");
    // Order of checks: send_type, type, phone, picture code, then whether the number is
    // registered. The first failure decides the answer.
    if (MemberText(call.params, "send_type") != "sms") {
        return Refusal(1, "param_error", "参数错误：send_type");
    }
    if (type != "reg" && type != "reset_pass") return Refusal(1, "param_error", "参数错误：type");
    if (!IsPhoneNumber(phone)) return Refusal(1, "phone_error", "请输入正确的手机号");
    if (!state_.IsVerifyCodeValid(verify, call.now)) {
        return Refusal(1, "verify_error", "图形验证码错误");
    }
    const bool known = state_.FindByName(phone).has_value();
    // "reg" needs a number not yet registered and "reset_pass" needs one that is; no other type
    // gets this far.
    if (type == "reg" && known) return Refusal(1, "phone_registered", "该手机号已注册");
    if (type == "reset_pass" && !known) return Refusal(1, "account_not_found", "该账号不存在");
    const std::string fixed = scenario_.Get().sms_code;
    // An empty scenario sms_code means a fresh random six-digit code. Otherwise every code sent
    // equals the fixed value, which tests can rely on. The code is stored under the phone and the
    // type.
    state_.RememberSmsCode(phone, type, fixed.empty() ? ServiceState::RandomDigits(6) : fixed);
    return Success(Json::Value(Json::objectValue), "验证码已发送");
}

Answer ServiceApi::Register(const ApiCall& call) {
    const std::string code = MemberText(call.params, "code");
    // The phone arrives as "username" here but as "account" in GetCode and ResetPassword.
    const std::string phone = MemberText(call.params, "username");
    const std::string password = MemberText(call.params, "password");
    if (!IsPhoneNumber(phone)) return Refusal(1, "phone_error", "请输入正确的手机号");
    if (!IsGoodPassword(password)) return Refusal(1, "password_error", "密码长度为6-20位");
    // Checked before TakeSmsCode, so an already registered number does not spend its code.
    // Register's own failure below gives the same answer if the number was taken in between.
    if (state_.FindByName(phone)) return Refusal(1, "phone_registered", "该手机号已注册");
    if (!state_.TakeSmsCode(phone, "reg", code)) return Refusal(1, "sms_error", "短信验证码错误");
    Account account;
    if (!state_.Register(phone, password, call.now, account)) {
        return Refusal(1, "phone_registered", "该手机号已注册");
    }
    return Success(Json::Value(Json::objectValue), "注册成功");
}

Answer ServiceApi::ResetPassword(const ApiCall& call) {
    const std::string code = MemberText(call.params, "code");
    const std::string phone = MemberText(call.params, "account");
    const std::string password = MemberText(call.params, "password");
    const std::string verify = MemberText(call.params, "verify");
    if (!IsPhoneNumber(phone)) return Refusal(1, "phone_error", "请输入正确的手机号");
    // Unlike Register, this path checks the picture code again.
    if (!state_.IsVerifyCodeValid(verify, call.now)) {
        return Refusal(1, "verify_error", "图形验证码错误");
    }
    if (!IsGoodPassword(password)) return Refusal(1, "password_error", "密码长度为6-20位");
    // The SMS code is taken before SetPassword, so a failure to set the password still uses up the
    // code.
    if (!state_.TakeSmsCode(phone, "reset_pass", code)) {
        return Refusal(1, "sms_error", "短信验证码错误");
    }
    if (!state_.SetPassword(phone, password))
        return Refusal(1, "account_not_found", "该账号不存在");
    return Success(Json::Value(Json::objectValue), "密码修改成功");
}

Answer ServiceApi::ExchangeCoupon(const ApiCall& call) {
    Account account;
    Answer refusal;
    if (!SignedIn(call, account, refusal)) return refusal;
    const std::string uid = MemberText(call.params, "uid");
    const std::string code = MemberText(call.params, "code");
    // The uid in the parameters must equal the signed-in account's id. Every refusal here carries
    // code "0", and success carries "1".
    if (uid != account.id) return Refusal(1, "0", "用户信息不匹配");
    if (code.empty()) return Refusal(1, "0", "请输入兑换码");
    int days = 0;
    switch (state_.ExchangeCoupon(uid, code, days, call.now)) {
        case CouponResult::kOk:
            return Success(Json::Value(Json::objectValue),
                           "兑换成功，获得" + std::to_string(days) + "天会员", "1");
        case CouponResult::kUnknown:
            return Refusal(1, "0", "兑换码不存在");
        case CouponResult::kUsedUp:
            return Refusal(1, "0", "兑换码已被使用");
        case CouponResult::kExpired:
            return Refusal(1, "0", "兑换码已过期");
        // kNoAccount leaves the switch and reaches the refusal after it, as would any value the
        // switch does not list.
        case CouponResult::kNoAccount:
            break;
    }
    return Refusal(1, "0", "用户不存在");
}

// Gets each decrypted text from a push connection and returns the texts to send back on it. An
// empty vector means no reply.
std::vector<std::string> ServiceApi::HandlePush(int connection, const std::string& plain) {
    const Scenario scenario = scenario_.Get();
    // The heartbeat is matched as exact text before any JSON parsing. Whether it is answered
    // depends on push_heartbeat_reply.
    if (plain == kHeartbeatText) {
        if (!scenario.push_heartbeat_reply) return {};
        return {Notice(0, "heartbeat", "pong")};
    }
    Json::Value message;
    // Text that is not a JSON object is dropped without a reply.
    if (!ParseJsonText(plain, message) || !message.isObject()) return {};
    const std::string method = MemberText(message, "method");
    const std::string uid = MemberText(message, "uid");
    if (method == "bind") {
        // Binding needs IssueToken to return a non-empty token for the uid. The connection is then
        // tagged with that uid, so Send(uid, ...) reaches it.
        const std::string token = state_.IssueToken(uid);
        if (token.empty()) return {Notice(1, "error", "未登录")};
        push_.SetConnectionUid(connection, uid);
        // A negative overtop_after_bind_ms turns this off. Zero or more queues an overtop notice
        // on this connection after that many milliseconds.
        if (scenario.overtop_after_bind_ms >= 0) {
            push_.SendLater(connection, Notice(1, "overtop", "您的账号已在其他设备登录"),
                            std::chrono::milliseconds(scenario.overtop_after_bind_ms));
        }
        return {Notice(0, "bind", "绑定成功", token)};
    }
    if (method == "logout") {
        // Only the uid tag is removed; the connection itself stays open.
        push_.SetConnectionUid(connection, std::string());
        return {};
    }
    // These methods are accepted silently. Every method not handled above gets an error notice.
    if (method == "srv_connect" || method == "srv_close") return {};
    return {Notice(1, "error", "未知的请求")};
}

}  // namespace orvane::devservice
