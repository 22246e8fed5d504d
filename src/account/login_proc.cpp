/*
 * Runs the account side of the client: sign-in on a background service thread, sign-out, push
 * channel notices, and the registration and password-reset requests. Work started here posts
 * events, and the handlers bound in RegisterHandlers take the answers, updating state_, the view
 * and the stored settings. A sign-in worker posts kSignInProgress twice, first with kSigningIn and
 * then with the outcome. The shared atomic worker_running_ keeps a second worker from starting
 * meanwhile. An answer of "-10001" becomes a prompt to sign the other terminal off, and a
 * successful kick restarts sign-in.
 */
#include "account/login_proc.h"

#include <optional>

#include <regex>
#include <system_error>
#include <thread>

#include "account/membership.h"
#include "core/json.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/view_interface.h"
#include "platform/console.h"
#include "platform/text.h"
#include "service/service_call.h"
#include "service/service_request.h"

namespace orvane {

namespace {

// Logged and set as the result text when both sign-in attempts fail to reach the service.
constexpr const char* kNoConnectionText = "Logon failure: request connection failed";

// The sign-off of the account's other terminal, asked by a "-10001" answer.
std::unique_ptr<HTTPEvent_Zq> PrepareRejectTerminal(const Event_Zq& answer) {
    std::string fd, uid, token;
    if (answer.data.isArray() && !answer.data.empty() && answer.data[0u].isObject()) {
        const Json::Value& first = answer.data[0u];
        fd = json::LooseText(first["fd"]);
        uid = json::LooseText(first["uid"]);
        token = json::LooseText(first["token"]);
    }
    auto request = MakeServiceRequest(EventId::kSignedInElsewhere, "踢人", "/api/account/reject_terminal",
                                  {{"fd", fd}, {"uid", uid}, {"token", token}});
    request->text = answer.text;
    return request;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "密码12" is 8 bytes and counts
// as 4.
std::size_t CharacterCount(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

LoginProc::LoginProc() : EventReceiver(kLoginProcOwner) {}

// Maps the event ids posted by the sign-in worker and by the requests below to their handlers.
void LoginProc::RegisterHandlers() {
    Bind(EventId::kSignInProgress, &LoginProc::OnSignInProgress);
    Bind(EventId::kSignedInElsewhere, &LoginProc::OnSignedInElsewhere);
    Bind(EventId::kKickOtherTerminal, &LoginProc::OnKickResult);
    Bind(EventId::kCouponResult, &LoginProc::OnCouponResult);
    Bind(EventId::kVerifyPicture, &LoginProc::OnVerifyPicture);
    Bind(EventId::kRegisterResult, &LoginProc::OnRegisterResult);
    Bind(EventId::kResetResult, &LoginProc::OnResetResult);
    Bind(EventId::kRegisterSms, &LoginProc::OnRegisterSms);
    Bind(EventId::kResetSms, &LoginProc::OnResetSms);
    Bind(EventId::kBannersReady, &LoginProc::OnBannersReady);
    Bind(EventId::kNodeList, &LoginProc::OnNodeList);
}

// --- Sign-in ---------------------------------------------------------------

void LoginProc::StartSignIn() {
    if (state_.load() == kSigningIn) return;
    // The state turns 11 only when the worker's first event is handled, so
    // the flag is what keeps a second call from starting a second worker.
    if (worker_running_->exchange(true)) return;
    // The worker holds its own reference to the flag, so it can clear the flag from its own thread
    // when done.
    auto running = worker_running_;
    const bool started = StartServiceThread([running] {
        PostEvent(EventId::kSignInProgress, kSigningIn);
        // The result starts as a failure, and only kSignInOk changes its argument to kSignedIn.
        auto result = std::make_unique<Event_Zq>(EventId::kSignInProgress, kSignInFailed);
        int code = SignInRequest(*result);
        // Only a failure to reach the service is retried, and only once; a refusal or a sign-in
        // elsewhere is final.
        if (code == kSignInNoConnection) code = SignInRequest(*result);
        if (code == kSignInOk) {
            result->argument = kSignedIn;
        } else if (code == kSignInNoConnection) {
            LogToFile(kNoConnectionText);
            result->text = kNoConnectionText;
            result->detail_code = kSignInNoConnection;
        } else {
            LogToFile("Login request failed or parsing failed.");
            result->detail_code = code;
        }
        PostEvent(std::move(result));
        // Cleared only after the result is posted, so a later call can start a new worker.
        running->store(false);
    });
    if (!started) {
        LogToFile("Login request failed or parsing failed.");
        // Without a thread no events follow, so the flag is reset here to let a later call try
        // again.
        worker_running_->store(false);
    }
}

// Maps the service answer to a code: no connection, refused, signed in elsewhere, or ok. Any
// non-zero answer marks the session signed out, and only ok applies the user info.
int LoginProc::SignInRequest(Event_Zq& result) {
    const Settings& settings = Settings::Instance();
    Event_Zq answer;
    if (!CallService(ServiceBaseAddress(), "/api/account/login",
                     {{"username", settings.username()}, {"password", settings.password()}},
                     answer)) {
        return kSignInNoConnection;
    }
    if (answer.argument != 0) {
        SessionValues::Instance().Update([](SessionSnapshot& s) { s.signed_in = false; });
        // A sign-in elsewhere also posts the prepared kick request, whose handler asks the user.
        if (answer.second_text == "-10001") {
            PostEvent(PrepareRejectTerminal(answer));
            result.text = answer.text;
            return kSignInElsewhere;
        }
        result.text = answer.text;
        return kSignInRefused;
    }
    ApplyUserInfo(answer.data, answer.answer_time);
    return kSignInOk;
}

void LoginProc::OnSignInProgress(Event_Zq* event) {
    ViewInterface* view = View();
    switch (event->argument) {
        case kSigningIn:
            state_ = kSigningIn;
            platform::ConsoleWrite("logining  ！");
            break;
        case kSignedIn: {
            push_.SendMessage("bind");
            ReportDailyActive();
            platform::ConsoleWrite("login success ！");
            if (view) {
                view->ShowAccountState(1, SessionValues::Instance().Snapshot().account_name);
                view->CloseSignInWindow();
            }
            ShowPurchasePage();
            state_ = kSignedIn;
            MembershipPrompt();
            StartExpiryWatch();
            break;
        }
        case kSignInFailed:
            // A sign-in elsewhere is only logged, since its prompt comes from OnSignedInElsewhere.
            // A connection failure was already logged by the worker and keeps the stored password.
            // Any other refusal is shown and clears the password, which also stops AutoSignIn,
            // because an empty password fails the six-character check.
            if (event->detail_code == kSignInElsewhere) {
                LogToFile(event->text);
            } else if (event->detail_code != kSignInNoConnection) {
                LogToFile(event->text);
                AskView(event->text, 0, 1);
                Settings::Instance().set_password(std::string());
            }
            platform::ConsoleWrite("login failed ！");
            state_ = kSignInFailed;
            break;
        default:
            break;
    }
}

void LoginProc::OnSignedInElsewhere(Event_Zq* event) {
    // The event must be an HTTPEvent_Zq carrying the prepared request; anything else is ignored.
    auto* prepared = dynamic_cast<HTTPEvent_Zq*>(event);
    if (!prepared) return;
    // The kick goes ahead only when AskView answers 0. The request is then sent again under
    // kKickOtherTerminal so that its answer reaches OnKickResult.
    if (AskView(prepared->text, 1, 0) != 0) return;
    auto request = MakeServiceRequest(EventId::kKickOtherTerminal, prepared->purpose, prepared->path,
                                  prepared->parameters);
    request->request_kind = prepared->request_kind;
    StartRequest(std::move(request));
}

void LoginProc::OnKickResult(Event_Zq* event) {
    // The raw answer text is parsed here. Only a numeric ret of 0 together with code
    // "reject_success" restarts sign-in; any other verdict is dropped without a log line.
    const std::optional<Json::Value> verdict = json::Parse(event->text);
    if (!verdict) {
        LogToFile("Kicking operation returned value analysis failed");
        return;
    }
    const Json::Value& ret = json::Member(*verdict, "ret");
    if (ret.isNumeric() && json::LooseInteger(ret) == 0 &&
        json::LooseText(json::Member(*verdict, "code")) == "reject_success") {
        StartSignIn();
    }
}

// --- Sign-out ----------------------------------------------------------------

void LoginProc::SignOut() {
    // Local sign-out comes first, then kSignedOut is posted for the event side.
    Logout();
    PostEvent(EventId::kSignedOut, 0);
}

void LoginProc::Logout(bool wait) {
    SessionValues::Instance().SignOut();
    push_.SendMessage("logout");
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    ServiceParameters parameters{{"username", Settings::Instance().username()},
                                 {"session_id", session.session_id},
                                 {"token", session.token}};
    // The lambda captures the address and parameters by value, so it does not read this object or
    // the session after Logout returns.
    auto send = [address = ServiceBaseAddress(), parameters] {
        Event_Zq answer;
        CallServicePlain(address, "/api/account/clear_session", parameters, answer);
    };
    // With wait set, or when no thread can start, the call runs on the caller's thread. Its answer
    // is ignored either way, and state_ turns signed out whatever the service replied.
    if (wait || !StartServiceThread(send)) send();
    state_ = kSignedOutState;
    StopExpiryWatch();
}

void LoginProc::HandleSignedOut() {
    if (ViewInterface* view = View()) view->ShowAccountState(1, "登录");
    ShowPurchasePage();
    platform::ConsoleWrite("Login off ！");
}

bool LoginProc::CanSignInAutomatically(const std::string& name, const std::string& password) {
    // Two bytes of 0x80 or above in a row mark a multi-byte UTF-8 character, so a name holding any
    // such character is refused.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80) {
            return false;
        }
    }
    static const std::regex phone(R"(\d{11}$)");
    static const std::regex mail(
        R"(([0-9A-Za-z\-_\.]+)@([0-9a-z]+\.[a-z]{2,3}(\.[a-z]{2})?))");
    if (!std::regex_match(name, phone) && !std::regex_match(name, mail)) return false;
    return CharacterCount(password) >= 6;
}

void LoginProc::AutoSignIn() {
    const Settings& settings = Settings::Instance();
    if (CanSignInAutomatically(settings.username(), settings.password())) StartSignIn();
}

// --- Push channel messages ---------------------------------------------------

void LoginProc::HandlePushMessage(const std::string& text) {
    // A bind notice stores its token, and an announcement only goes to the console. An overtop
    // notice signs out and then calls forced_stop_ when one is set.
    const PushNotice notice = ParsePushNotice(text);
    switch (notice.kind) {
        case PushNotice::Kind::kBind:
            SessionValues::Instance().set_token(notice.token);
            break;
        case PushNotice::Kind::kAnnouncement:
            platform::ConsoleWrite("server  push:  " + notice.message + " \n");
            break;
        case PushNotice::Kind::kOvertop:
            SignOut();
            if (forced_stop_) forced_stop_();
            break;
        case PushNotice::Kind::kNone:
            break;
    }
}

// --- Registration and password reset -------------------------------------------

void LoginProc::RequestVerifyPicture(int window_code) {
    // A raw GET with a buffer of its own. window_code travels in user_value and is handed back to
    // ShowVerificationPicture with the answer.
    auto request = std::make_unique<HTTPEvent_Zq>(EventId::kVerifyPicture, 3);
    request->request_kind = HTTPEvent_Zq::kRawGet;
    request->purpose = "获取注册验证码";
    request->address = ServiceBaseAddress() + "/api/account/verify";
    request->AllocateBuffer();
    request->user_value = window_code;
    StartRequest(std::move(request));
}

void LoginProc::RequestRegisterSms(const std::string& phone, const std::string& picture_code) {
    StartRequest(MakeServiceRequest(EventId::kRegisterSms, "发送短信验证码(注册）", "/api/account/get_code",
                               {{"verify", picture_code},
                                {"account", phone},
                                {"send_type", "sms"},
                                {"type", "reg"}}));
}

void LoginProc::RequestResetSms(const std::string& phone, const std::string& picture_code,
                                int stop_flag) {
    auto request = MakeServiceRequest(EventId::kResetSms, "发送短信验证码（重置密码）",
                                  "/api/account/get_code",
                                  {{"verify", picture_code},
                                   {"account", phone},
                                   {"send_type", "sms"},
                                   {"type", "reset_pass"}});
    // Handed back in the answer and passed to StopResetSmsCountdown on failure.
    request->user_value = stop_flag;
    StartRequest(std::move(request));
}

void LoginProc::Register(const std::string& phone, const std::string& password,
                         const std::string& sms_code) {
    // Stored before the request, so the StartSignIn that follows a successful answer uses them;
    // they stay stored if registration fails.
    Settings::Instance().set_username(phone);
    Settings::Instance().set_password(password);
    StartRequest(MakeServiceRequest(EventId::kRegisterResult, "提交注册信息", "/api/account/reg",
                               {{"code", sms_code}, {"username", phone}, {"password", password}}));
}

void LoginProc::ResetPassword(const std::string& phone, const std::string& password,
                              const std::string& sms_code, const std::string& picture_code) {
    // Stored first for the StartSignIn in OnResetResult, and kept if the reset fails.
    Settings::Instance().set_username(phone);
    Settings::Instance().set_password(password);
    StartRequest(MakeServiceRequest(EventId::kResetResult, "修改密码", "/api/account/reset_pass",
                               {{"code", sms_code},
                                {"account", phone},
                                {"password", password},
                                {"verify", picture_code}}));
}

void LoginProc::OnVerifyPicture(Event_Zq* event) {
    auto* picture = dynamic_cast<HTTPEvent_Zq*>(event);
    // argument is taken as the received byte count. Nothing is shown for zero or less, or without
    // a buffer, and the count is capped at buffer_size.
    if (!picture || !picture->buffer || event->argument <= 0) return;
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(event->argument), picture->buffer_size);
    if (ViewInterface* view = View()) {
        view->ShowVerificationPicture(picture->buffer, count, event->user_value);
    }
}

void LoginProc::OnRegisterSms(Event_Zq* event) {
    ViewInterface* view = View();
    // Success starts the view's countdown, and a failure shows the service text.
    if (event->argument == 0) {
        if (view) view->StartRegisterSmsCountdown();
    } else {
        AskView(event->text, 0, 1);
    }
}

void LoginProc::OnResetSms(Event_Zq* event) {
    // A successful reset SMS needs nothing here. A failure shows the text and stops the countdown,
    // passing back the stop_flag given to RequestResetSms.
    if (event->argument == 0) return;
    AskView(event->text, 0, 1);
    if (ViewInterface* view = View()) view->StopResetSmsCountdown(event->user_value);
}

void LoginProc::OnRegisterResult(Event_Zq* event) {
    // Success closes the window and signs in with the settings stored by Register.
    if (event->argument == 0) {
        if (ViewInterface* view = View()) view->CloseRegisterWindow();
        StartSignIn();
    } else {
        AskView(event->text, 0, 1);
    }
}

void LoginProc::OnResetResult(Event_Zq* event) {
    // Success closes the window and signs in with the settings stored by ResetPassword.
    if (event->argument == 0) {
        if (ViewInterface* view = View()) view->CloseResetWindow();
        StartSignIn();
    } else {
        AskView(event->text, 0, 1);
    }
}

void LoginProc::OnCouponResult(Event_Zq* event) { HandleCouponResult(*event); }

void LoginProc::OnNodeList(Event_Zq* event) {
    // Without a handler set, the node list is dropped.
    if (node_list_handler_) node_list_handler_(*event);
}

void LoginProc::OnBannersReady(Event_Zq*) {
    if (ViewInterface* view = View()) view->ShowBanners();
}

}  // namespace orvane
