/*
 * Keeps the signed-in user's membership data in the shared session values and acts on it. A
 * sign-in answer (ApplyUserInfo) or a user-info answer (HandleUserInfo) updates the snapshot
 * inside one SessionValues Update call. The remaining time is vip_time minus service_time, and it
 * drives both the purchase prompts and the ExpiryWatch timer. ExpiryWatch should start only after
 * those times are set, because each tick subtracts the seconds passed on its steady clock from
 * that stored difference. The request functions hand service calls to StartRequest, and the Handle
 * functions act on the answers: they open the purchase or payment page or show a prompt.
 */
#include "account/membership.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/json.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/thread_timers.h"
#include "core/view_interface.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/service_request.h"

namespace orvane {

namespace {

constexpr const char* kNotMemberText = "您还不是会员，无法使用加速服务，是否开通！";
constexpr const char* kLessThanADayText = "您的可用时长不足一天，为了不影响正常使用，请及时续费！";
constexpr const char* kExpiredDefaultText = "VIP is expired ，please recharge ！";
// Seconds in a day: MembershipPrompt asks for renewal when 1 to 86399 seconds remain.
constexpr std::int64_t kOneDay = 86400;

}  // namespace

// Strings, including "true", read as false: only JSON booleans and numbers are read, the numbers
// through LooseInteger.
bool JsonBool(const Json::Value& value) {
    if (value.isBool()) return value.asBool();
    if (value.isNumeric()) return json::LooseInteger(value) != 0;
    return false;
}

void ApplyUserInfo(const Json::Value& data, std::int64_t timestamp) {
    const Json::Value empty;
    // A missing or non-object "info" falls back to a null value, so every member lookup below
    // reads as empty, zero or false.
    const Json::Value& info = data.isObject() && data["info"].isObject() ? data["info"] : empty;
    auto member = [&](const char* name) -> const Json::Value& {
        return info.isObject() ? info[name] : empty;
    };
    const std::string prefix = Settings::Instance().client_configuration().radius_prefix;
    std::string remaining;
    // remaining is copied out of the callback so the expiry event is posted only after Update has
    // returned.
    SessionValues::Instance().Update([&](SessionSnapshot& s) {
        s.signed_in = true;
        s.pc_sign = JsonBool(member("pc_sign"));
        s.expire_time_format = json::LooseText(member("expire_time_format"));
        s.expire_time_format_day = json::LooseText(member("expire_time_format_day"));
        s.vip_time = json::LooseInteger(member("vip_time"));
        s.s_vip_time = json::LooseInteger(member("s_vip_time"));
        s.service_time = timestamp;
        s.user_id = json::LooseText(member("id"));
        s.vip_percent = static_cast<int>(json::LooseInteger(member("vip_percent")));
        s.account_name = json::LooseText(member("username"));
        s.session_id = data.isObject() ? json::LooseText(data["session_id"]) : std::string();
        // The tunnel account is the configured prefix followed by the account name, e.g. prefix
        // "r_" and name "alice" give "r_alice".
        s.tunnel_account = prefix + s.account_name;
        s.remaining_text = json::LooseText(member("last_time")) + json::LooseText(member("last_time_type"));
        // Only the exact text "true" marks the account as paid, so a missing pay_flag counts as
        // unpaid.
        s.unpaid = json::LooseText(member("pay_flag")) != "true";
        s.phone = json::LooseText(member("phone"));
        s.user_data = data;
        remaining = s.remaining_text;
    });
    // The concatenated remaining text must equal kExpiredText exactly; argument 0 makes
    // HandleMembershipExpiry show its default text.
    if (remaining == kExpiredText) PostEvent(EventId::kMembershipExpiry, 0);
}

std::int64_t RemainingMembershipSeconds() {
    const SessionSnapshot s = SessionValues::Instance().Snapshot();
    // service_time is when the answer was stamped, not the present, so ExpiryWatch subtracts the
    // time passed itself. E.g. vip_time 1000 and service_time 400 give 600.
    return s.vip_time - s.service_time;
}

void MembershipPrompt() {
    const std::int64_t left = RemainingMembershipSeconds();
    ViewInterface* view = View();
    // Zero or less, which includes no membership time at all, gets the buy prompt; 1 to 86399
    // seconds gets the renewal prompt; a day or more prompts nothing. Without a view nothing
    // opens.
    if (left <= 0) {
        if (AskView(kNotMemberText, 3, 0) == 1 && view) view->OpenPurchase(0);
    } else if (left < kOneDay) {
        if (AskView(kLessThanADayText, 2, 0) == 0 && view) view->OpenPurchase(0);
    }
}

ExpiryWatch& ExpiryWatch::Instance() {
    static ExpiryWatch watch;
    return watch;
}

// An empty clock selects steady_clock, so a real clock is in place before any Start.
ExpiryWatch::ExpiryWatch() { SetClock({}); }

void ExpiryWatch::SetClock(Now now) {
    now_ = now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); });
}

void ExpiryWatch::Start() {
    // Stopping first means a second Start replaces the timer instead of leaving two running, and
    // it resets the start point.
    Stop();
    start_ = now_();
    // Without ThreadTimers no timer is set and timer_ stays 0, so Tick never runs.
    if (ThreadTimers* timers = Timers()) timer_ = timers->SetTimer(kPeriodMs, [this] { Tick(); });
}

void ExpiryWatch::Stop() {
    // timer_ 0 means not running, so calling Stop twice does nothing more.
    if (timer_ == 0) return;
    if (ThreadTimers* timers = Timers()) timers->KillTimer(timer_);
    timer_ = 0;
}

void ExpiryWatch::Tick() {
    const auto passed =
        std::chrono::duration_cast<std::chrono::seconds>(now_() - start_).count();
    // E.g. 7200 s left at sign-in and 3660 s passed leave 3540, below 3600, so the warning posts
    // once and the watch stops. With 3000 s passed, 4200 remain and it keeps waiting.
    const std::int64_t left = RemainingMembershipSeconds() - passed;
    if (left >= kWarnBelowSeconds) return;
    PostEvent(EventId::kMembershipExpiry, 3, kWarningText);
    Stop();
}

void StartExpiryWatch() { ExpiryWatch::Instance().Start(); }
void StopExpiryWatch() { ExpiryWatch::Instance().Stop(); }

std::string PurchasePageAddress() {
    const Settings& settings = Settings::Instance();
    const std::string& oem = settings.oem().id;
    // package_url has the session id appended directly, then the promote_origin and agent
    // parameters, both built from the oem id.
    return settings.client_configuration().package_url +
           SessionValues::Instance().Snapshot().session_id + "&promote_origin=agent_" + oem +
           "&agent=" + oem;
}

void ShowPurchasePage() {
    if (ViewInterface* view = View()) {
        view->OpenWebView(platform::Utf8ToUtf16(PurchasePageAddress()), 1);
    }
}

void RefreshUserInfo() {
    StartRequest(MakeServiceRequest(EventId::kUserInfo, "刷新用户信息", "/api/account/get_info"));
}

void RequestPaymentPage(const std::string& order) {
    StartRequest(MakeServiceRequest(EventId::kPaymentPage, "获取阿里支付网页", "/api/client/jump_url",
                        {{"action", "alipay"}, {"order", order}}));
}

// Event 0 is given because the answer is not used.
void ReportDailyActive() { StartRequest(MakeServiceRequest(0, "日活统计", "/api/statistics/lively")); }

void ExchangeCoupon(const std::string& code) {
    StartRequest(MakeServiceRequest(EventId::kCouponResult, "兑换优惠券", "/api/active/brisel_exchange",
                        {{"uid", SessionValues::Instance().Snapshot().user_id}, {"code", code}}));
}

void HandleUserInfo(Event_Zq& event) {
    // A nonzero argument leaves the session unchanged and shows nothing.
    if (event.argument != 0) return;
    const Json::Value& data = event.data;
    if (!data.isObject()) return;
    std::string account;
    SessionValues::Instance().Update([&](SessionSnapshot& s) {
        s.s_vip_time = json::LooseInteger(data["s_vip_time"]);
        s.vip_time = json::LooseInteger(data["vip_time"]);
        s.service_time = event.answer_time;
        const Json::Value& detail = data["ret_data"];
        if (!s.user_data.isObject()) s.user_data = Json::Value(Json::objectValue);
        Json::Value& info = s.user_data["info"];
        if (!info.isObject()) info = Json::Value(Json::objectValue);
        // Only these three members are copied, and only when the answer carries them, so a member
        // the answer lacks keeps its earlier value in user_data.
        for (const char* name : {"last_time", "last_time_type", "vip_percent"}) {
            if (detail.isObject() && detail.isMember(name)) info[name] = detail[name];
        }
        // Recomputed from the merged info, so a partial answer combines the new parts with the old
        // ones.
        s.remaining_text = json::LooseText(info["last_time"]) + json::LooseText(info["last_time_type"]);
        s.vip_percent = static_cast<int>(json::LooseInteger(info["vip_percent"]));
        account = s.account_name;
    });
    if (ViewInterface* view = View()) view->ShowAccountState(1, account);
}

void HandleMembershipExpiry(Event_Zq& event) {
    // Argument 3 comes from ExpiryWatch together with its warning text; any other argument, such
    // as the 0 from ApplyUserInfo, shows the default text.
    const std::string text = event.argument == 3 ? event.text : kExpiredDefaultText;
    if (AskView(text, 2, 0) == 0) {
        if (ViewInterface* view = View()) view->OpenPurchase(0);
    }
}

void HandlePaymentPage(Event_Zq& event) {
    const std::string address =
        event.data.isObject() ? json::LooseText(event.data["url"]) : std::string();
    // Only http and https addresses reach ShellOpen.
    if (!IsWebAddress(address)) {
        LogToFile("Payment page address is not a web address");
        return;
    }
    if (!platform::ShellOpen(address)) LogToFile("Open payment page failed");
}

bool IsWebAddress(const std::string& address) {
    return address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
}

void HandleCouponResult(Event_Zq& event) {
    // A second text of "1" counts as success; anything else shows the answer's text.
    if (event.second_text == "1") {
        if (ViewInterface* view = View()) view->CloseCouponWindow();
        AskView("兑换成功 !", 0, 2);
    } else {
        AskView(event.text, 0, 1);
    }
}

}  // namespace orvane
