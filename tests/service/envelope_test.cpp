/*
 * Checks how each outgoing service request is wrapped: the fixed set of tl- headers built from the
 * settings and the current session, and the MD5 signature over the non-empty header values. The
 * signature joins those values in name order and appends the service key. The tests also cover the
 * form-body and percent-encoding helpers, and the enciphered JSON ticket that carries a call's
 * parameters. The fixture installs the test deployment so the shared cipher holds the test service
 * key. It resets the settings and session singletons before and after each test, because the
 * header builder reads both and state would otherwise carry over between tests.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <ctime>
#include <string>

#include "core/md5.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "core/ticket_cipher.h"
#include "service/http_transfer.h"
#include "service/service_call.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

// All thirteen header names a request carries; the first test requires exactly these, each present
// once, even when a value is empty.
const char* const kHeaderNames[] = {
    "tl-auth-name", "tl-language",   "tl-oem",     "tl-oemflag",   "tl-origin",
    "tl-platform",  "tl-session-id", "tl-sign",    "tl-timestamp", "tl-uid",
    "tl-union-id",  "tl-username",   "tl-version",
};

class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallTestDeployment();
        // The expected signatures below are recomputed with kTestServiceKey, so the shared cipher
        // must hold that key before anything else runs.
        ASSERT_EQ(TicketCipher::Instance().key(), test::kTestServiceKey);
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        // The constant header values come from the settings object.
        Settings::Instance().LoadSettings(folder_.path());
        // tl-union-id is compared with the machine id, so an empty id would let that comparison
        // pass without proving anything.
        ASSERT_FALSE(Settings::Instance().machine_id().empty());
    }
    void TearDown() override {
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
    }

    test::TempFolder folder_;
};

TEST_F(EnvelopeTest, SignedOutHeadersSignOnlyTheValuesThatAreSet) {
    // The timestamp must fall between two clock readings taken around the build, which pins it to
    // whole seconds since the epoch without fixing a value.
    const long long before = std::time(nullptr);
    const HeaderSet headers = BuildHeaders();
    const long long after = std::time(nullptr);

    ASSERT_EQ(headers.size(), std::size(kHeaderNames));
    for (const char* name : kHeaderNames) EXPECT_EQ(headers.count(name), 1u) << name;
    EXPECT_EQ(headers.at("tl-auth-name"), "pellixNew");
    EXPECT_EQ(headers.at("tl-language"), "cn");
    EXPECT_EQ(headers.at("tl-oem"), "");
    EXPECT_EQ(headers.at("tl-oemflag"), "new_normal");
    EXPECT_EQ(headers.at("tl-origin"), "");
    EXPECT_EQ(headers.at("tl-platform"), "pc");
    EXPECT_EQ(headers.at("tl-session-id"), "");
    EXPECT_EQ(headers.at("tl-uid"), "");
    EXPECT_EQ(headers.at("tl-username"), "");
    EXPECT_EQ(headers.at("tl-version"), "80");
    const std::string machine = Settings::Instance().machine_id();
    EXPECT_EQ(headers.at("tl-union-id"), machine);
    const std::string stamp = headers.at("tl-timestamp");
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);

    // Empty values (tl-oem, tl-origin, tl-session-id, tl-uid, tl-username) are left out of the
    // signed text; the rest are joined as name=value with '&' in name order, and the key is
    // appended with no separator.
    const std::string signed_text =
        "tl-auth-name=pellixNew&tl-language=cn&tl-oemflag=new_normal"
        "&tl-platform=pc&tl-timestamp=" +
        stamp + "&tl-union-id=" + machine + "&tl-version=80" + test::kTestServiceKey;
    EXPECT_EQ(headers.at("tl-sign"), Md5Hex(signed_text));
}

TEST_F(EnvelopeTest, SignedInHeadersCarryAndSignTheSession) {
    SessionSnapshot session;
    session.signed_in = true;
    session.session_id = "sess-77";
    session.user_id = "1042";
    session.account_name = "13800001111";
    SessionValues::Instance().Replace(session);

    const HeaderSet headers = BuildHeaders();
    EXPECT_EQ(headers.at("tl-session-id"), "sess-77");
    EXPECT_EQ(headers.at("tl-uid"), "1042");
    EXPECT_EQ(headers.at("tl-username"), "13800001111");
    const std::string signed_text =
        "tl-auth-name=pellixNew&tl-language=cn&tl-oemflag=new_normal&tl-platform=pc"
        "&tl-session-id=sess-77&tl-timestamp=" +
        headers.at("tl-timestamp") +
        "&tl-uid=1042&tl-union-id=" + Settings::Instance().machine_id() +
        "&tl-username=13800001111&tl-version=80" + test::kTestServiceKey;
    EXPECT_EQ(headers.at("tl-sign"), Md5Hex(signed_text));

    // A sign-out takes the name and the session id out of later requests.
    SessionValues::Instance().SignOut();
    const HeaderSet after = BuildHeaders();
    EXPECT_EQ(after.at("tl-session-id"), "");
    EXPECT_EQ(after.at("tl-username"), "");
    EXPECT_EQ(after.at("tl-uid"), "1042");
}

TEST_F(EnvelopeTest, SignOfNothingButEmptyValuesIsTheKeyAlone) {
    // With every value empty nothing is joined, so the hash covers the key alone; the third call
    // shows that input order does not matter and the empty a is dropped, giving b=2&c=3 followed
    // by the key.
    EXPECT_EQ(Sign({}), Md5Hex(test::kTestServiceKey));
    EXPECT_EQ(Sign({{"a", ""}, {"b", ""}}), Md5Hex(test::kTestServiceKey));
    EXPECT_EQ(Sign({{"b", "2"}, {"a", ""}, {"c", "3"}}),
              Md5Hex(std::string("b=2&c=3") + test::kTestServiceKey));
}

TEST(FormBodyTest, JoinsFieldsInKeyOrderWithValuesAsTheyAre) {
    struct Case {
        HttpTransfer::Parameters parameters;
        std::string body;
    };
    // FormBody sorts fields by key and does no encoding: the ticket keeps its '+', '/' and '=',
    // and an empty value still yields 'b='.
    const Case cases[] = {
        {{}, ""},
        {{{"ticketV1", "ab+/c=="}}, "ticketV1=ab+/c=="},
        {{{"c", "3"}, {"a", "1"}, {"b", ""}}, "a=1&b=&c=3"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormBody(c.parameters), c.body);
}

TEST(FormEncodeTest, KeepsUnreservedCharactersOnly) {
    EXPECT_EQ(FormEncode("Az09-._~"), "Az09-._~");
    // Every byte outside letters, digits and -._~ becomes %XX in upper-case hex: a space becomes
    // %20 rather than '+', and each byte of a multi-byte UTF-8 character is encoded separately.
    EXPECT_EQ(FormEncode("a&b=c+d e/%"), "a%26b%3Dc%2Bd%20e%2F%25");
    EXPECT_EQ(FormEncode("\xE4\xB8\xAD"), "%E4%B8%AD");
}

TEST(EncodeBlanksTest, OnlyBlanksAreEncoded) {
    // Only spaces are replaced; an existing %41 is left as it is, so this is not a general URL
    // encoder.
    EXPECT_EQ(EncodeBlanks("http://h:1/api/game/get_game_list_v2 "),
              "http://h:1/api/game/get_game_list_v2%20");
    EXPECT_EQ(EncodeBlanks("http://h/a b?x=1 2&y=%41"), "http://h/a%20b?x=1%202&y=%41");
}

TEST_F(EnvelopeTest, TicketOfNoParametersIsAnEncipheredEmptyText) {
    // Even an empty parameter set yields a non-empty ticket, because enciphering empty text does
    // not produce empty output.
    const std::string ticket = BuildTicket({});
    EXPECT_FALSE(ticket.empty());
    EXPECT_EQ(TicketCipher::Instance().Decipher(ticket), "");
}

TEST_F(EnvelopeTest, TicketCarriesEveryParameterAsText) {
    // Non-ASCII and reserved characters travel as JSON string values inside the ticket, without
    // form encoding.
    const std::string ticket = BuildTicket({{"username", "王五"}, {"password", "p&=+"}});
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(TicketCipher::Instance().Decipher(ticket), document));
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(document.size(), 2u);
    EXPECT_EQ(document["username"].asString(), "王五");
    EXPECT_EQ(document["password"].asString(), "p&=+");
}

}  // namespace
}  // namespace orvane
