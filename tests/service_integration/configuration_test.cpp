/*
 * Runs the start-up configuration calls against local recording HTTP servers. The first group
 * covers bootstrap address resolution. A primary and a fallback bootstrap URL are installed in the
 * test deployment. Each answer carries the service address, enciphered with the domain key and
 * hex-encoded between fixed markers, and the decoded address must land in Settings. The second
 * group points Settings at a recording server. It checks that the client configuration, page
 * addresses, notice, statistics and banner downloads store their results, log failures and leave
 * earlier values untouched when they fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "service/client_configuration.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

// Upper-case hex of each byte, high nibble first, in the form the resolver is expected to decode;
// for example, byte 0xA5 becomes "A5".
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// What the operator's bootstrap server answers: the address, enciphered with
// the domain key, as hexadecimal between the markers.
ScriptedAnswer BootstrapAnswer(const std::string& address) {
    // A separate cipher built from the domain key and a fresh stamp, so the shared instance keeps
    // the service key, which the first test checks afterwards.
    const TicketCipher domain(test::kTestDomainKey, TicketCipher::MakeStamp());
    return ScriptedAnswer::Text("<html><body>5B2D3E" + Hex(domain.Encipher(address)) +
                                "3C2D5D</body></html>");
}

class ConfigurationTest : public test::ServiceTest {
protected:
    // Tests here install their own bootstrap addresses; restoring the default deployment before
    // the base TearDown keeps those addresses from reaching later tests.
    void TearDown() override {
        test::InstallTestDeployment();
        ServiceTest::TearDown();
    }
};

TEST_F(ConfigurationTest, TheBootstrapAnswerBecomesTheServiceAddress) {
    RecordingHttpServer boot(
        [](const RecordedRequest&) { return BootstrapAnswer("http://127.0.0.1:18181"); });
    // The pair is the primary and the fallback bootstrap address; here the fallback is empty, so
    // only the recording server is asked.
    test::InstallTestDeployment({boot.BaseAddress() + "/api/address", ""});
    ASSERT_TRUE(ResolveServiceAddress());
    EXPECT_EQ(Settings::Instance().service_address(), "http://127.0.0.1:18181");
    ASSERT_EQ(boot.RequestCount(), 1u);
    const std::string target = boot.Requests()[0].target;
    // The request must be the configured path plus a time query whose value is all digits; the
    // value itself is not checked, because it comes from the clock.
    ASSERT_EQ(target.rfind("/api/address?time=", 0), 0u) << target;
    const std::string stamp = target.substr(std::string("/api/address?time=").size());
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    // The shared cipher still carries the service key.
    EXPECT_EQ(TicketCipher::Instance().key(), test::kTestServiceKey);
}

TEST_F(ConfigurationTest, TheFallbackIsAskedWhenThePrimaryIsDownOrEmpty) {
    RecordingHttpServer fallback(
        [](const RecordedRequest&) { return BootstrapAnswer("http://10.9.8.7"); });
    // Both an empty primary and a primary on a port nothing listens on must fall through to the
    // fallback; the service address is cleared on each pass so the second pass cannot succeed on
    // the first pass's result.
    for (const std::string& primary :
         {std::string(), "http://127.0.0.1:" + std::to_string(test::DeadPort()) + "/a"}) {
        Settings::Instance().set_service_address("");
        test::InstallTestDeployment({primary, fallback.BaseAddress() + "/b"});
        ASSERT_TRUE(ResolveServiceAddress()) << primary;
        EXPECT_EQ(Settings::Instance().service_address(), "http://10.9.8.7");
    }
    // Each of the two passes asks the fallback exactly once.
    EXPECT_EQ(fallback.RequestCount(), 2u);
}

TEST_F(ConfigurationTest, AnAnswerThatDoesNotDecodeFailsTheAttempt) {
    RecordingHttpServer primary(
        [](const RecordedRequest&) { return ScriptedAnswer::Text("5B2D3EABC3C2D5D"); });
    RecordingHttpServer fallback(
        [](const RecordedRequest&) { return BootstrapAnswer("http://10.9.8.7"); });
    test::InstallTestDeployment({primary.BaseAddress(), fallback.BaseAddress()});
    EXPECT_FALSE(ResolveServiceAddress());
    EXPECT_EQ(Settings::Instance().service_address(), "");
    EXPECT_EQ(fallback.RequestCount(), 0u);
}

TEST_F(ConfigurationTest, NoBootstrapAddressAnsweringIsLogged) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::DeadPort());
    test::InstallTestDeployment({dead + "/a", ""});
    EXPECT_FALSE(ResolveServiceAddress());
    EXPECT_EQ(Settings::Instance().service_address(), "");
    // The log line is matched verbatim, including its full-width exclamation mark, so any change
    // to the message text breaks this test.
    EXPECT_NE(Log().find("Get the domain of server error ！\n"), std::string::npos);
}

class ServiceConfigurationTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Every call in this group goes to server_, whose handler each test sets through Answer or
        // SetHandler.
        Settings::Instance().set_service_address(server_.BaseAddress());
    }

    void Answer(test::ScriptedAnswer answer) {
        server_.SetHandler([answer](const RecordedRequest&) { return answer; });
    }

    // Built without a handler; each test sets one before its first request.
    RecordingHttpServer server_{nullptr};
};

TEST_F(ServiceConfigurationTest, TheClientConfigurationLandsInTheSettings) {
    // The JSON uses the service's field names, and the expectations below show how they map:
    // tcp_conf_new supplies the push host, the port and the heartbeat interval (from expire_time),
    // line_conf.usercap becomes user_cap, and ov_game_package_url becomes package_url.
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"({
        "radius_prefix": "vp_", "tcp_conf_new": {"host": "127.0.0.1", "port": 9501, "expire_time": 25},
        "bind_bottom": "http://p/bind", "area_line": [{"a": 1}], "client_ip": "198.51.100.4",
        "line_conf": {"tcpcap": "1", "udpcap": "2", "timecap": "3", "usercap": "4"},
        "register_agreement": "http://p/agree", "ov_game_package_url": "http://p/pkg",
        "ov_game_banner": [{"url": "http://p/click", "img_path": "http://p/img/b1.png"}]})")));
    ASSERT_TRUE(LoadClientConfiguration());
    const ClientConfiguration& config = Settings::Instance().client_configuration();
    EXPECT_EQ(config.radius_prefix, "vp_");
    EXPECT_EQ(config.push_host, "127.0.0.1");
    EXPECT_EQ(config.push_port, 9501);
    EXPECT_EQ(config.heartbeat_interval_s, 25);
    EXPECT_EQ(config.bind_page_address, "http://p/bind");
    ASSERT_EQ(config.area_lines.size(), 1u);
    EXPECT_EQ(config.client_ip, "198.51.100.4");
    EXPECT_EQ(config.user_cap, "4");
    EXPECT_EQ(config.package_url, "http://p/pkg");
    ASSERT_EQ(config.banners.size(), 1u);
    EXPECT_EQ(config.banners[0].img_path, "http://p/img/b1.png");
    EXPECT_EQ(server_.Requests()[0].target, "/api/system/init");
    // The init call has no parameters, so its ticket deciphers to empty text.
    EXPECT_EQ(TicketCipher::Instance().Decipher(server_.Requests()[0].RawField("ticketV1").value()),
              "");

    // A second load replaces the lists instead of adding to them.
    ASSERT_TRUE(LoadClientConfiguration());
    // The counts stay at one after the second load; appending to the lists would have doubled
    // them.
    EXPECT_EQ(Settings::Instance().client_configuration().area_lines.size(), 1u);
    EXPECT_EQ(Settings::Instance().client_configuration().banners.size(), 1u);
}

TEST_F(ServiceConfigurationTest, ARefusalOrAWrongTypeIsLoggedAndChangesNothing) {
    ClientConfiguration before;
    before.radius_prefix = "old_";
    // A known prefix that shows neither failing load below overwrites the stored configuration.
    Settings::Instance().set_client_configuration(before);

    // A non-zero ret is a refusal: the call fails, and the service's msg is logged after a colon.
    Answer(test::ServiceAnswer(2, "", "维护中", Json::Value()));
    EXPECT_FALSE(LoadClientConfiguration());
    EXPECT_NE(Log().find(": 维护中\n"), std::string::npos);

    // A port given as text where a number is expected makes the whole answer rejected, even though
    // radius_prefix alone would parse.
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"({"radius_prefix": "new_",
        "tcp_conf_new": {"port": "9501"}})")));
    EXPECT_FALSE(LoadClientConfiguration());
    EXPECT_NE(Log().find("exception: Initialization information access exception！\n"),
              std::string::npos);
    EXPECT_EQ(Settings::Instance().client_configuration().radius_prefix, "old_");
}

TEST_F(ServiceConfigurationTest, PageAddressesNoticeAndStatistics) {
    // The handler reads the call's parameters from the deciphered ticket, so each page address
    // echoes the action it was asked for.
    server_.SetHandler([](const RecordedRequest& request) {
        const Json::Value parameters = test::ParseJson(test::TicketText(request));
        Json::Value data(Json::objectValue);
        if (request.target == "/api/client/jump_url") {
            data["url"] = "http://p/" + parameters["action"].asString();
        } else if (request.target == "/api/msg/get_announcement") {
            data["content"] = "公告";
        }
        return test::ServiceAnswer(0, "", "", data);
    });
    EXPECT_TRUE(LoadPageAddress("reg"));
    EXPECT_TRUE(LoadPageAddress("buy"));
    EXPECT_TRUE(LoadPageAddress("forget_pass"));
    // An action other than reg, buy or forget_pass fails, and the target list below shows that it
    // sends no request.
    EXPECT_FALSE(LoadPageAddress("other"));
    EXPECT_TRUE(LoadNotice());
    EXPECT_TRUE(OpenStatistics());
    const Settings& settings = Settings::Instance();
    EXPECT_EQ(settings.register_page(), "http://p/reg");
    EXPECT_EQ(settings.purchase_page(), "http://p/buy");
    EXPECT_EQ(settings.reset_page(), "http://p/forget_pass");
    EXPECT_EQ(settings.notice_text(), "公告");
    std::vector<std::string> targets;
    for (const auto& request : server_.Requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/api/client/jump_url", "/api/client/jump_url", "/api/client/jump_url",
                           "/api/msg/get_announcement", "/api/statistics/open"}));
}

TEST_F(ServiceConfigurationTest, PageAddressFailuresAreLogged) {
    // Three failures in turn: a refusal, a url that is an array, and a content that is an object;
    // refusals and parse errors log different lines, and the parse lines end in CR LF.
    Answer(test::ServiceAnswer(1, "", "no page", Json::Value()));
    EXPECT_FALSE(LoadPageAddress("buy"));
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"({"url": ["x"]})")));
    EXPECT_FALSE(LoadPageAddress("buy"));
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"({"content": {"x": 1}})")));
    EXPECT_FALSE(LoadNotice());
    EXPECT_EQ(Settings::Instance().purchase_page(), "");
    const std::string log = Log();
    EXPECT_NE(log.find("接口--/api/client/jump_url请求URL失败 ！  msg:no page\n"),
              std::string::npos);
    EXPECT_NE(log.find("接口--/api/client/jump_url解析出错\r\n"), std::string::npos);
    EXPECT_NE(log.find("接口--/api/msg/get_announcement解析出错\r\n"), std::string::npos);
}

TEST_F(ServiceConfigurationTest, BannersAreFetchedOnceIntoTheirFolderOnly) {
    // One path answers with an empty body; every other body names its own path, so the written
    // files can be told apart.
    server_.SetHandler([](const RecordedRequest& request) {
        if (request.target == "/img/empty.png") return ScriptedAnswer::Text("");
        return ScriptedAnswer::Text("picture of " + request.target);
    });
    const std::string base = server_.BaseAddress();
    ClientConfiguration config;
    // The banners cover a new file, one already on disk, names that are '..' or hold backslashed
    // parent steps, an address without a slash, and a download that comes back empty.
    config.banners = {
        {"c1", base + "/img/one.png"}, {"c2", base + "/img/kept.png"},
        {"c3", base + "/img/.."},      {"c4", base + "/img/..\\..\\orvane.ini"},
        {"c5", "no-slash.png"},        {"c6", base + "/img/empty.png"},
    };
    Settings::Instance().set_client_configuration(config);
    std::filesystem::create_directories(folder_.File("temp/banner"));
    folder_.Write("temp/banner/kept.png", "already here");
    // A file beside temp that a parent-step name could reach; it must keep its content.
    folder_.Write("orvane.ini", "settings");

    test::EventSink sink({EventId::kBannersReady});
    DownloadBanners(folder_.path());

    EXPECT_EQ(folder_.Read("temp/banner/one.png"), "picture of /img/one.png");
    EXPECT_EQ(folder_.Read("temp/banner/kept.png"), "already here");
    // An empty download leaves no file behind.
    EXPECT_FALSE(folder_.Exists("temp/banner/empty.png"));
    EXPECT_EQ(folder_.Read("orvane.ini"), "settings");
    std::vector<std::string> files;
    // Listing the whole temp tree shows that nothing was written outside temp/banner and that no
    // file was made for the odd names.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.File("temp"))) {
        files.push_back(entry.path().lexically_relative(folder_.path()).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"temp/banner", "temp/banner/kept.png",
                                               "temp/banner/one.png"}));
    std::vector<std::string> targets;
    for (const auto& request : server_.Requests()) targets.push_back(request.target);
    // Only the new file and the empty one were requested; the kept file, the odd names and the
    // slashless address cost no request.
    EXPECT_EQ(targets, (std::vector<std::string>{"/img/one.png", "/img/empty.png"}));

    // The ready event arrives only when the view pumps its queue, and exactly once for the whole
    // batch.
    view_.Pump();
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(sink.received[0].number, EventId::kBannersReady);
}

}  // namespace
}  // namespace orvane
