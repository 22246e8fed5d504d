/*
 * Checks ParseClientConfiguration, which copies members of a JSON object into a
 * ClientConfiguration, and BannerFileName, which picks a local file name from a banner image path.
 * A member that is absent or null resets its field to the default, and a null document counts as
 * empty. Some members of the wrong kind, such as a banner list given as an object or text, are
 * treated as absent. Others, such as tcp_conf_new given as text, make the whole parse fail with
 * every field left as before.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

#include "service/client_configuration.h"
#include "support/json_parse.h"

namespace orvane {
namespace {

// Nested members map onto flat fields: the host, port and expire_time of tcp_conf_new become
// push_host, push_port and heartbeat_interval_s. The line_conf caps are kept as text even when
// sent as a number, so a usercap of 400 reads back as "400".
TEST(ClientConfigurationTest, EveryMemberIsStored) {
    const Json::Value data = test::ParseJson(R"({
        "radius_prefix": "vp_",
        "tcp_conf_new": {"host": "10.0.0.5", "port": 9501, "expire_time": 30},
        "bind_bottom": "http://pages/bind",
        "area_line": [{"id": 1, "name": "east"}, {"id": 2}],
        "line_conf": {"tcpcap": "100", "udpcap": "200", "timecap": "300", "usercap": 400},
        "register_agreement": "http://pages/agreement",
        "ov_game_package_url": "http://pages/package",
        "client_ip": "203.0.113.9",
        "ov_game_banner": [{"url": "http://a/1", "img_path": "http://img/1.png"},
                           {"url": "http://a/2", "img_path": "http://img/2.jpg"}]
    })");
    ClientConfiguration config;
    ASSERT_TRUE(ParseClientConfiguration(data, config));
    EXPECT_EQ(config.radius_prefix, "vp_");
    EXPECT_EQ(config.push_host, "10.0.0.5");
    EXPECT_EQ(config.push_port, 9501);
    EXPECT_EQ(config.heartbeat_interval_s, 30);
    EXPECT_EQ(config.bind_page_address, "http://pages/bind");
    ASSERT_EQ(config.area_lines.size(), 2u);
    EXPECT_EQ(config.area_lines[0]["name"].asString(), "east");
    EXPECT_EQ(config.area_lines[1]["id"].asInt(), 2);
    EXPECT_EQ(config.tcp_cap, "100");
    EXPECT_EQ(config.udp_cap, "200");
    EXPECT_EQ(config.time_cap, "300");
    EXPECT_EQ(config.user_cap, "400");
    EXPECT_EQ(config.register_agreement, "http://pages/agreement");
    EXPECT_EQ(config.package_url, "http://pages/package");
    EXPECT_EQ(config.client_ip, "203.0.113.9");
    ASSERT_EQ(config.banners.size(), 2u);
    EXPECT_EQ(config.banners[1].url, "http://a/2");
    EXPECT_EQ(config.banners[1].img_path, "http://img/2.jpg");
}

TEST(ClientConfigurationTest, MissingMembersTakeDefaults) {
    for (const char* text : {"{}", "null", R"({"ov_game_banner": {"url": "x"}})",
                             R"({"ov_game_banner": "none", "area_line": null})"}) {
        ClientConfiguration config;
        // Old values are set first, so the test shows that absent members overwrite them with
        // defaults rather than keeping them.
        config.push_port = 77;
        config.banners.push_back({"old", "old"});
        ASSERT_TRUE(ParseClientConfiguration(test::ParseJson(text), config)) << text;
        EXPECT_EQ(config.push_host, "") << text;
        EXPECT_EQ(config.push_port, 0) << text;
        EXPECT_EQ(config.heartbeat_interval_s, 0) << text;
        EXPECT_TRUE(config.banners.empty()) << text;
        EXPECT_TRUE(config.area_lines.empty()) << text;
    }
}

// The parse fails for a top level that is not an object, a member of the wrong type, a port given
// as text or as 1e12, and a banner list with one non-object element. The radius_prefix set
// beforehand stays even where the text never names it, so a failed parse changes nothing.
TEST(ClientConfigurationTest, WrongTypesFailAndLeaveTheOldValues) {
    const char* const texts[] = {
        R"(["not", "an", "object"])",
        R"("text")",
        R"({"radius_prefix": {"a": 1}})",
        R"({"tcp_conf_new": "10.0.0.5:9501"})",
        R"({"tcp_conf_new": {"port": "9501"}})",
        R"({"tcp_conf_new": {"port": 1e12}})",
        R"({"line_conf": [1, 2]})",
        R"({"ov_game_banner": [{"url": "x", "img_path": "y"}, 5]})",
    };
    for (const char* text : texts) {
        ClientConfiguration config;
        config.radius_prefix = "before";
        EXPECT_FALSE(ParseClientConfiguration(test::ParseJson(text), config)) << text;
        EXPECT_EQ(config.radius_prefix, "before") << text;
    }
}

// The name is the text after the last slash. It is refused, giving an empty string, when there is
// no slash, when nothing follows it, when it is . or .., or when it holds a backslash, so none of
// these cases yields a name that leaves the folder.
TEST(BannerFileNameTest, NameAfterTheLastSlashThatStaysInTheFolder) {
    struct Case {
        const char* img_path;
        const char* name;
    };
    const Case cases[] = {
        {"http://img.example/banner/top.png", "top.png"},
        {"http://img.example/a/b/c.d.jpg", "c.d.jpg"},
        {"top.png", ""},                     // no "/": skipped
        {"http://img.example/banner/", ""},  // nothing after it
        {"http://img.example/..", ""},
        {"http://img.example/.", ""},
        {"http://img.example/..\\..\\orvane.ini", ""},
        {"http://img.example/x\\y.png", ""},
        {"http://img.example/..png", "..png"},  // an odd but harmless name
    };
    for (const Case& c : cases) EXPECT_EQ(BannerFileName(c.img_path), c.name) << c.img_path;
    // A 16-byte string with a NUL byte after "a" is refused as well. Building it with an explicit
    // length keeps the NUL and the text after it.
    EXPECT_EQ(BannerFileName(std::string("http://h/a\0b.png", 16)), "");
}

}  // namespace
}  // namespace orvane
