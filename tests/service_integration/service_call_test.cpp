/*
 * Exercises the three forms of service call end to end against a recording HTTP server.
 * CallService sends an enciphered ticketV1 field and reads an enveloped answer. CallServiceSync
 * takes the service address from Settings and reports failures as text. CallServicePlain sends
 * clear form fields. Each test checks what reaches the server (target, body, tl- headers and their
 * signature) and how the answer fills an Event_Zq or why it is rejected. SignatureOf recomputes
 * the signature as the receiving side would, so header building and signing are checked against an
 * independent computation.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/md5.h"
#include "service/service_call.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

class ServiceCallTest : public test::ServiceTest {};

// The signature a service computes over the headers it received.
std::string SignatureOf(const RecordedRequest& request) {
    // std::map keeps the names sorted, giving the order the signature needs; tl-sign itself and
    // non-tl headers are left out, and because empty headers are never sent, the joined text
    // matches what the client signed.
    std::map<std::string, std::string> received;
    for (const auto& [name, value] : request.headers) {
        if (name.rfind("tl-", 0) == 0 && name != "tl-sign") received[name] = value;
    }
    std::string text;
    for (const auto& [name, value] : received) {
        if (!text.empty()) text += "&";
        text += name + "=" + value;
    }
    return Md5Hex(text + test::kTestServiceKey);
}

TEST_F(ServiceCallTest, AnAnswerFillsTheEvent) {
    SessionSnapshot session;
    session.session_id = "s-9";
    session.user_id = "31";
    session.account_name = "13900000000";
    SessionValues::Instance().Replace(session);

    Json::Value data(Json::objectValue);
    data["info"]["id"] = 31;
    RecordingHttpServer server([&](const RecordedRequest&) {
        return ScriptedAnswer::Text(
            test::Enveloped(test::InnerAnswer(0, "ok_code", "好的", data, 1712345678)));
    });
    Event_Zq event;
    ASSERT_TRUE(CallService(server.BaseAddress(), "/api/account/login",
                            {{"username", "13900000000"}, {"password", "pa+ss/=="}}, event));
    // ret goes to argument, the code to second_text, msg to text and the timestamp to answer_time.
    EXPECT_EQ(event.argument, 0);
    EXPECT_EQ(event.answer_time, 1712345678);
    EXPECT_EQ(event.second_text, "ok_code");
    EXPECT_EQ(event.text, "好的");
    EXPECT_EQ(event.data, data);

    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.target, "/api/account/login");
    // One form field, the ticket.
    EXPECT_EQ(request.body.rfind("ticketV1=", 0), 0u);
    // No '&' in the body means no other field was added.
    EXPECT_EQ(request.body.find('&'), std::string::npos);
    const Json::Value parameters = test::ParseJson(test::TicketText(request));
    EXPECT_EQ(parameters["username"].asString(), "13900000000");
    EXPECT_EQ(parameters["password"].asString(), "pa+ss/==");

    EXPECT_EQ(request.Header("tl-session-id"), "s-9");
    EXPECT_EQ(request.Header("tl-uid"), "31");
    EXPECT_EQ(request.Header("tl-username"), "13900000000");
    EXPECT_EQ(request.Header("tl-auth-name"), "pellixNew");
    // Empty header values are not sent at all, although the header builder lists them with empty
    // values.
    EXPECT_FALSE(request.Header("tl-origin").has_value());
    EXPECT_FALSE(request.Header("tl-oem").has_value());
    EXPECT_EQ(request.Header("tl-sign"), SignatureOf(request));
}

TEST_F(ServiceCallTest, NoParametersSendAnEncipheredEmptyText) {
    RecordingHttpServer server(
        [](const RecordedRequest&) { return test::ServiceAnswer(0, "", "", Json::Value()); });
    Event_Zq event;
    ASSERT_TRUE(CallService(server.BaseAddress(), "/api/system/init", {}, event));
    const RecordedRequest request = server.Requests()[0];
    const std::string ticket = request.RawField("ticketV1").value_or("");
    EXPECT_FALSE(ticket.empty());
    // A call without parameters still sends a ticket, and it deciphers to empty text.
    EXPECT_EQ(TicketCipher::Instance().Decipher(ticket), "");
}

TEST_F(ServiceCallTest, EveryKindOfAnswerIsJudged) {
    const std::string path = "/api/t/x";
    const std::string empty_line = "接口--" + path + "response 为空";
    const std::string parse_line = "接口--" + path + "解析出错\r\n";
    std::string deep;
    // Five thousand opening brackets, a nesting depth the inner parser is expected to reject.
    for (int i = 0; i < 5000; ++i) deep += "[";
    struct Case {
        std::string name;
        std::string answer;
        bool ok;
        std::string log;
        int argument;
    };
    // Outer failures (not JSON, a missing or empty response, a response that is not a string, an
    // outer array) log the empty-response line; once a response string exists, failures log the
    // parse line, and an inner body that is not an object also logs its size, e.g. "hello there"
    // as (11 bytes). A refusal with a non-zero ret still counts as a successful call, told apart
    // only by the event's argument.
    const Case cases[] = {
        {"not JSON", "<html>502</html>", false, empty_line, 0},
        {"no response", R"({"ret": 0})", false, empty_line, 0},
        {"empty response", R"({"response": ""})", false, empty_line, 0},
        {"response not text", R"({"response": {"ret": 0}})", false, empty_line, 0},
        {"outer array", R"([{"response": "x"}])", false, empty_line, 0},
        {"shorter than the cipher's tail", R"({"response": "QUJDREVG"})", false, parse_line, 0},
        {"inner not JSON", test::Enveloped("hello there"), false, parse_line + "(11 bytes)", 0},
        {"inner nested too deep", test::Enveloped(deep), false, parse_line + "(5000 bytes)", 0},
        {"inner an array", test::Enveloped("[1,2]"), false, parse_line + "(5 bytes)", 0},
        {"ret as text", test::Enveloped(R"({"ret": "0", "msg": "m"})"), false,
         parse_line, 0},
        {"ret out of range", test::Enveloped(R"({"ret": 18446744073709551615, "msg": "m"})"), false,
         parse_line, 0},
        {"msg an object", test::Enveloped(R"({"ret": 0, "msg": {"a": 1}})"), false, parse_line, 0},
        {"timestamp too large", test::Enveloped(R"({"ret": 0, "timestamp": 1712345678000})"), false,
         parse_line, 0},
        {"refused", test::Enveloped(test::InnerAnswer(-3, "-10001", "elsewhere", 5)), true, "", -3},
        {"ret_data of any type", test::Enveloped(R"({"ret": 0, "ret_data": "text"})"), true, "", 0},
    };
    for (const Case& c : cases) {
        RecordingHttpServer server(
            [&](const RecordedRequest&) { return ScriptedAnswer::Text(c.answer); });
        // The preset argument 77 and text "before" reveal whether a failed answer touched the
        // event.
        Event_Zq event(0, 77);
        event.text = "before";
        EXPECT_EQ(CallService(server.BaseAddress(), path, {}, event), c.ok) << c.name;
        const std::string log = Log();
        if (c.ok) {
            EXPECT_EQ(event.argument, c.argument) << c.name;
            // A successful call logs nothing, not even for a refusal.
            EXPECT_EQ(log, "") << c.name;
        } else {
            // A failed answer leaves the event as it was.
            EXPECT_EQ(event.argument, 77) << c.name;
            EXPECT_EQ(event.text, "before") << c.name;
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
            // The answer itself is never written down.
            EXPECT_EQ(log.find("hello there"), std::string::npos) << c.name;
            EXPECT_EQ(log.find("\"msg\""), std::string::npos) << c.name;
        }
        // Empties the log file so the next case's checks see only that case's lines.
        folder_.Write("client.log", "");
    }
}

TEST_F(ServiceCallTest, SyncCallsSayWhyTheyFailed) {
    RecordingHttpServer server(nullptr);
    // Swaps the server's answer between calls while keeping the same address.
    auto answer_with = [&](std::string answer) {
        server.SetHandler(
            [answer](const RecordedRequest&) { return ScriptedAnswer::Text(answer); });
    };
    // CallServiceSync takes no address argument; it uses the one stored in Settings.
    Settings::Instance().set_service_address(server.BaseAddress());
    const std::string path = "/api/client/jump_url";
    Json::Value data;
    std::string error;

    answer_with(test::Enveloped(test::InnerAnswer(0, "", "", test::ParseJson(R"({"url": "u"})"))));
    ASSERT_TRUE(CallServiceSync(path, {{"action", "reg"}}, data, error));
    EXPECT_EQ(data["url"].asString(), "u");

    answer_with(test::Enveloped(test::InnerAnswer(1, "x", "不可以", Json::Value())));
    EXPECT_FALSE(CallServiceSync(path, {}, data, error));
    // A refusal's error text names the path and quotes the service's msg.
    EXPECT_EQ(error, "接口--/api/client/jump_url请求URL失败 ！  msg:不可以");

    Settings::Instance().set_service_address("http://127.0.0.1:" +
                                             std::to_string(test::DeadPort()));
    EXPECT_FALSE(CallServiceSync(path, {}, data, error));
    // An unreachable service gives a transfer error that names the path, since there is no answer
    // to quote.
    EXPECT_EQ(error, "HTTP  请求失败！/api/client/jump_url");
}

TEST_F(ServiceCallTest, PlainCallsSendClearFieldsAndReadAClearResponse) {
    RecordingHttpServer server([](const RecordedRequest&) {
        // The response field holds the inner JSON as clear text, not enciphered.
        return ScriptedAnswer::Text(R"({"response": "{\"ret\": 0, \"msg\": \"cleared\"}"})");
    });
    Event_Zq event;
    ASSERT_TRUE(CallServicePlain(
        server.BaseAddress(), "/api/account/clear_session",
        {{"username", "a&b=c+d@x.org"}, {"session_id", ""}, {"token", "t/k"}}, event));
    EXPECT_EQ(event.text, "cleared");
    const RecordedRequest request = server.Requests()[0];
    // Plain calls sort fields by key, percent-encode each value and keep empty fields, unlike the
    // ticket body, which is sent unencoded.
    EXPECT_EQ(request.body, "session_id=&token=t%2Fk&username=a%26b%3Dc%2Bd%40x.org");
    EXPECT_FALSE(request.RawField("ticketV1").has_value());
    // Plain calls still carry signed tl- headers.
    EXPECT_EQ(request.Header("tl-sign"), SignatureOf(request));
}

}  // namespace
}  // namespace orvane
