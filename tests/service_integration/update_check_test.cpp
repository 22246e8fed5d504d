/*
 * Tests of CheckForUpdate and UpdatePageAddress against a loopback server whose answer each test
 * sets through AnswerWith. CheckForUpdate returns whether a usable answer came back and writes
 * go_on; depending on the answer's code and force_update it may store the answer's data as the
 * update description, set the web domain, post startup-status events, ask through the view's
 * ShowMessage and call StartUpdater. The view replays queued user replies to the question, and
 * Statuses pumps before collecting the posted statuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/update_check.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

// The base SetUp resets the settings, so the service address must be set after it or it would be
// wiped.
class UpdateCheckTest : public test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Settings::Instance().set_service_address(server_.BaseAddress());
    }

    // code and data are copied into the handler because it runs after this call has returned.
    void AnswerWith(const std::string& code, const Json::Value& data) {
        server_.SetHandler([code, data](const RecordedRequest&) {
            return test::ServiceAnswer(0, code, "", data);
        });
    }

    // Pumps first, since status events are only posted, then gathers each event's argument.
    std::vector<int> Statuses() {
        view_.Pump();
        std::vector<int> statuses;
        for (const auto& event : sink_.received) statuses.push_back(event.argument);
        return statuses;
    }

    RecordingHttpServer server_{nullptr};
    test::EventSink sink_{{EventId::kStartupStatus}};
};

TEST_F(UpdateCheckTest, TheRequestNamesThisClient) {
    AnswerWith("no_operation", Json::Value());
    bool go_on = false;
    ASSERT_TRUE(CheckForUpdate(go_on));
    ASSERT_EQ(server_.RequestCount(), 1u);
    const RecordedRequest request = server_.Requests()[0];
    EXPECT_EQ(request.target, "/api/client/check_update_v1");
    // The whole parameter object is compared, so any added or missing field fails the test.
    const Json::Value parameters = test::ParseJson(test::TicketText(request));
    EXPECT_EQ(parameters, test::ParseJson(R"({"type": "open", "version": "12", "platform": "pc",
        "oem": "", "sn": "sarnth_vpn", "info": "pellix", "oem_type": "new_normal"})"));
}

TEST_F(UpdateCheckTest, EachAnswerCodeDecides) {
    struct Case {
        std::string name;
        std::string code;
        std::string force_update_json;  // member value as JSON, empty: absent
        std::vector<int> answers;       // the user's replies to the question
        bool go_on;
        std::vector<int> statuses;
        bool asked;
        bool updater;
        bool stored;
    };
    // no_operation posts status 8 and goes on; code 1 with force_update "false" (string or
    // boolean) asks, reply 0 starts the updater and stops, reply 2 goes on, no reply stops without
    // updating; "true" starts the updater unasked; "yes" or no flag acts like no_operation and
    // stores nothing; code 2 posts status 10, stores and goes on; an unknown code stops and does
    // nothing else.
    const Case cases[] = {
        {"no update", "no_operation", "", {}, true, {8}, false, false, false},
        {"optional, declined", "1", "\"false\"", {2}, true, {}, true, false, true},
        {"optional, accepted", "1", "\"false\"", {0}, false, {}, true, true, true},
        {"optional, box closed", "1", "\"false\"", {}, false, {}, true, false, true},
        {"optional as a boolean", "1", "false", {2}, true, {}, true, false, true},
        {"forced", "1", "\"true\"", {}, false, {}, false, true, true},
        {"odd flag: no update", "1", "\"yes\"", {}, true, {8}, false, false, false},
        {"no flag: no update", "1", "", {}, true, {8}, false, false, false},
        {"emergency", "2", "", {}, true, {10}, false, false, true},
        {"unknown", "7", "\"true\"", {}, false, {}, false, false, false},
    };
    for (const Case& c : cases) {
        // Reset each round so that the stored description and web domain checked below come from
        // this round alone.
        Settings::Instance().set_update_description("");
        Settings::Instance().set_web_domain("");
        view_.ClearCalls();
        sink_.received.clear();
        Json::Value data(Json::objectValue);
        data["web_domain"] = "http://www.example.test";
        data["url"] = "http://www.example.test/update";
        data["download_path"] = "http://dl.example.test/pkg.zip";
        if (!c.force_update_json.empty())
            data["force_update"] = test::ParseJson(c.force_update_json);
        AnswerWith(c.code, data);
        view_.QueueAnswers(c.answers);

        // Starting from the opposite of the expected value proves CheckForUpdate wrote go_on.
        bool go_on = !c.go_on;
        ASSERT_TRUE(CheckForUpdate(go_on)) << c.name;
        EXPECT_EQ(go_on, c.go_on) << c.name;
        EXPECT_EQ(Statuses(), c.statuses) << c.name;
        // The web domain is taken from the answer in every case, the unknown code included.
        EXPECT_EQ(Settings::Instance().web_domain(), "http://www.example.test") << c.name;
        const std::string description = Settings::Instance().update_description();
        EXPECT_EQ(!description.empty(), c.stored) << c.name;
        if (c.stored) {
            // The stored description is the whole ret_data object.
            EXPECT_EQ(test::ParseJson(description), data) << c.name;
        }
        EXPECT_EQ(view_.CallsOf("ShowMessage").size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            EXPECT_EQ(view_.CallsOf("ShowMessage")[0], "ShowMessage(当前有新版本，是否更新？,1,0)");
        }
        const auto updater = view_.CallsOf("StartUpdater");
        ASSERT_EQ(updater.size(), c.updater ? 1u : 0u) << c.name;
        if (c.updater) {
            // The updater is given exactly the stored description.
            EXPECT_EQ(updater[0], "StartUpdater(" + description + ")") << c.name;
        }
    }
}

TEST_F(UpdateCheckTest, NoAnswerIsAFailedCheck) {
    // With no server listening the check fails and go_on is false.
    Settings::Instance().set_service_address("http://127.0.0.1:" +
                                             std::to_string(test::DeadPort()));
    bool go_on = true;
    EXPECT_FALSE(CheckForUpdate(go_on));
    EXPECT_FALSE(go_on);

    Settings::Instance().set_service_address(server_.BaseAddress());
    // A web_domain of the wrong type also makes the check fail, and no status event is posted.
    server_.SetHandler([](const RecordedRequest&) {
        return test::ServiceAnswer(0, "no_operation", "",
                                   test::ParseJson(R"({"web_domain": [1]})"));
    });
    go_on = true;
    EXPECT_FALSE(CheckForUpdate(go_on));
    EXPECT_FALSE(go_on);
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(UpdateCheckTest, TheUpdatePageIsAWebAddressOfTheDescription) {
    struct Case {
        const char* description;
        const char* address;
    };
    // Only http and https addresses, in any letter case, come back; other schemes, non-string
    // urls, a non-object description and an empty one all give "".
    const Case cases[] = {
        {R"({"url": "https://www.example.test/new"})", "https://www.example.test/new"},
        {R"({"url": "HTTP://www.example.test/new"})", "HTTP://www.example.test/new"},
        {R"({"url": "file:///etc/passwd"})", ""},
        {R"({"url": "--help"})", ""},
        {R"({"url": 5})", ""},
        {R"({"url": {"a": 1}})", ""},
        {R"([1])", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Settings::Instance().set_update_description(c.description);
        EXPECT_EQ(UpdatePageAddress(), c.address) << c.description;
    }
}

}  // namespace
}  // namespace orvane
