// Sign-in, sign-out, registration, password reset, coupons and the push
// channel of a client against the stand-in service on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <filesystem>
#include <functional>

#include "account/login_proc.h"
#include "account/membership.h"
#include "app/main_proc.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "service/client_configuration.h"
#include "service/service_request.h"
#include "support/fake_timers.h"
#include "support/recording_view.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "support/stand_in_control.h"
#include "support/stand_in_client.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPhone = "13800000001";
constexpr const char* kPassword = "test1234";

class AccountFlowTest : public ::testing::Test {
protected:
    // Each test starts from an empty event registry, default settings and empty session values, so
    // handlers and values left by an earlier test cannot answer events here.
    void SetUp() override {
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        // UseStandInService must run before the procs are built, so that their requests go to the
        // service started just above.
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        login_ = std::make_unique<LoginProc>();
        main_ = std::make_unique<MainProc>();
        // MainProc holds a pointer to LoginProc, so login_ must outlive main_; TearDown resets
        // main_ first for that reason.
        main_->SetLogin(login_.get());
        // A push order that stops the acceleration only bumps this counter, which the overtop and
        // push-message tests read.
        login_->SetForcedStop([this] { ++forced_stops_; });
        // Both procs bind their event handlers only after SetLogin and SetForcedStop are in place,
        // so no event reaches a half-configured proc.
        login_->RegisterHandlers();
        main_->RegisterHandlers();
    }
    void TearDown() override {
        // The expiry watch is stopped before anything else, so its timer cannot fire while the
        // objects it touches are being torn down.
        StopExpiryWatch();
        // Let the sign-in worker and the request threads still running end
        // before the service and the settings they read go.
        for (int i = 0; i < 1000 && ServiceThreadsRunning() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The push channel is closed and the view pumped before the service stops, so the close
        // and any event it posts are handled while the peer still exists.
        if (login_) login_->push().Close();
        view_.Pump();
        service_->Stop();
        main_.reset();
        login_.reset();
        // The registry, settings and session values are cleared after the procs are gone, since
        // their destructors may still use them.
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
    }

    // Handles posted events until the condition holds (or 10 s pass).
    bool PumpUntil(const std::function<bool()>& done) {
        // The deadline is checked only after done() is false, so a condition that already holds
        // returns true even if the clock is past the deadline.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // Each round waits at most 20 ms for posted events and handles them.
            view_.WaitAndPump(20ms);
            // The push receive timer is a fake timer, so it is fired by hand each round once the
            // channel has set it; a zero means no timer is running yet.
            const int timer = login_->push().receive_timer();
            if (timer != 0) timers_.Fire(timer);
        }
        // One last pump delivers events posted in the same round as the condition became true.
        view_.Pump();
        return true;
    }

    Json::Value Get(const std::string& target) { return Control().Get(target); }
    void SetScenario(const Json::Value& switches) { Control().Scenario(switches); }
    void Push(const Json::Value& body) { Control().Post("/__push", body); }
    Json::Value Requests(const std::string& path) { return Control().Requests(path); }
    // Control() builds a fresh control client on each call from the service's base address, so the
    // helpers above keep no connection of their own.
    test::StandInControl Control() const { return test::StandInControl(service_->base_url()); }
    // Client messages the push server received, by method.
    std::vector<Json::Value> PushMessagesIn(const std::string& method) {
        std::vector<Json::Value> found;
        const Json::Value log = Get("/__push");
        for (const Json::Value& m : log["messages"]) {
            // The push log holds both directions; only messages the client sent ("in" to the
            // server) with the given method are kept.
            if (m["direction"].asString() == "in" && m["method"].asString() == method) {
                found.push_back(m);
            }
        }
        return found;
    }

    void ConnectPush() {
        PushChannel& push = login_->push();
        // Connect only opens the socket; connected() returns a reference the test sets itself,
        // standing in for the connect event.
        ASSERT_TRUE(push.Connect());
        push.connected() = true;
        // A non-zero receive timer shows the client has handled the connect and started polling
        // the socket.
        ASSERT_TRUE(PumpUntil([&] { return push.receive_timer() != 0; }));
        // The server has taken the connection in.
        ASSERT_TRUE(PumpUntil([&] { return Get("/__push")["connections"].size() == 1; }));
    }
    void SignIn(const std::string& name = kPhone, const std::string& password = kPassword) {
        // StartSignIn reads the name and password from Settings, so they are set there first.
        Settings::Instance().set_username(name);
        Settings::Instance().set_password(password);
        login_->StartSignIn();
        ASSERT_TRUE(PumpUntil([&] { return login_->session_state() == kSignedIn; }));
    }
    int State() const { return login_->session_state(); }

    std::unique_ptr<devservice::DevService> service_;
    test::RecordingView view_;
    test::FakeTimers timers_;
    std::unique_ptr<LoginProc> login_;
    std::unique_ptr<MainProc> main_;
    int forced_stops_ = 0;
};

TEST_F(AccountFlowTest, GoodSignInCarriesTheSessionAndBindsThePushChannel) {
    ConnectPush();
    view_.QueueAnswers({2});  // nothing to buy here: 30 days are left
    SignIn();
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    EXPECT_TRUE(session.signed_in);
    EXPECT_EQ(session.account_name, kPhone);
    EXPECT_FALSE(session.session_id.empty());
    EXPECT_FALSE(session.user_id.empty());
    EXPECT_EQ(session.tunnel_account,
              Settings::Instance().client_configuration().radius_prefix + kPhone);
    // 29 × 86400 = 2,505,600 s; a 30-day membership stays above this even after the seconds spent
    // in the test.
    EXPECT_GT(RemainingMembershipSeconds(), 29 * 86400);
    EXPECT_TRUE(view_.Messages().empty()) << "a member with 30 days is not asked anything";
    // CallsOf matches recorded calls by their leading text, so this counts every ShowAccountState
    // call whose first arguments are 1 and the phone number.
    EXPECT_EQ(view_.CallsOf("ShowAccountState(1," + std::string(kPhone)).size(), 1u);
    EXPECT_EQ(view_.CallsOf("CloseSignInWindow").size(), 1u);

    // The purchase page of this session.
    const auto& configuration = Settings::Instance().client_configuration();
    // The agent parameter ends the address with nothing after "agent=", which is the form the
    // client opened.
    const std::string page = configuration.package_url + session.session_id +
                             "&promote_origin=agent_&agent=";
    EXPECT_EQ(view_.CallsOf("OpenWebView(" + page + ",1)").size(), 1u);

    // "bind" went out and its answer's token is kept.
    ASSERT_TRUE(PumpUntil([] { return !SessionValues::Instance().Snapshot().token.empty(); }));
    const auto binds = PushMessagesIn("bind");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0]["uid"].asString(), session.user_id);

    // Later requests carry the session in their headers.
    ASSERT_TRUE(PumpUntil([&] { return Requests("/api/statistics/lively").size() == 1; }));
    RefreshUserInfo();
    // The second ShowAccountState call is the one RefreshUserInfo causes, so get_info has been
    // answered by then.
    ASSERT_TRUE(PumpUntil([&] { return view_.CallsOf("ShowAccountState").size() == 2; }));
    const Json::Value info = Requests("/api/account/get_info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["headers"]["tl-session-id"].asString(), session.session_id);
    EXPECT_EQ(info[0]["headers"]["tl-uid"].asString(), session.user_id);
    EXPECT_EQ(info[0]["headers"]["tl-username"].asString(), kPhone);
    EXPECT_EQ(info[0]["ret"].asInt(), 0);
}

TEST_F(AccountFlowTest, SignOutSendsTheBindTokenToClearSession) {
    ConnectPush();
    SignIn();
    ASSERT_TRUE(PumpUntil([] { return !SessionValues::Instance().Snapshot().token.empty(); }));
    const std::string token = SessionValues::Instance().Snapshot().token;
    // Calls from the sign-in are cleared so that later CallsOf results show only the effects of
    // SignOut.
    view_.ClearCalls();
    login_->SignOut();
    // SignOut changes the state at once, before any request is answered, so no pumping is needed
    // here.
    EXPECT_EQ(State(), kSignedOutState);
    ASSERT_TRUE(PumpUntil([&] { return Requests("/api/account/clear_session").size() == 1; }));
    const Json::Value clear = Requests("/api/account/clear_session")[0];
    // The clear_session request must carry the token from the push bind answer.
    EXPECT_EQ(clear["params"]["token"].asString(), token);
    EXPECT_EQ(clear["params"]["username"].asString(), kPhone);
    // The session id goes out empty, while the username is still the signed-in one.
    EXPECT_EQ(clear["params"]["session_id"].asString(), "");
    EXPECT_EQ(clear["ret"].asInt(), 0) << clear["msg"].asString();
    EXPECT_TRUE(PumpUntil([&] { return PushMessagesIn("logout").size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("ShowAccountState(1,登录)").empty(); }));
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    EXPECT_FALSE(session.signed_in);
    EXPECT_TRUE(session.session_id.empty());
    // Signing out leaves no expiry timer running; a zero id means none is set.
    EXPECT_EQ(ExpiryWatch::Instance().timer(), 0);
}

TEST_F(AccountFlowTest, WrongPasswordShowsTheMessageAndForgetsIt) {
    Settings::Instance().set_username(kPhone);
    Settings::Instance().set_password("wrong-one");
    login_->StartSignIn();
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignInFailed; }));
    EXPECT_EQ(view_.Messages(), (std::vector<std::string>{"账号或密码错误"}));
    // A refused password is wiped from Settings, unlike the connection failure in the next test,
    // which keeps it.
    EXPECT_EQ(Settings::Instance().password(), "");
    EXPECT_FALSE(SessionValues::Instance().Snapshot().signed_in);
}

TEST_F(AccountFlowTest, NoConnectionTriesTwiceAndShowsNothing) {
    Settings::Instance().set_username(kPhone);
    Settings::Instance().set_password(kPassword);
    Json::Value rule;
    // "close" makes the service drop the connection for every login request, so each attempt fails
    // without an answer.
    rule["paths"]["/api/account/login"]["fail"] = "close";
    SetScenario(rule);
    login_->StartSignIn();
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignInFailed; }));
    // Exactly two login requests: one retry after the first failed connection, then the sign-in
    // gives up.
    EXPECT_EQ(Requests("/api/account/login").size(), 2u);
    // A failed connection puts no message in front of the user.
    EXPECT_TRUE(view_.Messages().empty());
    EXPECT_EQ(Settings::Instance().password(), kPassword) << "kept for the next try";
}

TEST_F(AccountFlowTest, SignedInElsewhereConfirmedSignsTheOtherOffAndSignsIn) {
    Json::Value s;
    s["signed_elsewhere"].append(kPhone);
    SetScenario(s);
    // Answer 0 confirms the question, which makes the client sign off the other terminal and log
    // in again.
    view_.QueueAnswers({0});  // "确定"
    SignIn();
    ASSERT_EQ(view_.Messages().size(), 1u);
    EXPECT_EQ(view_.Messages()[0], "您的账号已在其他设备登录，是否将其强制下线？");
    EXPECT_EQ(view_.CallsOf("ShowMessage(")[0],
              "ShowMessage(" + view_.Messages()[0] + ",1,0)");
    // Two logins: the first answer reports the other terminal, the second follows a successful
    // reject_terminal.
    EXPECT_EQ(Requests("/api/account/login").size(), 2u);
    const Json::Value reject = Requests("/api/account/reject_terminal");
    ASSERT_EQ(reject.size(), 1u);
    // The fd sent to reject_terminal comes from the first login answer and must not be empty.
    EXPECT_FALSE(reject[0]["params"]["fd"].asString().empty());
    EXPECT_EQ(reject[0]["ret"].asInt(), 0);
}

TEST_F(AccountFlowTest, SignedInElsewhereCancelledSendsNothing) {
    Json::Value s;
    s["signed_elsewhere"].append(kPhone);
    s["signed_elsewhere_empty"] = true;  // the question comes even without a terminal
    SetScenario(s);
    view_.QueueAnswers({2});  // "取消"
    Settings::Instance().set_username(kPhone);
    Settings::Instance().set_password(kPassword);
    login_->StartSignIn();
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 1; }));
    // Waiting for signing_in() to be false as well makes sure the worker has ended, not just that
    // the state was set.
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignInFailed && !login_->signing_in(); }));
    // The extra sleep and pump give any late event the chance to change the state before it is
    // checked again.
    std::this_thread::sleep_for(100ms);
    view_.Pump();
    EXPECT_EQ(State(), kSignInFailed);
    EXPECT_EQ(Requests("/api/account/reject_terminal").size(), 0u);
    EXPECT_EQ(Settings::Instance().password(), kPassword) << "not a refused password";
}

TEST_F(AccountFlowTest, UnreadableSignOffAnswerSignsNothingIn) {
    Json::Value s;
    s["signed_elsewhere"].append(kPhone);
    // The reject_terminal answer cannot be read, so the client does not know whether the other
    // terminal was signed off.
    s["reject_result"] = "garbage";
    SetScenario(s);
    view_.QueueAnswers({0});
    Settings::Instance().set_username(kPhone);
    Settings::Instance().set_password(kPassword);
    login_->StartSignIn();
    ASSERT_TRUE(PumpUntil([&] { return Requests("/api/account/reject_terminal").size() == 1; }));
    std::this_thread::sleep_for(200ms);
    view_.Pump();
    EXPECT_EQ(State(), kSignInFailed);
    // Only the first login: after the unreadable reject answer no second login is sent.
    EXPECT_EQ(Requests("/api/account/login").size(), 1u);
}

TEST_F(AccountFlowTest, TwoQuickStartsRunOneWorker) {
    Settings::Instance().set_username(kPhone);
    Settings::Instance().set_password(kPassword);
    login_->StartSignIn();
    // The second call comes while the first worker is still running and must not start another
    // one.
    login_->StartSignIn();
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignedIn && !login_->signing_in(); }));
    EXPECT_EQ(Requests("/api/account/login").size(), 1u);
}

TEST_F(AccountFlowTest, AutomaticSignInNeedsAPhoneNumberOrMail) {
    Settings::Instance().set_username("1380000000");  // 10 digits
    Settings::Instance().set_password(kPassword);
    // A 10-digit name is not accepted, so AutoSignIn returns without starting a worker and the
    // state can be checked at once without pumping.
    login_->AutoSignIn();
    EXPECT_FALSE(login_->signing_in());
    EXPECT_EQ(State(), kSignedOutState);

    Settings::Instance().set_username(kPhone);
    login_->AutoSignIn();
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignedIn; }));
    EXPECT_EQ(Requests("/api/account/login").size(), 1u);
}

TEST_F(AccountFlowTest, RegistrationWithPictureAndSmsCodes) {
    Json::Value s;
    // The service accepts only these picture and SMS codes; any other value gets a refusal.
    s["verify_code"] = "4821";
    s["sms_code"] = "135790";
    SetScenario(s);

    LoginProc::RequestVerifyPicture(kRegisterWindow);
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("ShowVerificationPicture").empty(); }));
    const auto picture = view_.LastPicture();
    ASSERT_GT(picture.size(), 8u);
    // A PNG file starts with one byte followed by the letters PNG, so bytes 1 to 3 show the
    // picture is a PNG.
    EXPECT_EQ(std::string(picture.begin() + 1, picture.begin() + 4), "PNG");
    // The call carries the picture's byte count and 1111 for a picture asked for the register
    // window.
    EXPECT_EQ(view_.CallsOf("ShowVerificationPicture")[0],
              "ShowVerificationPicture(" + std::to_string(picture.size()) + ",1111)");

    const std::string phone = "13900000009";
    // A wrong picture code: the service's message, no countdown.
    LoginProc::RequestRegisterSms(phone, "0000");
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 1; }));
    EXPECT_EQ(view_.Messages()[0], "图形验证码错误");
    // A refused picture code starts no SMS countdown.
    EXPECT_TRUE(view_.CallsOf("StartRegisterSmsCountdown").empty());

    LoginProc::RequestRegisterSms(phone, "4821");
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("StartRegisterSmsCountdown").empty(); }));

    // A wrong SMS code keeps the window open.
    LoginProc::Register(phone, "newpass1", "000000");
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 2; }));
    EXPECT_EQ(view_.Messages()[1], "短信验证码错误");
    EXPECT_TRUE(view_.CallsOf("CloseRegisterWindow").empty());

    // Answer -1 closes the membership question that comes after a new account signs in.
    view_.QueueAnswers({-1});  // a new account has no membership: the question is closed
    LoginProc::Register(phone, "newpass1", "135790");
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignedIn; }));
    EXPECT_EQ(view_.CallsOf("CloseRegisterWindow").size(), 1u);
    EXPECT_EQ(SessionValues::Instance().Snapshot().account_name, phone);
    // A successful registration stores the new name and password in Settings for later sign-ins.
    EXPECT_EQ(Settings::Instance().username(), phone);
    EXPECT_EQ(Settings::Instance().password(), "newpass1");
    EXPECT_EQ(view_.Messages().back(), "您还不是会员，无法使用加速服务，是否开通！");
}

TEST_F(AccountFlowTest, PasswordResetStopsTheCountdownOnRefusal) {
    Json::Value s;
    s["verify_code"] = "7777";
    s["sms_code"] = "246810";
    SetScenario(s);
    const std::string phone = "13800000002";
    LoginProc::RequestVerifyPicture(kResetWindow);
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("ShowVerificationPicture").empty(); }));
    // The last six characters of the call show 2222 for a picture asked for the reset window.
    EXPECT_EQ(view_.CallsOf("ShowVerificationPicture")[0].substr(
                  view_.CallsOf("ShowVerificationPicture")[0].size() - 6),
              ",2222)");

    LoginProc::RequestResetSms(phone, "1234", 1);
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("StopResetSmsCountdown").empty(); }));
    // A refused picture code stops the reset countdown, with argument 1 as passed to
    // RequestResetSms.
    EXPECT_EQ(view_.CallsOf("StopResetSmsCountdown")[0], "StopResetSmsCountdown(1)");
    EXPECT_EQ(view_.Messages(), (std::vector<std::string>{"图形验证码错误"}));

    view_.ClearCalls();
    LoginProc::RequestResetSms(phone, "7777", 1);
    // Both SMS requests go to get_code, so two requests there mean the accepted one has been
    // answered.
    ASSERT_TRUE(PumpUntil([&] { return Requests("/api/account/get_code").size() == 2; }));
    std::this_thread::sleep_for(100ms);
    view_.Pump();
    // An accepted code shows no message and leaves the countdown running.
    EXPECT_TRUE(view_.Messages().empty());
    EXPECT_TRUE(view_.CallsOf("StopResetSmsCountdown").empty());

    LoginProc::ResetPassword(phone, "reset99", "111111", "7777");
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 1; }));
    EXPECT_EQ(view_.Messages()[0], "短信验证码错误");

    view_.QueueAnswers({-1});
    LoginProc::ResetPassword(phone, "reset99", "246810", "7777");
    ASSERT_TRUE(PumpUntil([&] { return State() == kSignedIn; }));
    EXPECT_EQ(view_.CallsOf("CloseResetWindow").size(), 1u);
    // A successful reset signs in with the phone number and the new password, in exactly one login
    // request.
    const Json::Value logins = Requests("/api/account/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["params"]["username"].asString(), phone);
}

TEST_F(AccountFlowTest, CouponExchange) {
    SignIn();
    // Calls from the sign-in are cleared so the CloseCouponWindow count covers only the exchanges.
    view_.ClearCalls();
    ExchangeCoupon("ORVANE30");
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 1; }));
    EXPECT_EQ(view_.Messages()[0], "兑换成功 !");
    EXPECT_EQ(view_.CallsOf("CloseCouponWindow").size(), 1u);
    ExchangeCoupon("USEDCODE");
    ASSERT_TRUE(PumpUntil([&] { return view_.Messages().size() == 2; }));
    EXPECT_EQ(view_.Messages()[1], "兑换码已被使用");
    // A refused code leaves the count at one: the coupon window is closed only after a successful
    // exchange.
    EXPECT_EQ(view_.CallsOf("CloseCouponWindow").size(), 1u);
}

TEST_F(AccountFlowTest, OvertopSignsOutAndStopsTheAcceleration) {
    ConnectPush();
    SignIn();
    ASSERT_TRUE(PumpUntil([] { return !SessionValues::Instance().Snapshot().token.empty(); }));
    Json::Value order;
    order["uid"] = SessionValues::Instance().Snapshot().user_id;
    order["type"] = "overtop";
    order["msg"] = "您的账号已在其他设备登录";
    Push(order);
    // The overtop order for this user id signs out and calls the forced-stop callback, counted by
    // forced_stops_.
    ASSERT_TRUE(PumpUntil([&] { return forced_stops_ == 1; }));
    EXPECT_EQ(State(), kSignedOutState);
    EXPECT_FALSE(SessionValues::Instance().Snapshot().signed_in);
    ASSERT_TRUE(PumpUntil([&] { return !view_.CallsOf("ShowAccountState(1,登录)").empty(); }));
    EXPECT_TRUE(PumpUntil([&] { return PushMessagesIn("logout").size() == 1; }));
}

TEST_F(AccountFlowTest, AnnouncementsAndRubbishLeaveTheSessionAlone) {
    ConnectPush();
    SignIn();
    ASSERT_TRUE(PumpUntil([] { return !SessionValues::Instance().Snapshot().token.empty(); }));
    Json::Value rubbish;
    // A message that is not enciphered must be dropped without ending the channel or the session.
    rubbish["text"] = "@@@ not enciphered @@@";
    Push(rubbish);
    Json::Value note;
    note["type"] = "announcement";
    note["msg"] = "今晚维护";
    Push(note);
    // The sleep gives both pushes time to reach the client before the server's log is read.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(PumpUntil([&] {
        const Json::Value log = Get("/__push");
        for (const Json::Value& m : log["messages"]) {
            // The server records the announcement as a notice once it has sent it.
            if (m["kind"].asString() == "notice" && m["text"].asString().find("今晚维护") !=
                                                         std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    // A condition that already holds makes PumpUntil return after its final pump, so this loop
    // only pumps five more times.
    for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
    EXPECT_EQ(State(), kSignedIn);
    EXPECT_TRUE(login_->push().connected());
    EXPECT_EQ(forced_stops_, 0);
}

TEST_F(AccountFlowTest, HostilePushMessagesLeaveTheClientAndItsPushChannelUp) {
    ConnectPush();
    SignIn();
    ASSERT_TRUE(PumpUntil([] { return !SessionValues::Instance().Snapshot().token.empty(); }));
    const std::string token = SessionValues::Instance().Snapshot().token;
    // What anyone on the path of the plain TCP channel can send, enciphered
    // as the server's messages are.
    const std::string hostile[] = {
        std::string(3000, '['),
        R"({"ret":18446744073709551615,"ret_data":{"type":"bind","token":"x"}})",
        R"({"ret":0,"ret_data":{"type":"bind","token":{"a":1}}})",
        R"({"ret":0,"ret_data":[1,2,3]})",
        R"([{"ret":0}])",
        "{}",
    };
    Json::Value batch;
    // Each text is enciphered with the client's own cipher, so it passes deciphering and reaches
    // the message parser.
    for (const std::string& text : hostile) {
        Json::Value raw;
        raw["text"] = TicketCipher::Instance().Encipher(text);
        batch["messages"].append(raw);
    }
    Json::Value long_note;
    long_note["type"] = "announcement";
    // A 12 KiB announcement checks that long messages arrive whole.
    long_note["msg"] = std::string(12 * 1024, 'x');
    batch["messages"].append(long_note);
    // Console output is captured so the test can see which push messages the client printed.
    testing::internal::CaptureStdout();
    Push(batch);
    Json::Value last;
    last["type"] = "announcement";
    last["msg"] = "维护结束";
    Push(last);
    std::string console;
    const bool arrived = PumpUntil([&] {
        // Capture is stopped and restarted each round, so the output is collected piece by piece
        // until the last announcement appears.
        console += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return console.find("server  push:  维护结束") != std::string::npos;
    });
    console += testing::internal::GetCapturedStdout();
    EXPECT_TRUE(arrived) << console.substr(0, 400);
    // The long announcement must be printed in full, all 12 × 1024 characters.
    EXPECT_NE(console.find("server  push:  " + std::string(12 * 1024, 'x')), std::string::npos);
    EXPECT_EQ(State(), kSignedIn);
    EXPECT_TRUE(login_->push().connected());
    // None of the malformed bind answers may replace the token from the real bind.
    EXPECT_EQ(SessionValues::Instance().Snapshot().token, token);
    EXPECT_EQ(forced_stops_, 0);
}

TEST_F(AccountFlowTest, WatchdogReconnectsAfterTheServerClosed) {
    // Counts event 22 beside MainProc's own handler.
    struct ConnectedCounter : EventReceiver {
        // The counter registers under LoginProc's owner beside MainProc's handler, so both receive
        // the event.
        ConnectedCounter() : EventReceiver(kLoginProcOwner) {
            Bind(EventId::kPushConnected, &ConnectedCounter::On);
        }
        void On(Event_Zq*) { ++count; }
        int count = 0;
    } counter;
    ConnectPush();
    EXPECT_EQ(counter.count, 1);
    PushChannel& push = login_->push();
    std::atomic<int> reconnects{0};
    PushWatchdog watchdog;
    // The comma operator counts the attempt and returns the result of Connect; the watchdog checks
    // the connected flag every 5 ms.
    watchdog.Start([&] { return ++reconnects, push.Connect(); }, push.connected(), 5ms);
    Json::Value close;
    close["close"] = true;
    // The service closes the push connection, which clears the connected flag and sets the
    // watchdog off.
    Push(close);
    ASSERT_TRUE(PumpUntil([&] { return reconnects.load() == 1 && push.connected().load(); }))
        << reconnects.load() << " " << push.connected().load();
    watchdog.Stop();
    view_.Pump();
    // Reconnecting keeps the running receive timer, so the connect event is not sent a second
    // time.
    EXPECT_EQ(counter.count, 1) << "the receive timer runs on: no new event 22";
    // The client may see its connect done before the stand-in has noted the
    // accepted connection: wait for the stand-in's record.
    Json::Value log;
    int connections = 0;
    PumpUntil([&] {
        log = Get("/__push");
        connections = 0;
        for (const Json::Value& m : log["messages"]) {
            if (m["kind"].asString() == "connected") ++connections;
        }
        // Two connected records in the log, one per connect, and only one connection still open
        // after the reconnect.
        return connections == 2 && log["connections"].size() == 1u;
    });
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(log["connections"].size(), 1u);
}

}  // namespace
}  // namespace orvane
