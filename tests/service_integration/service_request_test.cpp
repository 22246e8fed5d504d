/*
 * Integration tests of RunRequest and StartRequest against a loopback RecordingHttpServer: each
 * test points the service address (or a raw address) at the server, runs an HTTPEvent_Zq and then
 * pumps the recording view so that posted events reach the EventSink. Together they pin down the
 * retry rule: an answer that is not the enveloped JSON is retried up to the attempt count, while a
 * parsed answer, even a refusal, ends the attempts and is posted exactly once. Events appear in
 * sink_ only after view_.Pump, so every check of sink_ follows a pump.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "service/service_request.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

// The event number service answers come back on; sink_ is bound to it and to kVerifyPicture.
constexpr int kAnswerEvent = EventId::kUserInfo;

class ServiceRequestTest : public test::ServiceTest {
protected:
    // The second constructor argument is the attempt count, which the tests vary (3, and 0 to
    // check the lower bound); the request asks the account-info path with uid 5.
    std::unique_ptr<HTTPEvent_Zq> Request(int attempts) {
        auto event = std::make_unique<HTTPEvent_Zq>(kAnswerEvent, attempts);
        event->request_kind = HTTPEvent_Zq::kServiceRequest;
        event->purpose = "用户信息";
        event->path = "/api/account/get_info";
        event->parameters = {{"uid", "5"}};
        return event;
    }

    // As a member, sink_ is constructed after the ServiceTest constructor has cleared the
    // EventRegistry; its bindings would be wiped if the order were reversed.
    test::EventSink sink_{{kAnswerEvent, EventId::kVerifyPicture}};
};

// Answers "not JSON" until the given request number, then a real answer.
ScriptedAnswer AnswerFrom(std::atomic<int>& seen, int good_from) {
    // seen is shared by every call of the server handler, so with good_from 3 requests 1 and 2 get
    // the HTML page and request 3 the enveloped answer.
    if (++seen < good_from) return ScriptedAnswer::Text("<html>busy</html>");
    return test::ServiceAnswer(0, "done", "msg-ok", test::ParseJson(R"({"vip_time": 12})"));
}

TEST_F(ServiceRequestTest, AnAnswerIsPostedOnceAsTheEvent) {
    // With good_from 1 the first try succeeds; with 3 the last of the three attempts does, so the
    // request count equals good_from while exactly one event arrives.
    for (int good_from : {1, 3}) {
        std::atomic<int> seen{0};
        RecordingHttpServer server(
            [&](const RecordedRequest&) { return AnswerFrom(seen, good_from); });
        Settings::Instance().set_service_address(server.BaseAddress());
        // By the time RunRequest returns, every request has been made, but the event is only
        // posted, hence the Pump before sink_ is read.
        RunRequest(Request(3));
        EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(good_from));
        view_.Pump();
        ASSERT_EQ(sink_.received.size(), 1u);
        const auto& event = sink_.received[0];
        EXPECT_EQ(event.number, kAnswerEvent);
        EXPECT_TRUE(event.succeeded);
        // argument carries the inner answer's ret, text its msg and second_text its code.
        EXPECT_EQ(event.argument, 0);
        EXPECT_EQ(event.text, "msg-ok");
        EXPECT_EQ(event.second_text, "done");
        EXPECT_EQ(event.data["vip_time"].asInt(), 12);
        // Parameters travel enciphered in ticketV1; deciphering the first request shows uid
        // reached the server.
        EXPECT_EQ(test::ParseJson(test::TicketText(server.Requests()[0]))["uid"].asString(), "5");
        EXPECT_EQ(server.Requests()[0].target, "/api/account/get_info");
        // Cleared so the second round again expects exactly one event.
        sink_.received.clear();
    }
}

TEST_F(ServiceRequestTest, ThreeFailedAttemptsLeaveNoEvent) {
    std::atomic<int> seen{0};
    RecordingHttpServer server([&](const RecordedRequest&) { return AnswerFrom(seen, 4); });
    Settings::Instance().set_service_address(server.BaseAddress());
    RunRequest(Request(3));
    EXPECT_EQ(server.RequestCount(), 3u);
    // Before the pump the view holds one posted log line per failed attempt and no answer event.
    EXPECT_EQ(view_.Pending(), 3u);  // three log lines, no event
    view_.Pump();
    EXPECT_TRUE(sink_.received.empty());
}

TEST_F(ServiceRequestTest, ARequestIsTriedAtLeastOnce) {
    std::atomic<int> seen{0};
    RecordingHttpServer server([&](const RecordedRequest&) { return AnswerFrom(seen, 1); });
    Settings::Instance().set_service_address(server.BaseAddress());
    // Zero attempts still make one request.
    RunRequest(Request(0));
    view_.Pump();
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(sink_.received.size(), 1u);
}

TEST_F(ServiceRequestTest, ARefusalIsStillDelivered) {
    RecordingHttpServer server([](const RecordedRequest&) {
        return test::ServiceAnswer(1, "bad", "refused", Json::Value());
    });
    Settings::Instance().set_service_address(server.BaseAddress());
    RunRequest(Request(3));
    view_.Pump();
    // A ret of 1 is an answer, not a failure, so it is not retried.
    EXPECT_EQ(server.RequestCount(), 1u);
    ASSERT_EQ(sink_.received.size(), 1u);
    EXPECT_EQ(sink_.received[0].argument, 1);
    EXPECT_EQ(sink_.received[0].text, "refused");
}

TEST_F(ServiceRequestTest, RawGetsCarryTheBytes) {
    // The explicit length keeps every byte; carriage return, line feed and high bytes check that
    // the body reaches the event unchanged.
    const std::string body = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    RecordingHttpServer server([&](const RecordedRequest&) { return ScriptedAnswer::Text(body); });
    auto event = std::make_unique<HTTPEvent_Zq>(EventId::kVerifyPicture, 3);
    event->request_kind = HTTPEvent_Zq::kRawGet;
    event->address = server.BaseAddress() + "/api/account/verify";
    event->user_value = 1111;
    // The raw GET fills this buffer; the event's argument reports the bytes stored, 8 + 6 = 14
    // here.
    event->AllocateBuffer();
    RunRequest(std::move(event));

    view_.Pump();
    ASSERT_EQ(sink_.received.size(), 1u);
    EXPECT_EQ(sink_.received[0].argument, static_cast<int>(body.size()));
    EXPECT_EQ(sink_.received[0].bytes, body);
    EXPECT_EQ(sink_.received[0].user_value, 1111);
    EXPECT_EQ(server.Requests()[0].method, "GET");

    // Nothing received counts as a failure, three times over.
    server.SetHandler([](const RecordedRequest&) { return ScriptedAnswer::Text(""); });
    // No buffer and no user value this time; the empty body fails all three attempts, so requests
    // reach 1 + 3 = 4 and no second event appears.
    auto empty = std::make_unique<HTTPEvent_Zq>(EventId::kVerifyPicture, 3);
    empty->request_kind = HTTPEvent_Zq::kRawGet;
    empty->address = server.BaseAddress() + "/api/account/verify";
    RunRequest(std::move(empty));
    view_.Pump();
    EXPECT_EQ(sink_.received.size(), 1u);
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(ServiceRequestTest, StartedRequestsAnswerFromTheirOwnThread) {
    std::atomic<int> seen{0};
    RecordingHttpServer server([&](const RecordedRequest&) { return AnswerFrom(seen, 1); });
    Settings::Instance().set_service_address(server.BaseAddress());
    // StartRequest returns at once and the answer arrives from another thread; the loop pumps in
    // 100 ms waits for up to ten seconds until the event lands.
    ASSERT_TRUE(StartRequest(Request(3)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink_.received.empty() && std::chrono::steady_clock::now() < deadline) {
        view_.WaitAndPump(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(sink_.received.size(), 1u);
    EXPECT_EQ(sink_.received[0].text, "msg-ok");
}

}  // namespace
}  // namespace orvane
