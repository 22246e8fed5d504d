// Shared set-up of the loopback service tests: test keys, fresh settings and
// session values, a recording view whose log lines land in a private folder,
// and helpers that play the operator's side of the envelope.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "core/ticket_cipher.h"
#include "support/recording_http_server.h"
#include "support/recording_view.h"
#include "support/test_deployment.h"

namespace orvane::test {

// The answer of the service: {"response": enciphered inner JSON}.
inline std::string Enveloped(const std::string& inner) {
    Json::Value outer(Json::objectValue);
    outer["response"] = TicketCipher::Instance().Encipher(inner);
    return Json::FastWriter().write(outer);
}

inline std::string InnerAnswer(int ret, const std::string& code, const std::string& msg,
                               const Json::Value& data, int timestamp = 1700000000) {
    Json::Value inner(Json::objectValue);
    inner["ret"] = ret;
    inner["timestamp"] = timestamp;
    inner["code"] = code;
    inner["msg"] = msg;
    inner["ret_data"] = data;
    return Json::FastWriter().write(inner);
}

inline ScriptedAnswer ServiceAnswer(int ret, const std::string& code, const std::string& msg,
                                    const Json::Value& data) {
    return ScriptedAnswer::Text(Enveloped(InnerAnswer(ret, code, msg, data)));
}

inline Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The request's parameters: "ticketV1" read from the raw body (it carries
// "+" and "/" as they are) and deciphered.
inline std::string TicketText(const RecordedRequest& request) {
    return TicketCipher::Instance().Decipher(request.RawField("ticketV1").value_or(""));
}

// Receives the events a test waits for.
class EventSink : public EventReceiver {
public:
    explicit EventSink(std::vector<int> numbers) : EventReceiver(kMainProcOwner) {
        for (int number : numbers) Bind(number, &EventSink::On);
    }
    void On(Event_Zq* event) {
        Received copy;
        copy.number = event->number;
        copy.argument = event->argument;
        copy.answer_time = event->answer_time;
        copy.text = event->text;
        copy.second_text = event->second_text;
        copy.succeeded = event->succeeded;
        copy.data = event->data;
        copy.user_value = event->user_value;
        if (event->buffer != nullptr && event->argument > 0) {
            copy.bytes.assign(event->buffer, event->buffer + event->argument);
        }
        received.push_back(copy);
    }

    struct Received {
        int number = 0;
        int argument = 0;
        int answer_time = 0;
        int user_value = 0;
        std::string text;
        std::string second_text;
        bool succeeded = false;
        Json::Value data;
        std::string bytes;
    };
    std::vector<Received> received;
};

class ServiceTest : public ::testing::Test {
protected:
    // Before the members of a derived fixture register their handlers.
    ServiceTest() { EventRegistry::Instance().Clear(); }

    void SetUp() override {
        InstallTestDeployment();
        ASSERT_EQ(TicketCipher::Instance().key(), kTestServiceKey);
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        Settings::Instance().LoadSettings(folder_.path());
        SetLogFolder(folder_.path());
    }
    void TearDown() override {
        view_.Pump();
        SetLogFolder("");
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
    }

    // Everything logged so far (runs the posted log records first).
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }

    RecordingView view_;
    TempFolder folder_;
};

// A port on loopback where nobody listens.
int DeadPort();

}  // namespace orvane::test
