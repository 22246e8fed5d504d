// The signed-in user's information and membership time: what a sign-in
// answer brings, the prompts when the membership is missing or about to
// end, the watch over the remaining time, and the purchase, payment, coupon
// and daily-active requests.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/event.h"

namespace orvane {

inline constexpr const char* kExpiredText = "已过期";

// Stores the user information of a sign-in answer ("ret_data" and its
// "timestamp") in the session values and sets the signed-in flag. A
// remaining text of "已过期" posts event 20 with argument 0. Members that
// are missing or of another type read as empty, zero or false.
void ApplyUserInfo(const Json::Value& data, std::int64_t timestamp);

// Membership end minus the service's time at sign-in.
std::int64_t RemainingMembershipSeconds();

// After a sign-in: asks to buy a membership when there is none, or to renew
// one with less than a day left.
void MembershipPrompt();

// Watches the remaining time while the client runs: every 60 s it measures
// the time passed since the start on a monotonic clock and, once less than
// an hour is left, posts event 20 (argument 3) and stops.
class ExpiryWatch {
public:
    static constexpr int kPeriodMs = 60000;
    static constexpr std::int64_t kWarnBelowSeconds = 3600;
    static constexpr const char* kWarningText = "时间不足一小时，是否充值 ？";
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    static ExpiryWatch& Instance();

    void Start();
    void Stop();
    // One period has passed.
    void Tick();
    int timer() const { return timer_; }
    // Tests: a clock they move by hand; an empty one restores the real clock.
    void SetClock(Now now);

private:
    ExpiryWatch();

    Now now_;
    std::chrono::steady_clock::time_point start_{};
    int timer_ = 0;
};

void StartExpiryWatch();
void StopExpiryWatch();

// The plan-purchase page of the current session.
std::string PurchasePageAddress();
void ShowPurchasePage();

// Asynchronous requests (three attempts each).
void RefreshUserInfo();                          // event 25
void RequestPaymentPage(const std::string& order);  // event 31
void ReportDailyActive();                        // answer not used
void ExchangeCoupon(const std::string& code);    // event 26

// User-interface thread: the handlers of events 25, 20, 31 and 26.
void HandleUserInfo(Event_Zq& event);
void HandleMembershipExpiry(Event_Zq& event);
void HandlePaymentPage(Event_Zq& event);
// Whether an address from the service may go to the desktop's opener: only
// web pages, never files or other programs' schemes.
bool IsWebAddress(const std::string& address);
void HandleCouponResult(Event_Zq& event);

// A flag of a service answer: true, or a number other than 0.
bool JsonBool(const Json::Value& value);

}  // namespace orvane
