// Membership rules: the prompts after a sign-in, the expiry watch on a clock
// the test moves, what a sign-in answer stores, and the refreshed values.
#include "account/membership.h"

#include <gtest/gtest.h>

#include "account/login_proc.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "support/fake_timers.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

// The event registry, session values and settings are process-wide singletons, so each test starts
// and ends with them emptied or reset; otherwise bindings and stored answers from one test would
// leak into the next.
class MembershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventRegistry::Instance().Clear();
        SessionValues::Instance().Clear();
        Settings::Instance().Reset();
    }
    void TearDown() override {
        // The watch is stopped before the clock is dropped, so no timer started by a test keeps
        // running into the next. SetClock({}) then releases the lambda, which captured a local
        // `now` of the finished test.
        StopExpiryWatch();
        ExpiryWatch::Instance().SetClock({});
        EventRegistry::Instance().Clear();
        SessionValues::Instance().Clear();
        Settings::Instance().Reset();
    }
    // Remaining membership is end minus service time: SetMembership(1'700'000'000 + 86399,
    // 1'700'000'000) leaves 86399 s, which is under a day.
    static void SetMembership(std::int64_t end, std::int64_t service_time) {
        SessionValues::Instance().Update([&](SessionSnapshot& s) {
            s.vip_time = end;
            s.service_time = service_time;
        });
    }
    // Records the events a handler-less test posts.
    struct Sink : EventReceiver {
        // Binds under the main proc owner, so it receives the expiry events that the watch and
        // ApplyUserInfo post once the view pumps.
        Sink() : EventReceiver(kMainProcOwner) {
            Bind(EventId::kMembershipExpiry, &Sink::On);
        }
        // Keeps the argument, which tells the questions apart (3 for under an hour, 0 for
        // expired), together with the text the event carried.
        void On(Event_Zq* e) { events.push_back({e->argument, e->text}); }
        std::vector<std::pair<int, std::string>> events;
    };

    // Records each view call and message. It answers questions from a queue, and posted events run
    // only when Pump is called.
    test::RecordingView view_;
};

// The remaining time picks the question. At 0 or below it is the non-member prompt. From 1 to
// 86399 s it is the short-time prompt. From 86400 up there is none. The buttons that open purchase
// differ: answer 1 on the first prompt, answer 0 on the second.
TEST_F(MembershipTest, PromptAfterSignInByRemainingTime) {
    const std::string none = "您还不是会员，无法使用加速服务，是否开通！";
    const std::string short_time = "您的可用时长不足一天，为了不影响正常使用，请及时续费！";
    struct Case {
        std::int64_t left;
        int answer;
        std::string asked;  // empty: no question
        bool opens_purchase;
    };
    const Case cases[] = {
        {0, 1, none, true},           // end equal to the service time: no membership
        {-50, -1, none, false},       // closed with Escape
        {1, 0, short_time, true},     // renew
        {86399, 2, short_time, false},  // cancel
        {86400, 0, "", false},        // exactly one day: nothing to say
        {30 * 86400, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        view_.ClearCalls();
        // The queued answer is what the view returns for the next question; -1 stands for a dialog
        // closed without a button.
        view_.QueueAnswers({c.answer});
        // The service time is fixed, so the end alone sets the remaining seconds to c.left.
        SetMembership(1'700'000'000 + c.left, 1'700'000'000);
        MembershipPrompt();
        const auto messages = view_.Messages();
        if (c.asked.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.asked);
        }
        EXPECT_EQ(view_.CallsOf("OpenPurchase").size(), c.opens_purchase ? 1u : 0u);
    }
}

// The watch ticks every 60000 ms and measures the time passed on the injected clock. It posts the
// under-an-hour question once fewer than 3600 s remain, then stops its own timer.
TEST_F(MembershipTest, ExpiryWatchAsksOnceWhenLessThanAnHourIsLeft) {
    test::FakeTimers timers;
    Sink sink;
    // The clock starts 5 hours past the steady_clock epoch, so the watch has to work from time
    // passed since the start rather than from an absolute reading.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
    ExpiryWatch::Instance().SetClock([&] { return now; });
    // Each 60 s step takes a minute off: 3700, then 3640, then 3580, which is the first value
    // under 3600.
    SetMembership(1'700'003'700, 1'700'000'000);  // 3700 s left at sign-in

    StartExpiryWatch();
    const int timer = ExpiryWatch::Instance().timer();
    ASSERT_NE(timer, 0);
    EXPECT_EQ(timers.Period(timer), 60000);

    now += std::chrono::seconds(60);  // 3640 s left
    timers.Fire(timer);
    // Firing the timer only posts the event; Pump delivers it to the sink.
    view_.Pump();
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(timers.Running(timer));

    now += std::chrono::seconds(60);  // 3580 s left
    timers.Fire(timer);
    view_.Pump();
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, 3);
    EXPECT_EQ(sink.events[0].second, "时间不足一小时，是否充值 ？");
    EXPECT_FALSE(timers.Running(timer)) << "the watch asks once";
}

// The membership values are set far from the machine's date (7200 and 0). After 3599 s of
// monotonic time, 3601 s remain, which is still an hour or more, so nothing is asked.
// StopExpiryWatch stops the timer and resets the stored id to 0.
TEST_F(MembershipTest, ExpiryWatchStopsAtSignOutAndIgnoresTheWallClock) {
    test::FakeTimers timers;
    Sink sink;
    auto now = std::chrono::steady_clock::time_point{};
    ExpiryWatch::Instance().SetClock([&] { return now; });
    // The service's clock says 2 hours are left, whatever the machine's
    // calendar says: only the monotonic time passed counts.
    SetMembership(7200, 0);
    StartExpiryWatch();
    const int timer = ExpiryWatch::Instance().timer();
    now += std::chrono::seconds(3599);
    timers.Fire(timer);
    view_.Pump();
    EXPECT_TRUE(sink.events.empty());
    StopExpiryWatch();
    EXPECT_FALSE(timers.Running(timer));
    EXPECT_EQ(ExpiryWatch::Instance().timer(), 0);
}

// For argument 3 the question shows the event's own text. For argument 0 it shows a fixed expiry
// text and ignores the event's text. In both cases only answer 0 opens the purchase page.
TEST_F(MembershipTest, ExpiryQuestionTexts) {
    struct Case {
        int argument;
        std::string text;
        std::string shown;
        int answer;
    };
    const Case cases[] = {
        {3, "时间不足一小时，是否充值 ？", "时间不足一小时，是否充值 ？", 0},
        {0, "ignored", "VIP is expired ，please recharge ！", 2},
    };
    for (const Case& c : cases) {
        view_.ClearCalls();
        view_.QueueAnswers({c.answer});
        Event_Zq event(EventId::kMembershipExpiry, c.argument);
        event.text = c.text;
        HandleMembershipExpiry(event);
        ASSERT_EQ(view_.Messages().size(), 1u);
        EXPECT_EQ(view_.Messages()[0], c.shown);
        EXPECT_EQ(view_.CallsOf("OpenPurchase").size(), c.answer == 0 ? 1u : 0u);
    }
}

// A sign-in answer whose vip_time is exactly 86400 s after the service time used in the tests,
// 1'700'000'000.
Json::Value SignInData() {
    Json::Value data;
    data["session_id"] = "sess-1";
    Json::Value& info = data["info"];
    info["id"] = "42";
    info["username"] = "13800000001";
    info["phone"] = "13800000001";
    info["pc_sign"] = true;
    info["vip_time"] = 1'700'086'400;
    info["s_vip_time"] = 1'690'000'000;
    info["expire_time_format"] = "2023-11-15 06:13:20";
    info["expire_time_format_day"] = "2023-11-15";
    info["vip_percent"] = 12;
    info["last_time"] = "1";
    info["last_time_type"] = "天";
    info["pay_flag"] = "true";
    return data;
}

// The tunnel account is the configured radius prefix plus the username ("gp_" + "13800000001").
// The remaining text joins last_time and last_time_type ("1" + "天"). A pay_flag of "true" means
// paid. 1'700'086'400 − 1'700'000'000 gives 86400 s, exactly a day, so no expiry event is posted.
TEST_F(MembershipTest, ApplyUserInfoStoresTheAnswer) {
    Sink sink;
    ClientConfiguration configuration;
    configuration.radius_prefix = "gp_";
    Settings::Instance().set_client_configuration(configuration);
    ApplyUserInfo(SignInData(), 1'700'000'000);
    const SessionSnapshot s = SessionValues::Instance().Snapshot();
    EXPECT_TRUE(s.signed_in);
    EXPECT_EQ(s.session_id, "sess-1");
    EXPECT_EQ(s.user_id, "42");
    EXPECT_EQ(s.account_name, "13800000001");
    EXPECT_EQ(s.tunnel_account, "gp_13800000001");
    EXPECT_EQ(s.phone, "13800000001");
    EXPECT_TRUE(s.pc_sign);
    EXPECT_EQ(s.vip_time, 1'700'086'400);
    EXPECT_EQ(s.s_vip_time, 1'690'000'000);
    EXPECT_EQ(s.service_time, 1'700'000'000);
    EXPECT_EQ(s.vip_percent, 12);
    EXPECT_EQ(s.remaining_text, "1天");
    EXPECT_FALSE(s.unpaid);
    EXPECT_EQ(s.expire_time_format_day, "2023-11-15");
    EXPECT_EQ(s.user_data["session_id"].asString(), "sess-1");
    EXPECT_EQ(RemainingMembershipSeconds(), 86400);
    view_.Pump();
    EXPECT_TRUE(sink.events.empty());
}

// The expired text in last_time posts the argument 0 question even though 86400 s remain by the
// numbers.
TEST_F(MembershipTest, ExpiredTextAsksEvenWithTimeLeft) {
    Sink sink;
    Json::Value data = SignInData();
    data["info"]["last_time"] = "已过期";
    data["info"]["last_time_type"] = "";
    ApplyUserInfo(data, 1'700'000'000);
    view_.Pump();
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, 0);
    EXPECT_GT(RemainingMembershipSeconds(), 0);
}

// Members of the wrong type fall back to defaults. An array session_id reads as "" and an object
// username as "". A number id is turned into text, "77". A text vip_time reads as 0, and "yes"
// reads as false. A pay_flag of 1 counts as unpaid.
TEST_F(MembershipTest, MistypedMembersReadAsDefaults) {
    Json::Value data;
    data["session_id"] = Json::Value(Json::arrayValue);
    data["info"]["id"] = 77;  // a number where a text is expected
    data["info"]["vip_time"] = "not a number";
    data["info"]["pc_sign"] = "yes";
    data["info"]["pay_flag"] = 1;  // only "true" counts as paid
    data["info"]["username"] = Json::Value(Json::objectValue);
    ApplyUserInfo(data, 5);
    const SessionSnapshot s = SessionValues::Instance().Snapshot();
    EXPECT_EQ(s.session_id, "");
    EXPECT_EQ(s.user_id, "77");
    EXPECT_EQ(s.vip_time, 0);
    EXPECT_FALSE(s.pc_sign);
    EXPECT_TRUE(s.unpaid);
    EXPECT_EQ(s.account_name, "");

    // Not even an object.
    ApplyUserInfo(Json::Value("text"), 5);
    // An answer that is not an object still marks the session as signed in.
    EXPECT_TRUE(SessionValues::Instance().Snapshot().signed_in);
}

// A kUserInfo event with argument 0 sets vip_time from the data and the service time from
// answer_time. It merges ret_data into user_data["info"] and keeps the other keys. The header is
// refreshed with one ShowAccountState call. Any other argument leaves the stored values untouched.
TEST_F(MembershipTest, RefreshedUserInfoUpdatesTheHeader) {
    ApplyUserInfo(SignInData(), 1'700'000'000);
    Event_Zq event(EventId::kUserInfo, 0);
    event.answer_time = 1'700'000'100;
    event.data["s_vip_time"] = 1'690'000'000;
    event.data["vip_time"] = 1'702'592'100;
    event.data["ret_data"]["last_time"] = "30";
    event.data["ret_data"]["last_time_type"] = "天";
    event.data["ret_data"]["vip_percent"] = 97;
    HandleUserInfo(event);
    const SessionSnapshot s = SessionValues::Instance().Snapshot();
    EXPECT_EQ(s.vip_time, 1'702'592'100);
    EXPECT_EQ(s.service_time, 1'700'000'100);
    EXPECT_EQ(s.user_data["info"]["last_time"].asString(), "30");
    EXPECT_EQ(s.user_data["info"]["vip_percent"].asInt(), 97);
    EXPECT_EQ(s.user_data["info"]["phone"].asString(), "13800000001") << "the rest is kept";
    EXPECT_EQ(view_.CallsOf("ShowAccountState").size(), 1u);

    // A refusal changes nothing.
    Event_Zq refused(EventId::kUserInfo, 1);
    refused.data["vip_time"] = 1;
    HandleUserInfo(refused);
    EXPECT_EQ(SessionValues::Instance().Snapshot().vip_time, 1'702'592'100);
}

// The address is package_url followed by the session id and "&promote_origin=agent_&agent=" plus
// the agent. ShowPurchasePage opens that address in one web view.
TEST_F(MembershipTest, PurchasePageCarriesTheSessionAndTheAgent) {
    ClientConfiguration configuration;
    configuration.package_url = "http://127.0.0.1:1/page/package?session_id=";
    Settings::Instance().set_client_configuration(configuration);
    ApplyUserInfo(SignInData(), 1);
    // No OEM file: the agent is empty.
    EXPECT_EQ(PurchasePageAddress(),
              "http://127.0.0.1:1/page/package?session_id=sess-1&promote_origin=agent_&agent=");
    ShowPurchasePage();
    ASSERT_EQ(view_.CallsOf("OpenWebView").size(), 1u);
}

TEST(PaymentPageTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* address;
        bool opened;
    };
    const Case cases[] = {
        {"https://pay.example.test/order?id=1", true},
        {"http://127.0.0.1:18080/page/alipay?order=9", true},
        {"file:///etc/passwd", false},
        {"-x", false},
        {"javascript:alert(1)", false},
        {"HTTPS://upper.example.test", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.address), c.opened) << c.address;
}

// Code "1" shows a fixed success text and closes the coupon window. Any other code, including the
// empty one, shows the server's msg unchanged and leaves the window open.
TEST_F(MembershipTest, CouponResults) {
    struct Case {
        std::string code;
        std::string msg;
        std::string shown;
        bool closes;
    };
    const Case cases[] = {
        {"1", "兑换成功，获得30天会员", "兑换成功 !", true},
        {"0", "兑换码已被使用", "兑换码已被使用", false},
        {"", "请先登录", "请先登录", false},
    };
    for (const Case& c : cases) {
        view_.ClearCalls();
        Event_Zq event(EventId::kCouponResult, c.code == "1" ? 0 : 1);
        event.second_text = c.code;
        event.text = c.msg;
        HandleCouponResult(event);
        ASSERT_EQ(view_.Messages().size(), 1u);
        EXPECT_EQ(view_.Messages()[0], c.shown);
        EXPECT_EQ(view_.CallsOf("CloseCouponWindow").size(), c.closes ? 1u : 0u);
    }
}

// A saved account signs in by itself only when the name is exactly 11 digits, or an e-mail address
// with an ASCII local part and a lowercase domain that contains a dot. The password must also be
// at least six characters. Characters are counted, not bytes, so six double-byte characters pass.
TEST(AutoSignInTest, SavedAccountPatterns) {
    struct Case {
        const char* name;
        const char* password;
        bool signs_in;
    };
    const Case cases[] = {
        {"13800000001", "123456", true},
        {"1380000000", "123456", false},     // 10 digits
        {"138000000012", "123456", false},   // 12 digits
        {"13800000001", "12345", false},     // password too short
        {"player@example.com", "play2024", true},
        {"player@example.com.cn", "play2024", true},
        {"player@Example.com", "play2024", false},  // the domain is lowercase only
        {"player@example", "play2024", false},
        {"玩家@example.com", "play2024", false},  // double-byte characters
        {"", "123456", false},
        {"13800000001", "密码密码密码", true},  // six characters, eighteen bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoginProc::CanSignInAutomatically(c.name, c.password), c.signs_in)
            << c.name << " / " << c.password;
    }
}

}  // namespace
}  // namespace orvane
