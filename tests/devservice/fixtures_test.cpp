/*
 * Checks that the shipped fixture set loads and holds enough variety for client tests, and that
 * LoadFixtures refuses non-loopback addresses and malformed files with an error naming the cause.
 * Checks IsLoopbackIpv4 and IsLoopbackPeer directly. FixtureCopy gives each of its tests a private
 * copy of the default fixtures folder, so a case can rewrite one file, load the folder, and then
 * write the original back before the next case.
 */
#include "devservice/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "devservice/json_text.h"
#include "devservice/loopback.h"

namespace orvane::devservice {
namespace {

// Looks at bytes, not characters: any single byte from 0xE4 to 0xE9 anywhere makes the result
// true, so a mixed name passes and a pure ASCII name fails.
bool HasChinese(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0xe4 && c <= 0xe9) return true;  // lead bytes of CJK in UTF-8
    }
    return false;
}

TEST(Fixtures, ShippedSetCoversWhatClientTestsNeed) {
    Fixtures fixtures;
    std::string error;
    // The error text is printed if the shipped folder fails to load.
    ASSERT_TRUE(LoadFixtures(DefaultFixturesFolder(), fixtures, error)) << error;

    ASSERT_GE(fixtures.games.size(), 8u);
    // multi_area and no_area count games by how many areas they have, and steam and other count
    // games by platform. hot and free count areas over all games, so one game can supply several.
    int multi_area = 0, steam = 0, other = 0, hot = 0, free = 0, no_area = 0;
    for (const Json::Value& game : fixtures.games) {
        EXPECT_TRUE(HasChinese(game["name"].asString())) << game["name"].asString();
        const Json::Value& areas = game["server"];
        if (areas.size() >= 2) ++multi_area;
        if (areas.empty()) ++no_area;
        (game["platform"].asString() == "steam" ? steam : other)++;
        for (const Json::Value& area : areas) {
            if (area["recommend"].asInt() == 1) ++hot;
            if (area["is_free"].asInt() == 1) ++free;
            // Every area can be accelerated: nodes and a route table.
            const int id = area["id"].asInt();
            // Each area id must have entries in both area_lines and routes.
            EXPECT_TRUE(fixtures.area_lines.count(id)) << id;
            EXPECT_TRUE(fixtures.routes.count(id)) << id;
        }
    }
    // Minimum counts: 3 games with two or more areas, 2 games on steam and 2 on other platforms, 2
    // recommended areas, 1 free area and 1 game without areas.
    EXPECT_GE(multi_area, 3);
    EXPECT_GE(steam, 2);
    EXPECT_GE(other, 2);
    EXPECT_GE(hot, 2);
    EXPECT_GE(free, 1);
    EXPECT_GE(no_area, 1);

    EXPECT_GE(fixtures.zones.size(), 2u);
    EXPECT_GE(fixtures.users.size(), 2u);
    EXPECT_FALSE(fixtures.coupons.empty());
    std::set<std::string> names;
    for (const UserFixture& user : fixtures.users) names.insert(user.username);
    // The set must contain the username 13800000001.
    EXPECT_TRUE(names.count("13800000001"));
}

class FixtureCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so separate test processes get separate folders.
        // remove_all first clears what an earlier run with the same id left behind.
        folder_ = std::filesystem::temp_directory_path() /
                  ("orvane_devservice_fixtures_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::copy(DefaultFixturesFolder(), folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file that does not parse is flagged as a non-fatal failure, and the returned value is then
    // null.
    Json::Value Read(const std::string& name) {
        std::ifstream in(folder_ / name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Json::Value value;
        EXPECT_TRUE(ParseJsonText(text, value));
        return value;
    }
    void Write(const std::string& name, const Json::Value& value) {
        // Truncates and writes styled text. The temporary stream closes at the end of the
        // statement, so a following LoadFixtures reads the whole file.
        std::ofstream(folder_ / name, std::ios::trunc) << ToStyledText(value);
    }

    std::filesystem::path folder_;
};

TEST_F(FixtureCopy, AddressesOffTheLoopbackNetworkAreRefused) {
    struct Case {
        const char* file;
        void (*change)(Json::Value&);
    };
    const Case cases[] = {
        {"lines.json", [](Json::Value& v) { v["zones"][0]["ip"] = "192.168.1.2"; }},
        {"lines.json", [](Json::Value& v) { v["nodes"][1]["ip"] = "8.8.8.8"; }},
        {"lines.json", [](Json::Value& v) { v["nodes"][1]["ip"] = "localhost"; }},
        {"routes.json", [](Json::Value& v) { v["2001"][0] = "10.0.0.0/8"; }},
        {"routes.json", [](Json::Value& v) { v["2001"][0] = "127.0.1.0/33"; }},
        {"routes.json", [](Json::Value& v) { v["2001"][0] = "127.0.1.0"; }},
    };
    for (const Case& c : cases) {
        Json::Value original = Read(c.file);
        Json::Value changed = original;
        c.change(changed);
        // Only the changed file differs from the shipped set, so the refusal must come from this
        // one edit.
        Write(c.file, changed);
        Fixtures fixtures;
        std::string error;
        EXPECT_FALSE(LoadFixtures(folder_.string(), fixtures, error)) << c.file;
        // The error must name the file that was changed.
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        // Restores the file so that the next case starts from a valid folder.
        Write(c.file, original);
    }
    // After all cases the restored folder must load again, which shows the refusals came from the
    // edits and not from the copy.
    Fixtures fixtures;
    std::string error;
    EXPECT_TRUE(LoadFixtures(folder_.string(), fixtures, error)) << error;
}

TEST_F(FixtureCopy, BrokenShapesAreReportedNotCrashedOn) {
    struct Case {
        const char* file;
        const char* text;
    };
    // The inputs are: an object where a list is expected; a game with a text id and no "server";
    // area id 5 appearing in two games; a user with only a text id; an area naming node 999, which
    // does not exist; coupons that are plain numbers; service.json as an array; and routes.json
    // that is not JSON.
    const Case cases[] = {
        {"games.json", "{\"not\": \"a list\"}"},
        {"games.json", "[{\"id\": \"1001\", \"name\": \"x\"}]"},
        {"games.json",
         "[{\"id\": 1, \"name\": \"a\", \"server\": [{\"id\": 5, \"name\": \"b\"}]},"
         " {\"id\": 2, \"name\": \"c\", \"server\": [{\"id\": 5, \"name\": \"d\"}]}]"},
        {"users.json", "[{\"id\": \"1\"}]"},
        {"lines.json", "{\"zones\": [], \"nodes\": [], \"areas\": {\"2001\": {\"nodes\": [999]}}}"},
        {"coupons.json", "[1, 2]"},
        {"service.json", "[]"},
        {"routes.json", "not json at all"},
    };
    for (const Case& c : cases) {
        const Json::Value original = Read(c.file);
        // Writes the text as it is rather than through Write, so files that are not JSON can be
        // produced.
        std::ofstream(folder_ / c.file, std::ios::trunc) << c.text;
        Fixtures fixtures;
        std::string error;
        EXPECT_FALSE(LoadFixtures(folder_.string(), fixtures, error)) << c.file << ": " << c.text;
        // Only a non-empty error is required here, not that it names the file.
        EXPECT_FALSE(error.empty());
        Write(c.file, original);
    }
}

TEST(Loopback, OnlyLoopbackAddressesPass) {
    struct Case {
        const char* address;
        bool ipv4;
        bool peer;
    };
    // IsLoopbackIpv4 takes only dotted 127.x.x.x addresses. IsLoopbackPeer also takes ::1 and
    // IPv4-mapped 127 addresses. Host names, empty text, unspecified addresses and text with a
    // trailing blank fail both.
    const Case cases[] = {
        {"127.0.0.1", true, true},
        {"127.255.255.254", true, true},
        {"127.0.0.50", true, true},
        {"128.0.0.1", false, false},
        {"0.0.0.0", false, false},
        {"192.168.1.10", false, false},
        {"10.0.0.1", false, false},
        {"::1", false, true},
        {"::ffff:127.0.0.1", false, true},
        {"::ffff:10.0.0.1", false, false},
        {"::", false, false},
        {"localhost", false, false},
        {"", false, false},
        {"127.0.0.1 ", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLoopbackIpv4(c.address), c.ipv4) << c.address;
        EXPECT_EQ(IsLoopbackPeer(c.address), c.peer) << c.address;
    }
}

}  // namespace
}  // namespace orvane::devservice
