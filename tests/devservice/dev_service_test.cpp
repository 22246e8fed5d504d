// The stand-in run in-process on free loopback ports, spoken to the way the
// client speaks: libcurl, raw form bodies, signed headers.
#include "devservice/dev_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "devservice/json_text.h"
#include "service_client.h"

namespace orvane::devservice::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Reads hex digits two at a time; a trailing odd digit is dropped, and std::stoi throws on a pair
// that is not hex.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Compares the first eight bytes with the PNG signature; a shorter body fails.
bool IsPng(const std::string& body) { return body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

class DevServiceTest : public ServiceFixture {};

// The address page carries a hex payload between two six-character markers. Read back as bytes,
// the payload is a ticket made with the domain key that deciphers to the service's base URL.
TEST_F(DevServiceTest, BootstrapAnswersTheServiceAddressEncipheredWithTheDomainKey) {
    const HttpResult page = Transfer(Url("/api/address?time=" + std::to_string(Now())), nullptr);
    ASSERT_EQ(page.code, CURLE_OK);
    // The two markers are searched for separately, so a page that lacks either one fails the
    // asserts below.
    const std::size_t start = page.body.find("5B2D3E");
    const std::size_t end = page.body.find("3C2D5D");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // start + 6 skips the opening marker, and the length stops just before the closing one.
    const std::string payload = page.body.substr(start + 6, end - start - 6);
    // FromHex turns the payload back into ticket text before deciphering.
    EXPECT_EQ(TicketCipher(kDomainKey).Decipher(FromHex(payload)), service_->base_url());
    EXPECT_EQ(service_->bootstrap_address(), service_->base_url() + "/api/address");

    // Without the client's clock it is not our client.
    EXPECT_EQ(Transfer(Url("/api/address"), nullptr).status, 400);
}

// Each bootstrap mode breaks exactly one property of the page: an odd payload length, a missing
// closing marker, or both markers missing.
TEST_F(DevServiceTest, BootstrapScenariosBreakThePayloadAsNamed) {
    struct Case {
        const char* mode;
        bool start_marker;
        bool end_marker;
        bool odd;
    };
    const Case cases[] = {
        {"odd_length", true, true, true},
        {"no_end_marker", true, false, false},
        {"no_markers", false, false, false},
    };
    for (const Case& c : cases) {
        Json::Value patch;
        patch["bootstrap"] = c.mode;
        SetScenario(patch);
        // Any time value satisfies the service; leaving it out altogether gives status 400, as the
        // previous test shows.
        const std::string body = Transfer(Url("/api/address?time=1"), nullptr).body;
        const std::size_t start = body.find("5B2D3E");
        const std::size_t end = body.find("3C2D5D");
        EXPECT_EQ(start != std::string::npos, c.start_marker) << c.mode;
        EXPECT_EQ(end != std::string::npos, c.end_marker) << c.mode;
        // Only the odd_length case gets here; it has both markers, so end - start is meaningful.
        if (c.odd) {
            EXPECT_EQ((end - start - 6) % 2, 1u) << c.mode;
        }
    }
}

TEST_F(DevServiceTest, SystemInitCarriesTheWholeConfiguration) {
    const ServiceAnswer answer = Call("/api/system/init", {});
    ASSERT_TRUE(answer.opened) << answer.http.body;
    ASSERT_EQ(answer.ret(), 0) << answer.msg();
    const Json::Value& data = answer.data();
    EXPECT_EQ(data["radius_prefix"].asString(), "ov_");
    EXPECT_EQ(data["tcp_conf_new"]["host"].asString(), "127.0.0.1");
    EXPECT_EQ(data["tcp_conf_new"]["port"].asInt(), service_->push_port());
    EXPECT_EQ(data["tcp_conf_new"]["expire_time"].asInt(), 30);
    EXPECT_EQ(data["client_ip"].asString(), "127.0.0.1");
    for (const char* cap : {"tcpcap", "udpcap", "timecap", "usercap"}) {
        EXPECT_TRUE(data["line_conf"][cap].isString()) << cap;
    }
    ASSERT_TRUE(data["area_line"].isArray());
    ASSERT_GE(data["area_line"].size(), 2u);
    for (const Json::Value& zone : data["area_line"]) {
        // rfind with position 0 tests whether the text starts with the prefix.
        EXPECT_EQ(zone["ip"].asString().rfind("127.", 0), 0u);
        EXPECT_FALSE(zone["area"].asString().empty());
    }
    // Every address it names is served here.
    for (const char* page : {"bind_bottom", "register_agreement"}) {
        const HttpResult served = Transfer(data[page].asString(), nullptr);
        EXPECT_EQ(served.status, 200) << page;
        EXPECT_NE(served.body.find("<html>"), std::string::npos) << page;
    }
    ASSERT_TRUE(data["ov_game_banner"].isArray());
    ASSERT_FALSE(data["ov_game_banner"].empty());
    for (const Json::Value& banner : data["ov_game_banner"]) {
        EXPECT_TRUE(IsPng(Transfer(banner["img_path"].asString(), nullptr).body));
        EXPECT_EQ(Transfer(banner["url"].asString(), nullptr).status, 200);
    }
    const std::string package = data["ov_game_package_url"].asString();
    // The package address is a prefix that the caller completes with its own query text.
    EXPECT_EQ(Transfer(package + "abc&promote_origin=agent_&agent=", nullptr).status, 200);
}

// Call takes the identity, the stamp and the signing key. Stamps 250 behind Now() pass, 3600
// behind or ahead expire, and a wrong key gives sign_error. msg is never empty, success included.
TEST_F(DevServiceTest, SignatureAndTimestampAreChecked) {
    struct Case {
        const char* name;
        std::int64_t stamp_offset;
        const char* key;
        const char* code;
    };
    const Case cases[] = {
        {"good", 0, kServiceKey, "success"},
        {"slightly behind", -250, kServiceKey, "success"},
        {"wrong key", 0, "another key entirely, 32 chars!!", "sign_error"},
        {"stale", -3600, kServiceKey, "timestamp_expired"},
        {"from the future", 3600, kServiceKey, "timestamp_expired"},
    };
    for (const Case& c : cases) {
        const ServiceAnswer answer =
            Call("/api/statistics/open", {}, Identity(), Now() + c.stamp_offset, c.key);
        ASSERT_TRUE(answer.opened) << c.name;
        EXPECT_EQ(answer.code(), c.code) << c.name;
        // ret is 0 exactly when the code is "success".
        EXPECT_EQ(answer.ret() == 0, std::string(c.code) == "success") << c.name;
        EXPECT_FALSE(answer.msg().empty()) << c.name;
    }

    // No headers at all.
    const std::string body = "ticketV1=" + cipher_.Encipher("");
    // With no headers the answer is still wrapped: outer JSON whose "response" member must be
    // deciphered to reach code and ret.
    const HttpResult bare = Transfer(Url("/api/statistics/open"), &body);
    Json::Value outer, inner;
    ASSERT_TRUE(ParseJsonText(bare.body, outer));
    ASSERT_TRUE(ParseJsonText(cipher_.Decipher(outer["response"].asString()), inner));
    EXPECT_EQ(inner["code"].asString(), "sign_missing");
    EXPECT_NE(inner["ret"].asInt(), 0);

    // The log says why.
    const Json::Value log = Requests("/api/statistics/open");
    // Six entries: the five cases in order plus the bare request. The entry for the ticket from
    // the future is not checked.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2]["sign"].asString(), "bad_signature");
    EXPECT_EQ(log[3]["sign"].asString(), "stale");
    EXPECT_EQ(log[5]["sign"].asString(), "missing");
}

// The body is raw form text, so "+" and "/" reach the service unescaped. It must take the ticket
// from the raw bytes rather than from a URL-decoded form.
TEST_F(DevServiceTest, TicketIsReadFromTheRawBody) {
    // A ticket with "+" and "/" in it, sent unencoded as the client does.
    std::string ticket;
    // Each try has a fresh salt and a different pad value, so the tickets differ. 500 tries are
    // allowed to find one that has both characters.
    for (int i = 0; i < 500; ++i) {
        ticket = cipher_.Encipher(ParamsText(
            {{"username", "13800000001"}, {"password", "test1234"}, {"pad", std::to_string(i)}}));
        if (ticket.find('+') != std::string::npos && ticket.find('/') != std::string::npos) break;
    }
    ASSERT_NE(ticket.find('+'), std::string::npos);
    ASSERT_NE(ticket.find('/'), std::string::npos);
    const ServiceAnswer answer = CallRaw("/api/account/login", "ticketV1=" + ticket, Identity());
    ASSERT_TRUE(answer.opened);
    EXPECT_EQ(answer.ret(), 0) << answer.msg();

    // A body without ticketV1 gives ticket_missing. A Base64 text that the cipher does not accept
    // gives ticket_error with a nonzero ret.
    const ServiceAnswer missing = CallRaw("/api/account/login", "other=1", Identity());
    EXPECT_EQ(missing.code(), "ticket_missing");
    const ServiceAnswer garbage =
        CallRaw("/api/account/login", "ticketV1=bm90IGEgdGlja2V0IGF0IGFsbCwgc29ycnkh", Identity());
    EXPECT_EQ(garbage.code(), "ticket_error");
    EXPECT_NE(garbage.ret(), 0);
}

TEST_F(DevServiceTest, GameListPathKeepsItsTrailingBlank) {
    // The trailing blank is sent percent-encoded and is part of the service's route.
    const ServiceAnswer answer = Call("/api/game/get_game_list_v2%20", {});
    ASSERT_TRUE(answer.opened);
    ASSERT_EQ(answer.ret(), 0);
    const Json::Value& games = answer.data();
    ASSERT_GE(games.size(), 8u);
    const std::string logo = games[0]["new_logo"].asString();
    EXPECT_EQ(logo.rfind(service_->base_url() + "/pic/", 0), 0u) << logo;
    EXPECT_TRUE(IsPng(Transfer(logo, nullptr).body));
    for (const Json::Value& game : games) {
        for (const Json::Value& area : game["server"]) {
            for (const char* member :
                 {"id", "name", "sort", "recommend", "is_free", "free_end_time", "game_img"}) {
                EXPECT_TRUE(area.isMember(member)) << member;
            }
        }
    }

    // The path without its blank is not the service's path.
    const ServiceAnswer bare = Call("/api/game/get_game_list_v2", {});
    // The route without the blank is unknown; the 404 comes back as ret inside the envelope, not
    // as an HTTP failure.
    EXPECT_EQ(bare.ret(), 404);

    // The log is looked up by the decoded path, blank included, while target keeps the path as it
    // was sent.
    const Json::Value log = Requests("/api/game/get_game_list_v2 ");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"].asString(), "/api/game/get_game_list_v2%20");
}

// The fixtures hold one member whose time has not run out and one whose time has.
TEST_F(DevServiceTest, LoginAnswersUsersFromTheFixtures) {
    const ServiceAnswer good =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    ASSERT_EQ(good.ret(), 0) << good.msg();
    const Json::Value& info = good.data()["info"];
    EXPECT_EQ(info["id"].asString(), "10001");
    EXPECT_EQ(info["username"].asString(), "13800000001");
    EXPECT_EQ(info["last_time_type"].asString(), "天");
    EXPECT_EQ(info["pay_flag"].asString(), "true");
    // A vip_time later than the answer's timestamp marks a live membership; the expired user's
    // vip_time is at or before it.
    EXPECT_GT(info["vip_time"].asInt64(), good.inner["timestamp"].asInt64());
    EXPECT_EQ(good.data()["session_id"].asString().size(), 32u);

    const ServiceAnswer expired =
        Call("/api/account/login", {{"username", "13800000002"}, {"password", "test5678"}});
    ASSERT_EQ(expired.ret(), 0);
    EXPECT_EQ(expired.data()["info"]["last_time"].asString(), "已过期");
    EXPECT_LE(expired.data()["info"]["vip_time"].asInt64(), expired.inner["timestamp"].asInt64());

    const ServiceAnswer wrong =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test12345"}});
    EXPECT_NE(wrong.ret(), 0);
    EXPECT_EQ(wrong.msg(), "账号或密码错误");

    Json::Value patch;
    // login_refuse names an account that is then refused with account_disabled although its
    // password is right.
    patch["login_refuse"] = "13800000001";
    SetScenario(patch);
    const ServiceAnswer refused =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    EXPECT_NE(refused.ret(), 0);
    EXPECT_EQ(refused.code(), "account_disabled");

    // Passwords never reach the request log.
    const Json::Value log = Requests("/api/account/login");
    // Four logins were made; every logged password is masked as "***".
    ASSERT_EQ(log.size(), 4u);
    for (const Json::Value& entry : log) {
        EXPECT_EQ(entry["params"]["password"].asString(), "***");
    }
}

// With signed_elsewhere, logging in answers code "-10001" and a list of the other terminals, each
// with fd, uid and token. A reject_terminal call carrying those values signs that terminal off,
// and the same login then succeeds.
TEST_F(DevServiceTest, SignedInElsewhereThenTheOtherTerminalIsSignedOff) {
    Json::Value patch;
    patch["signed_elsewhere"] = "13800000001";
    SetScenario(patch);

    const ServiceAnswer refused =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    ASSERT_NE(refused.ret(), 0);
    EXPECT_EQ(refused.code(), "-10001");
    ASSERT_TRUE(refused.data().isArray());
    ASSERT_EQ(refused.data().size(), 1u);
    const Json::Value other = refused.data()[0];
    EXPECT_EQ(other["uid"].asString(), "10001");

    // A sign-off with the wrong token fails, and says so in "msg" as JSON.
    const ServiceAnswer bad =
        Call("/api/account/reject_terminal",
             {{"fd", other["fd"].asString()}, {"uid", "10001"}, {"token", "nope"}});
    // reject_terminal puts its verdict as JSON text inside msg, which has to be parsed again.
    Json::Value verdict;
    ASSERT_TRUE(ParseJsonText(bad.msg(), verdict)) << bad.msg();
    EXPECT_NE(verdict["ret"].asInt(), 0);

    const ServiceAnswer kicked =
        Call("/api/account/reject_terminal", {{"fd", other["fd"].asString()},
                                              {"uid", other["uid"].asString()},
                                              {"token", other["token"].asString()}});
    ASSERT_TRUE(ParseJsonText(kicked.msg(), verdict)) << kicked.msg();
    EXPECT_EQ(verdict["ret"].asInt(), 0);
    EXPECT_EQ(verdict["code"].asString(), "reject_success");

    const ServiceAnswer again =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    EXPECT_EQ(again.ret(), 0) << again.msg();
}

TEST_F(DevServiceTest, SignedInElsewhereCanComeWithAnEmptyList) {
    Json::Value patch;
    patch["signed_elsewhere"] = "13800000001";
    // signed_elsewhere_empty keeps the "-10001" refusal but sends an empty list, leaving nothing
    // to sign off with.
    patch["signed_elsewhere_empty"] = true;
    SetScenario(patch);
    const ServiceAnswer refused =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    EXPECT_EQ(refused.code(), "-10001");
    EXPECT_TRUE(refused.data().isArray());
    EXPECT_TRUE(refused.data().empty());
    // The sign-off with empty values does not succeed.
    const ServiceAnswer kicked =
        Call("/api/account/reject_terminal", {{"fd", ""}, {"uid", ""}, {"token", ""}});
    EXPECT_NE(kicked.ret(), 0);

    patch = Json::Value();
    // reject_result "garbage" makes the verdict in msg something that does not parse as JSON.
    patch["reject_result"] = "garbage";
    SetScenario(patch);
    const ServiceAnswer garbage =
        Call("/api/account/reject_terminal", {{"fd", "1"}, {"uid", "10001"}, {"token", "x"}});
    Json::Value verdict;
    EXPECT_FALSE(ParseJsonText(garbage.msg(), verdict));
}

TEST_F(DevServiceTest, SessionEndpointsNeedTheSignedInHeaders) {
    // Without a signed-in identity, session endpoints answer not_login.
    EXPECT_EQ(Call("/api/account/get_info", {}).code(), "not_login");
    EXPECT_EQ(Call("/api/statistics/lively", {}).code(), "not_login");

    const Identity who = SignIn("13800000001", "test1234");
    const ServiceAnswer info = Call("/api/account/get_info", {}, who);
    ASSERT_EQ(info.ret(), 0) << info.msg();
    EXPECT_GT(info.data()["vip_time"].asInt64(), 0);
    EXPECT_TRUE(info.data()["s_vip_time"].isIntegral());
    EXPECT_EQ(info.data()["ret_data"]["last_time_type"].asString(), "天");
    EXPECT_TRUE(info.data()["ret_data"]["vip_percent"].isInt());
    EXPECT_EQ(Call("/api/statistics/lively", {}, who).ret(), 0);

    // A session id of the right length that the service never issued is still not_login.
    Identity forged = who;
    forged.session_id = std::string(32, 'a');
    EXPECT_EQ(Call("/api/account/get_info", {}, forged).code(), "not_login");
}

TEST_F(DevServiceTest, ClearSessionIsAPlainPostWithAClearAnswer) {
    // clear_session is sent as a plain form with signed headers, not as a ticket. Its "response"
    // member is parsed directly, without deciphering.
    const Identity who = SignIn("13800000001", "test1234");
    // The client clears its session id first, so it signs out by machine.
    Identity after = who;
    after.session_id.clear();
    after.username.clear();
    auto headers = ClientHeaders(after, Now());
    // The signature is computed over the headers already in the map, so tl-sign is added after all
    // the others.
    headers["tl-sign"] = Signature(headers, kServiceKey);
    const std::string body = "session_id=&token=&username=13800000001";
    const HttpResult result =
        Transfer(Url("/api/account/clear_session"), &body, HeaderLines(headers));
    Json::Value outer, inner;
    ASSERT_TRUE(ParseJsonText(result.body, outer));
    ASSERT_TRUE(ParseJsonText(outer["response"].asString(), inner)) << result.body;
    EXPECT_EQ(inner["ret"].asInt(), 0) << inner["msg"].asString();
    // The signed-in identity is gone, so the sign-out went by machine and username.
    EXPECT_EQ(Call("/api/account/get_info", {}, who).code(), "not_login");

    const Json::Value log = Requests("/api/account/clear_session");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["params"]["username"].asString(), "13800000001");
}

// The scenario's update_code becomes the answer's code, and update_force is passed back as text,
// even the value "perhaps". A call without the parameters gives param_error.
TEST_F(DevServiceTest, UpdateCheckAnswersTheCodeOfTheScenario) {
    const std::map<std::string, std::string> params = {
        {"type", "open"},     {"version", "12"},  {"platform", "pc"},        {"oem", ""},
        {"sn", "sarnth_vpn"}, {"info", "pellix"}, {"oem_type", "new_normal"}};
    struct Case {
        const char* code;
        const char* force;
    };
    const Case cases[] = {{"no_operation", "false"}, {"1", "false"}, {"1", "true"},
                          {"1", "perhaps"},          {"2", "false"}, {"77", "false"}};
    for (const Case& c : cases) {
        Json::Value patch;
        patch["update_code"] = c.code;
        patch["update_force"] = c.force;
        SetScenario(patch);
        const ServiceAnswer answer = Call("/api/client/check_update_v1", params);
        ASSERT_TRUE(answer.opened) << c.code;
        EXPECT_EQ(answer.ret(), 0);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.data()["force_update"].asString(), c.force);
        EXPECT_EQ(answer.data()["web_domain"].asString().rfind(service_->base_url(), 0), 0u);
        EXPECT_FALSE(answer.data()["download_path"].asString().empty());
        EXPECT_EQ(Transfer(answer.data()["url"].asString(), nullptr).status, 200);
    }
    EXPECT_EQ(Call("/api/client/check_update_v1", {}).code(), "param_error");
}

TEST_F(DevServiceTest, PagesAnnouncementAndStatistics) {
    for (const char* action : {"reg", "buy", "forget_pass"}) {
        const ServiceAnswer answer = Call("/api/client/jump_url", {{"action", action}});
        ASSERT_EQ(answer.ret(), 0) << action;
        EXPECT_EQ(Transfer(answer.data()["url"].asString(), nullptr).status, 200) << action;
    }
    EXPECT_NE(Call("/api/client/jump_url", {{"action", "teleport"}}).ret(), 0);
    // An unknown action is refused, and so is a payment jump for an order made by no one, sent
    // without a signed-in identity.
    EXPECT_NE(Call("/api/client/jump_url", {{"action", "alipay"}, {"order", "OV1"}}).ret(), 0);

    const ServiceAnswer notice = Call("/api/msg/get_announcement", {});
    EXPECT_FALSE(notice.data()["content"].asString().empty());
    EXPECT_EQ(Call("/api/statistics/open", {}).ret(), 0);
}

// The order is made through the /page/order form, and the payment page names it. /page/pay marks
// it paid only the first time, and order_status reflects the payment.
TEST_F(DevServiceTest, PurchaseOrderIsPaidThroughThePaymentPage) {
    const Identity who = SignIn("13800000002", "test5678");
    const std::string form = "session_id=" + who.session_id + "&plan=month";
    const Json::Value order = ParseOrFail(Transfer(Url("/page/order"), &form).body);
    const std::string id = order["order"].asString();
    ASSERT_FALSE(id.empty());

    const ServiceAnswer jump =
        Call("/api/client/jump_url", {{"action", "alipay"}, {"order", id}}, who);
    ASSERT_EQ(jump.ret(), 0) << jump.msg();
    const std::string page = Transfer(jump.data()["url"].asString(), nullptr).body;
    EXPECT_NE(page.find(id), std::string::npos);

    EXPECT_FALSE(ParseOrFail(Transfer(Url("/page/order_status?order=" + id), nullptr).body)["paid"]
                     .asBool());
    const std::string pay = "order=" + id;
    EXPECT_TRUE(ParseOrFail(Transfer(Url("/page/pay"), &pay).body)["paid"].asBool());
    EXPECT_FALSE(ParseOrFail(Transfer(Url("/page/pay"), &pay).body)["paid"].asBool());  // once
    EXPECT_TRUE(ParseOrFail(Transfer(Url("/page/order_status?order=" + id), nullptr).body)["paid"]
                    .asBool());

    // Thirty days of membership now.
    const ServiceAnswer info = Call("/api/account/get_info", {}, who);
    // 30 days in seconds, less a minute for the time between payment and this check.
    EXPECT_GE(info.data()["vip_time"].asInt64() - Now(), 30 * 86400 - 60);
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "2001"}}, who).ret(), 0);
}

// The picture code is read back through the /__state control endpoint. get_code checks the picture
// code, then the phone length, then whether the phone is registered. The six-digit SMS code is
// kept under "phone/type".
TEST_F(DevServiceTest, RegistrationWithPictureAndSmsCodes) {
    const HttpResult picture = Transfer(Url("/api/account/verify"), nullptr);
    ASSERT_TRUE(IsPng(picture.body));
    const Json::Value state = Control("GET", "/__state");
    ASSERT_FALSE(state["verify_codes"].empty());
    const std::string verify = state["verify_codes"][0].asString();

    auto code_params = [&](const std::string& picture_code, const std::string& phone) {
        return std::map<std::string, std::string>{
            {"verify", picture_code}, {"account", phone}, {"send_type", "sms"}, {"type", "reg"}};
    };
    EXPECT_EQ(Call("/api/account/get_code", code_params("0000x", "13900000009")).code(),
              "verify_error");
    EXPECT_EQ(Call("/api/account/get_code", code_params(verify, "1390000000")).code(),
              "phone_error");
    EXPECT_EQ(Call("/api/account/get_code", code_params(verify, "13800000001")).code(),
              "phone_registered");
    ASSERT_EQ(Call("/api/account/get_code", code_params(verify, "13900000009")).ret(), 0);
    const std::string sms = Control("GET", "/__state")["sms_codes"]["13900000009/reg"].asString();
    ASSERT_EQ(sms.size(), 6u);

    // A wrong SMS code gives sms_error; a password of three characters gives password_error.
    EXPECT_EQ(Call("/api/account/reg",
                   {{"code", "000000x"}, {"username", "13900000009"}, {"password", "newpass1"}})
                  .code(),
              "sms_error");
    EXPECT_EQ(
        Call("/api/account/reg", {{"code", sms}, {"username", "13900000009"}, {"password", "123"}})
            .code(),
        "password_error");
    ASSERT_EQ(Call("/api/account/reg",
                   {{"code", sms}, {"username", "13900000009"}, {"password", "newpass1"}})
                  .ret(),
              0);
    // Registering succeeded only if the new account can now sign in.
    SignIn("13900000009", "newpass1");
}

TEST_F(DevServiceTest, PasswordResetWithFixedCodes) {
    // Fixed codes let the test send them without reading /__state; the picture is still fetched
    // first, as the client does.
    Json::Value patch;
    patch["verify_code"] = "4321";
    patch["sms_code"] = "135790";
    SetScenario(patch);
    ASSERT_TRUE(IsPng(Transfer(Url("/api/account/verify"), nullptr).body));
    // Resetting needs an existing account; an unknown number gives account_not_found.
    EXPECT_EQ(Call("/api/account/get_code", {{"verify", "4321"},
                                             {"account", "13900000000"},
                                             {"send_type", "sms"},
                                             {"type", "reset_pass"}})
                  .code(),
              "account_not_found");
    ASSERT_EQ(Call("/api/account/get_code", {{"verify", "4321"},
                                             {"account", "13800000002"},
                                             {"send_type", "sms"},
                                             {"type", "reset_pass"}})
                  .ret(),
              0);
    ASSERT_EQ(Call("/api/account/reset_pass", {{"code", "135790"},
                                               {"account", "13800000002"},
                                               {"password", "changed99"},
                                               {"verify", "4321"}})
                  .ret(),
              0);
    // The old password no longer works after the reset.
    EXPECT_NE(
        Call("/api/account/login", {{"username", "13800000002"}, {"password", "test5678"}}).ret(),
        0);
    SignIn("13800000002", "changed99");
    // An SMS code works once.
    EXPECT_EQ(Call("/api/account/reset_pass", {{"code", "135790"},
                                               {"account", "13800000002"},
                                               {"password", "again999"},
                                               {"verify", "4321"}})
                  .code(),
              "sms_error");
}

// ORVANE30 succeeds once with code "1". A second use, a used code, an old code and an unknown code
// each answer "0" with a message.
TEST_F(DevServiceTest, CouponsFromTheFixtures) {
    const Identity who = SignIn("13800000002", "test5678");
    struct Case {
        const char* coupon;
        const char* code;
    };
    const Case cases[] = {
        {"ORVANE30", "1"}, {"ORVANE30", "0"},  // single use
        {"USEDCODE", "0"}, {"OLDCODE1", "0"}, {"NOSUCH", "0"},
    };
    for (const Case& c : cases) {
        const ServiceAnswer answer =
            Call("/api/active/brisel_exchange", {{"uid", who.uid}, {"code", c.coupon}}, who);
        EXPECT_EQ(answer.code(), c.code) << c.coupon << ": " << answer.msg();
        EXPECT_FALSE(answer.msg().empty());
    }
    // The redeemed coupon brought membership back to the lapsed account.
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "2001"}}, who).ret(), 0);
    // Someone else's id is refused.
    EXPECT_NE(
        Call("/api/active/brisel_exchange", {{"uid", "10001"}, {"code", "WEEK7DAY"}}, who).code(),
        "1");
}

TEST_F(DevServiceTest, NodeListsSmartLineAndAccountCheck) {
    const ServiceAnswer lines =
        Call("/api/server/get_server_line", {{"server_id", "2001"}, {"game_id", "1001"}});
    ASSERT_EQ(lines.ret(), 0) << lines.msg();
    ASSERT_GE(lines.data().size(), 2u);
    for (const Json::Value& node : lines.data()) {
        EXPECT_TRUE(node["id"].isInt());
        EXPECT_FALSE(node["name"].asString().empty());
        EXPECT_EQ(node["ip"].asString().rfind("127.0.0.", 0), 0u);
    }
    // Server 2011 belongs to another game, so asking for it under game 1001 is refused.
    EXPECT_NE(
        Call("/api/server/get_server_line", {{"server_id", "2011"}, {"game_id", "1001"}}).ret(),
        0);  // an area of another game

    // sp_drive must be the text "true" or "false"; "true" gives a separate line (is_alone 1) on
    // another port, and "1" gives param_error.
    const ServiceAnswer smart =
        Call("/api/server/get_smart_line",
             {{"area", "香港"}, {"server_id", "2001"}, {"sp_drive", "false"}});
    ASSERT_EQ(smart.ret(), 0) << smart.msg();
    EXPECT_EQ(smart.data()["ip"].asString(), "127.0.0.13");
    EXPECT_EQ(smart.data()["is_alone"].asInt(), 0);
    EXPECT_EQ(smart.data()["list"].size(), 3u);
    const ServiceAnswer drive =
        Call("/api/server/get_smart_line",
             {{"area", "香港"}, {"server_id", "2021"}, {"sp_drive", "true"}});
    ASSERT_EQ(drive.ret(), 0);
    EXPECT_EQ(drive.data()["is_alone"].asInt(), 1);
    EXPECT_NE(drive.data()["port"].asInt(), smart.data()["port"].asInt());
    EXPECT_EQ(Call("/api/server/get_smart_line",
                   {{"area", "香港"}, {"server_id", "2001"}, {"sp_drive", "1"}})
                  .code(),
              "param_error");

    // ret is 0 for a live member, 2 for an unknown game server and 1 for a lapsed account; without
    // a session the code is not_login.
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "2001"}}).code(),
              "not_login");
    const Identity member = SignIn("13800000001", "test1234");
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "2001"}}, member).ret(),
              0);
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "9999"}}, member).ret(),
              2);
    const Identity lapsed = SignIn("13800000002", "test5678");
    EXPECT_EQ(Call("/api/account/chk_account_enable", {{"game_server_id", "2001"}}, lapsed).ret(),
              1);
}

// The index answer gives a file address. The file's body is a ticket made with the service key,
// and it holds CIDR-style ranges on loopback.
TEST_F(DevServiceTest, RouteListIsDownloadedAndDecipheredWithTheServiceKey) {
    const ServiceAnswer index =
        Call("/core/gdfc/insert_all_index",
             {{"game_id", "1001"}, {"game_server_id", "2001"}, {"srv_ip", "127.0.0.11"}});
    ASSERT_EQ(index.ret(), 0) << index.msg();
    EXPECT_FALSE(index.data()["is_down"].asBool());
    const HttpResult file = Transfer(index.data()["url"].asString(), nullptr);
    ASSERT_EQ(file.status, 200);
    Json::Value routes;
    ASSERT_TRUE(ParseJsonText(cipher_.Decipher(file.body), routes)) << file.body;
    ASSERT_TRUE(routes["route_table"].isArray());
    ASSERT_FALSE(routes["route_table"].empty());
    for (const Json::Value& range : routes["route_table"]) {
        EXPECT_EQ(range.asString().rfind("127.", 0), 0u);
        EXPECT_NE(range.asString().find('/'), std::string::npos);
    }

    Json::Value patch;
    patch["route_is_down"] = true;
    SetScenario(patch);
    EXPECT_TRUE(Call("/core/gdfc/insert_all_index",
                     {{"game_id", "1001"}, {"game_server_id", "2001"}, {"srv_ip", "127.0.0.11"}})
                    .data()["is_down"]
                    .asBool());
    // An empty srv_ip gives param_error.
    EXPECT_EQ(Call("/core/gdfc/insert_all_index",
                   {{"game_id", "1001"}, {"game_server_id", "2001"}, {"srv_ip", ""}})
                  .code(),
              "param_error");
}

TEST_F(DevServiceTest, ReportsAreAccepted) {
    // Reports are accepted as long as their fields are present; up_error_line without "ip" is
    // refused.
    EXPECT_EQ(Call("/api/server/up_log",
                   {{"info", "{\"错误信息\": \"x\"}"}, {"ip", "127.0.0.1"}, {"type", "con_err"}})
                  .ret(),
              0);
    EXPECT_EQ(Call("/api/server/up_error_line", {{"ip", "127.0.0.11"}, {"type", "line"}}).ret(), 0);
    EXPECT_EQ(Call("/api/server/drive_up",
                   {{"game_id", "1001"}, {"game_server_id", "2001"}, {"ips", "[\"127.0.1.5\"]"}})
                  .ret(),
              0);
    EXPECT_NE(Call("/api/server/up_error_line", {{"type", "line"}}).ret(), 0);
}

// Entries are kept in arrival order with growing seq numbers. since returns only later entries,
// and DELETE empties the log.
TEST_F(DevServiceTest, RequestLogKeepsPathsAndParametersInOrder) {
    Call("/api/system/init", {});
    Call("/api/client/jump_url", {{"action", "reg"}});
    Call("/api/server/get_server_line", {{"server_id", "2001"}, {"game_id", "1001"}});
    const Json::Value log = Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["path"].asString(), "/api/system/init");
    EXPECT_TRUE(log[0]["params"].empty());
    EXPECT_EQ(log[1]["params"]["action"].asString(), "reg");
    EXPECT_EQ(log[2]["params"]["server_id"].asString(), "2001");
    EXPECT_EQ(log[2]["headers"]["tl-auth-name"].asString(), "pellixNew");
    // Headers whose values are empty are left out of the request.
    EXPECT_FALSE(log[2]["headers"].isMember("tl-origin"));  // empty headers are not sent
    EXPECT_LT(log[0]["seq"].asInt64(), log[1]["seq"].asInt64());

    const std::string since = std::to_string(log[1]["seq"].asInt64());
    EXPECT_EQ(Control("GET", "/__requests?since=" + since)["requests"].size(), 1u);
    long status = 0;
    Control("DELETE", "/__requests", Json::Value(), &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(Requests().empty());
}

// The failure kinds as the client's transport and envelope would meet them.
TEST_F(DevServiceTest, FailureKindsReachTheClientAsDescribed) {
    struct Case {
        const char* fail;
        CURLcode transport;
        long status;
        const char* outer;  // "": not JSON; otherwise what "response" looks like
    };
    // outer is read only after the transport check, so nullptr is allowed only for a case whose
    // transport fails.
    const Case cases[] = {
        {"close", CURLE_GOT_NOTHING, 0, nullptr},
        {"http500", CURLE_OK, 500, ""},
        {"not_json", CURLE_OK, 200, ""},
        {"no_response", CURLE_OK, 200, "absent"},
        {"empty_response", CURLE_OK, 200, "empty"},
        {"undecipherable", CURLE_OK, 200, "undecipherable"},
        {"inner_not_json", CURLE_OK, 200, "inner_not_json"},
        {"refuse", CURLE_OK, 200, "refused"},
    };
    for (const Case& c : cases) {
        Json::Value patch;
        // A per-path rule picks the failure; "maintenance" is the code that the refuse case must
        // carry back.
        patch["paths"]["/api/system/init"]["fail"] = c.fail;
        patch["paths"]["/api/system/init"]["code"] = "maintenance";
        SetScenario(patch);
        const ServiceAnswer answer = Call("/api/system/init", {});
        EXPECT_EQ(answer.http.code, c.transport) << c.fail;
        if (c.transport != CURLE_OK) continue;
        EXPECT_EQ(answer.http.status, c.status) << c.fail;
        Json::Value outer;
        // The body counts as the envelope only when it parses to a JSON object.
        const bool json = ParseJsonText(answer.http.body, outer) && outer.isObject();
        const std::string kind = c.outer;
        if (kind.empty()) {
            EXPECT_FALSE(json) << c.fail;
            continue;
        }
        ASSERT_TRUE(json) << c.fail;
        const Json::Value& fixed = outer;  // reading must not add the member
        const std::string response = fixed["response"].asString();
        if (kind == "absent") {
            EXPECT_FALSE(outer.isMember("response"));
        } else if (kind == "empty") {
            EXPECT_TRUE(response.empty());
        } else if (kind == "undecipherable") {
            EXPECT_TRUE(cipher_.Decipher(response).empty());
        }
        if (kind == "inner_not_json") {
            EXPECT_FALSE(cipher_.Decipher(response).empty());
            // The response deciphers, but its inner text is not JSON, so the answer is not opened.
            EXPECT_FALSE(answer.opened);
        }
        if (kind == "refused") {
            ASSERT_TRUE(answer.opened);
            EXPECT_EQ(answer.ret(), 1);
            EXPECT_EQ(answer.code(), "maintenance");
        }
    }
    const Json::Value log = Requests("/api/system/init");
    // All eight calls are logged, each with the outcome that was applied.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0]["outcome"].asString(), "close");
}

// fail_first 2 applies the failure to the first two calls only; the third is answered normally,
// and the rule counts all three calls.
TEST_F(DevServiceTest, FailFirstLetsTheClientsRetryThrough) {
    Json::Value patch;
    patch["paths"]["/api/system/init"]["fail"] = "close";
    patch["paths"]["/api/system/init"]["fail_first"] = 2;
    SetScenario(patch);
    EXPECT_EQ(Call("/api/system/init", {}).http.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(Call("/api/system/init", {}).http.code, CURLE_GOT_NOTHING);
    const ServiceAnswer third = Call("/api/system/init", {});
    ASSERT_TRUE(third.opened);
    EXPECT_EQ(third.ret(), 0);
    // Other paths were never affected.
    EXPECT_EQ(Call("/api/statistics/open", {}).ret(), 0);
    EXPECT_EQ(Control("GET", "/__scenario")["paths"]["/api/system/init"]["calls"].asInt(), 3);
}

// delay_ms slows an answer that still arrives; hang keeps the connection open for hang_ms without
// answering.
TEST_F(DevServiceTest, SlowAndDeadAnswers) {
    Json::Value patch;
    patch["paths"]["/api/statistics/open"]["delay_ms"] = 400;
    patch["paths"]["/api/msg/get_announcement"]["fail"] = "hang";
    patch["paths"]["/api/msg/get_announcement"]["hang_ms"] = 3000;
    SetScenario(patch);

    auto started = steady_clock::now();
    EXPECT_EQ(Call("/api/statistics/open", {}).ret(), 0);
    EXPECT_GE(steady_clock::now() - started, milliseconds(400));

    // A hanging answer: the client gives up on its own time-out.
    started = steady_clock::now();
    // The fourth argument is the caller's time-out of 600, well below the 3000 hang.
    const HttpResult hung = Transfer(Url("/api/msg/get_announcement"), nullptr, {}, 600);
    EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(steady_clock::now() - started, milliseconds(2500));

    // The "*" rule covers every other path, the bootstrap address included.
    patch = Json::Value();
    // "*" covers every path that has no rule of its own. The rule for /api/statistics/open set
    // above still applies, so that path keeps answering.
    patch["paths"]["*"]["fail"] = "close";
    SetScenario(patch);
    EXPECT_EQ(Transfer(Url("/api/address?time=1"), nullptr).code, CURLE_GOT_NOTHING);
    EXPECT_EQ(Call("/api/statistics/open", {}).ret(), 0);  // has its own rule
}

// Stop must cut short an answer held for 60 seconds while a caller, with a time-out of 20000,
// waits on it.
TEST_F(DevServiceTest, StopEndsHangingAnswersPromptly) {
    Json::Value patch;
    patch["paths"]["*"]["fail"] = "hang";
    patch["paths"]["*"]["hang_ms"] = 60000;
    SetScenario(patch);
    std::thread caller([&] { Transfer(Url("/api/system/init"), nullptr, {}, 20000); });
    // The pause gives the request time to reach the service before Stop is called.
    std::this_thread::sleep_for(milliseconds(300));
    const auto started = steady_clock::now();
    service_->Stop();
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
    caller.join();
}

// An unknown switch and a malformed body are refused with 400, and an unknown control path gives
// 404. /__reset restores the scenario and clears the sessions and the request log.
TEST_F(DevServiceTest, ControlEndpointRefusesFaultyScenariosAndResets) {
    long status = 0;
    Json::Value patch;
    patch["no_such_switch"] = 1;
    const Json::Value error = Control("POST", "/__scenario", patch, &status);
    EXPECT_EQ(status, 400);
    EXPECT_FALSE(error["error"].asString().empty());
    const std::string broken = "{";
    const HttpResult not_json = Transfer(Url("/__scenario"), &broken, {}, 5000);
    EXPECT_EQ(not_json.status, 400);
    Control("GET", "/__nothing_here", Json::Value(), &status);
    EXPECT_EQ(status, 404);

    patch = Json::Value();
    patch["update_code"] = "2";
    SetScenario(patch);
    SignIn("13800000001", "test1234");
    EXPECT_FALSE(Control("GET", "/__state")["sessions"].empty());
    Control("POST", "/__reset", Json::Value(), &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Control("GET", "/__scenario")["update_code"].asString(), "no_operation");
    EXPECT_TRUE(Control("GET", "/__state")["sessions"].empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DevServiceTest, CommandLineScenarioIsTheStartingPoint) {
    Json::Value initial;
    initial["update_code"] = "1";
    // A scenario given at start becomes what /__reset goes back to.
    StartWith(initial);
    EXPECT_EQ(Control("GET", "/__scenario")["update_code"].asString(), "1");
    Json::Value patch;
    patch["update_code"] = "2";
    SetScenario(patch);
    Control("POST", "/__reset");
    EXPECT_EQ(Control("GET", "/__scenario")["update_code"].asString(), "1");

    DevServiceConfig config;
    // Port 0 lets the service take a free port.
    config.port = 0;
    config.push_port = 0;
    config.service_key = kServiceKey;
    config.domain_key = kDomainKey;
    config.log_requests = false;
    config.scenario["bootstrap"] = "sideways";
    std::string error;
    // Start rejects an unknown bootstrap mode, and an error naming it, before serving.
    EXPECT_FALSE(DevService(config).Start(error));
    EXPECT_NE(error.find("bootstrap"), std::string::npos);

    config.scenario = Json::Value();
    config.host = "0.0.0.0";
    // Only loopback hosts are accepted, and the error states the allowed range.
    EXPECT_FALSE(DevService(config).Start(error));
    EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos);
}

// On the push channel the heartbeat text is answered, and bind is refused before signing in. After
// signing in, bind returns the session's token, which clear_session accepts. A scenario switch
// turns heartbeat replies off. The log lists incoming kinds in order.
TEST_F(DevServiceTest, PushChannelHeartbeatAndBinding) {
    PushClient push(service_->push_port(), cipher_);
    ASSERT_TRUE(push.connected());

    push.SendText("heart beat info  none !");
    Json::Value reply = push.NextMessage();
    EXPECT_EQ(reply["ret"].asInt(), 0);
    EXPECT_EQ(reply["ret_data"]["type"].asString(), "heartbeat");

    // Binding before signing in is refused.
    push.SendMethod("bind", "10001");
    reply = push.NextMessage();
    EXPECT_EQ(reply["ret"].asInt(), 1);
    EXPECT_EQ(reply["ret_data"]["type"].asString(), "error");

    const Identity who = SignIn("13800000001", "test1234");
    push.SendMethod("bind", who.uid);
    reply = push.NextMessage();
    EXPECT_EQ(reply["ret"].asInt(), 0);
    EXPECT_EQ(reply["ret_data"]["type"].asString(), "bind");
    const std::string token = reply["ret_data"]["token"].asString();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Control("GET", "/__state")["sessions"][0]["token"].asString(), token);

    // The token signs the session out, as the client's sign-out sends it.
    auto headers = ClientHeaders(who, Now());
    headers["tl-sign"] = Signature(headers, kServiceKey);
    const std::string body = "session_id=&token=" + token + "&username=13800000001";
    const HttpResult out = Transfer(Url("/api/account/clear_session"), &body, HeaderLines(headers));
    Json::Value outer, inner;
    ASSERT_TRUE(ParseJsonText(out.body, outer));
    ASSERT_TRUE(ParseJsonText(outer["response"].asString(), inner));
    EXPECT_EQ(inner["ret"].asInt(), 0);

    Json::Value patch;
    patch["push_heartbeat_reply"] = false;
    SetScenario(patch);
    push.SendText("heart beat info  none !");
    // NextMessage with 300 returns a null value when nothing arrives within that time.
    EXPECT_TRUE(push.NextMessage(300).isNull());

    // The server records on its own thread; give the last heartbeat a moment.
    const std::vector<std::string> expected = {"connected", "heartbeat", "message", "message",
                                               "heartbeat"};
    std::vector<std::string> kinds;
    // Polls up to 60 times, 50 ms apart, until all five incoming kinds are recorded.
    for (int i = 0; i < 60 && kinds.size() < expected.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(milliseconds(50));
        kinds.clear();
        const Json::Value log = Control("GET", "/__push")["messages"];
        for (const Json::Value& entry : log) {
            if (entry["direction"].asString() == "in") kinds.push_back(entry["kind"].asString());
        }
    }
    EXPECT_EQ(kinds, expected);
}

// A notice with a uid reaches only the connection bound to it. Without a uid, every connection
// gets it; "together" sends several messages in one write, each ending in a NUL byte.
TEST_F(DevServiceTest, PushNoticesOnRequest) {
    const Identity who = SignIn("13800000001", "test1234");
    PushClient bound(service_->push_port(), cipher_);
    PushClient other(service_->push_port(), cipher_);
    bound.SendMethod("bind", who.uid);
    ASSERT_EQ(bound.NextMessage()["ret_data"]["type"].asString(), "bind");

    // To one account.
    Json::Value notice;
    notice["uid"] = who.uid;
    notice["type"] = "overtop";
    notice["msg"] = "您的账号已在其他设备登录";
    EXPECT_EQ(Control("POST", "/__push", notice)["sent"].asInt(), 1);
    const Json::Value overtop = bound.NextMessage();
    EXPECT_EQ(overtop["ret"].asInt(), 1);
    EXPECT_EQ(overtop["ret_data"]["type"].asString(), "overtop");
    EXPECT_TRUE(other.NextMessage(300).isNull());

    // To everyone, two notices in one write.
    Json::Value pair;
    pair["together"] = true;
    pair["messages"][0]["type"] = "announcement";
    pair["messages"][0]["msg"] = "今晚维护";
    // A "text" entry is sent as given, not as JSON.
    pair["messages"][1]["text"] = "not json";
    EXPECT_EQ(Control("POST", "/__push", pair)["sent"].asInt(), 2);
    const std::string bytes = other.ReceiveOnce();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\0'), 2) << "one write, two messages";
    const Json::Value first = bound.NextMessage();
    EXPECT_EQ(first["ret"].asInt(), 0);
    EXPECT_EQ(first["msg"].asString(), "今晚维护");

    // Garbage from a client is recorded and the connection stays.
    other.SendRaw(std::string("\x01\x02garbage", 9) + '\0');
    other.SendText("heart beat info  none !");
    EXPECT_EQ(other.NextMessage()["ret_data"]["type"].asString(), "heartbeat");

    Json::Value close;
    close["close"] = true;
    // closed counts both open connections; bound reads until it sees its connection closed.
    EXPECT_EQ(Control("POST", "/__push", close)["closed"].asInt(), 2);
    bound.ReceiveOnce();
    bound.ReceiveOnce();
    EXPECT_TRUE(bound.closed());
}

TEST_F(DevServiceTest, OvertopAfterBindAndAfterTheOtherTerminalIsSignedOff) {
    Json::Value patch;
    // After a bind, an overtop notice follows 100 ms later; setting -1 turns that off.
    patch["overtop_after_bind_ms"] = 100;
    SetScenario(patch);
    const Identity who = SignIn("13800000001", "test1234");
    PushClient push(service_->push_port(), cipher_);
    push.SendMethod("bind", who.uid);
    EXPECT_EQ(push.NextMessage()["ret_data"]["type"].asString(), "bind");
    EXPECT_EQ(push.NextMessage()["ret_data"]["type"].asString(), "overtop");

    // A second terminal signs the first one off: the first is told at once.
    patch = Json::Value();
    patch["overtop_after_bind_ms"] = -1;
    patch["signed_elsewhere"] = "13800000001";
    SetScenario(patch);
    const ServiceAnswer refused =
        Call("/api/account/login", {{"username", "13800000001"}, {"password", "test1234"}});
    ASSERT_EQ(refused.code(), "-10001");
    const Json::Value other = refused.data()[0];
    // Signing off the other terminal sends an overtop notice at once to the connection bound to
    // that account.
    Call("/api/account/reject_terminal", {{"fd", other["fd"].asString()},
                                          {"uid", other["uid"].asString()},
                                          {"token", other["token"].asString()}});
    const Json::Value order = push.NextMessage();
    EXPECT_EQ(order["ret"].asInt(), 1);
    EXPECT_EQ(order["ret_data"]["type"].asString(), "overtop");

    // After "logout" the connection no longer belongs to the account.
    push.SendMethod("logout", who.uid);
    std::string owner = who.uid;
    // logout is handled on the server's thread, so the connection's owner is polled until it is
    // empty.
    for (int i = 0; i < 60 && !owner.empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        owner = Control("GET", "/__push")["connections"][0]["uid"].asString();
    }
    EXPECT_TRUE(owner.empty());
    Json::Value notice;
    notice["uid"] = who.uid;
    notice["type"] = "overtop";
    // With no connection bound to the account, a notice to its uid reaches no one.
    EXPECT_EQ(Control("POST", "/__push", notice)["sent"].asInt(), 0);
}

}  // namespace
}  // namespace orvane::devservice::test
