#include "catalog/game_catalog.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

namespace orvane {
namespace {

Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

GameRecord Find(const GameCatalog& catalog, int game, int area) {
    GameRecord record;
    EXPECT_TRUE(catalog.FindRecord(game, area, record)) << game << "/" << area;
    return record;
}

constexpr uint32_t kBase = GameCategory::Overseas | GameCategory::All;

TEST(GameKeyTest, GameIdAboveAreaId) {
    EXPECT_EQ(MakeGameKey(5, 7), (int64_t{5} << 32) | 7);
    EXPECT_LT(MakeGameKey(5, 100), MakeGameKey(6, 0));
    EXPECT_LT(MakeGameKey(-1, 3), MakeGameKey(0, 0));
    // Negative area ids of different games stay apart.
    EXPECT_NE(MakeGameKey(5, -1), MakeGameKey(7, -1));
}

TEST(GameCatalogTest, GameWithoutAreasIsOneRecord) {
    for (const char* server : {"", R"(, "server": [])"}) {
        GameCatalog catalog;
        ASSERT_TRUE(catalog.AddGame(Parse(std::string(R"({"id": 12, "name": "Nox", "sort": 4,
            "alias": "nx", "platform": "steam", "steam_code": "steam://run/1", "is_hot": 1,
            "is_free": 1, "new_logo": "http://p/logo.png")") +
                                          server + "}")));
        ASSERT_EQ(catalog.RecordCount(), 1u);
        const GameRecord r = Find(catalog, 12, 0);
        EXPECT_EQ(r.area_id, 0);
        EXPECT_EQ(r.area_name, "");
        EXPECT_EQ(r.display_name, "Nox");
        EXPECT_EQ(r.sort, 4);
        EXPECT_EQ(r.free_end_time, 0);
        EXPECT_EQ(r.alias, "nx");
        EXPECT_EQ(r.logo_url, "http://p/logo.png");
        // Never Hot or LimitedFree without areas, whatever the game says.
        EXPECT_EQ(r.categories, kBase | GameCategory::Steam);
        EXPECT_EQ(r.attributes.getMemberNames(), (std::vector<std::string>{"is_hot", "platform"}));
        EXPECT_EQ(r.attributes["is_hot"].asInt(), 0);
        // ...but the game's own flags still mark those lists for a rebuild.
        EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Hot));
        EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::LimitedFree));
        EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Steam));
    }
}

TEST(GameCatalogTest, EveryAreaIsARecordOfItsOwn) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(Parse(R"({
        "id": 30, "name": "Rift", "alias": "rf", "path": "http://p/path.png",
        "new_logo": "http://p/new.png", "img_id": "http://p/img.png",
        "detail_img": "http://p/detail.png", "product_name": "rift.exe", "platform": "pc",
        "server": [
            {"id": 1, "name": "A", "sort": 9, "recommend": 1, "is_free": 1,
             "free_end_time": 1700000000, "game_img": "abcd"},
            {"id": 2, "name": "B", "sort": -3, "recommend": 0, "is_free": 0,
             "game_img": "http://p/b.png"},
            {"id": 3, "name": "C", "recommend": "1"}
        ]})")));
    ASSERT_EQ(catalog.RecordCount(), 3u);

    const GameRecord a = Find(catalog, 30, 1);
    EXPECT_EQ(a.display_name, "Rift(A)");
    EXPECT_EQ(a.area_name, "A");
    EXPECT_EQ(a.sort, 9);
    EXPECT_EQ(a.free_end_time, 1700000000);
    EXPECT_EQ(a.path_url, "http://p/path.png");
    EXPECT_EQ(a.detail_url, "http://p/detail.png");
    EXPECT_EQ(a.image_url, "http://p/img.png");
    EXPECT_EQ(a.product_name, "rift.exe");
    EXPECT_EQ(a.logo_url, "http://p/new.png");  // 4 characters do not replace it
    EXPECT_EQ(a.launch_command, "");
    EXPECT_EQ(a.categories, kBase | GameCategory::Hot | GameCategory::LimitedFree);
    EXPECT_EQ(a.attributes.getMemberNames(),
              (std::vector<std::string>{"is_free", "is_hot", "platform"}));
    EXPECT_EQ(a.attributes["platform"].asString(), "pc");

    const GameRecord b = Find(catalog, 30, 2);
    EXPECT_EQ(b.display_name, "Rift(B)");
    EXPECT_EQ(b.sort, -3);
    EXPECT_EQ(b.logo_url, "http://p/b.png");
    EXPECT_EQ(b.categories, kBase);

    // The replaced logo carries over; "1" as text is not the number 1.
    const GameRecord c = Find(catalog, 30, 3);
    EXPECT_EQ(c.logo_url, "http://p/b.png");
    EXPECT_EQ(c.attributes["is_hot"].asInt(), 0);
    EXPECT_TRUE(c.attributes.isMember("is_free"));
    EXPECT_TRUE(c.attributes["is_free"].isNull());
    EXPECT_EQ(c.categories, kBase);
}

TEST(GameCatalogTest, AKnownGameAndAreaKeepsItsFirstRecord) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(
        Parse(R"({"id": 8, "name": "First", "server": [{"id": 1, "name": "x"}]})")));
    ASSERT_TRUE(catalog.AddGame(Parse(R"({"id": 8, "name": "Second",
        "server": [{"id": 1, "name": "y"}, {"id": 2, "name": "z"}]})")));
    EXPECT_EQ(catalog.RecordCount(), 2u);
    EXPECT_EQ(Find(catalog, 8, 1).display_name, "First(x)");
    EXPECT_EQ(Find(catalog, 8, 2).display_name, "Second(z)");
}

TEST(GameCatalogTest, SteamIsThePlatformSpelledExactly) {
    struct Case {
        const char* platform;
        const char* steam_path;
        bool steam;
        const char* command;
    };
    const Case cases[] = {
        {"\"steam\"", "", true, "steam://rungameid/570"},
        {"\"steam\"", "/home/u/.steam/steam.sh", true,
         "\"/home/u/.steam/steam.sh\" steam://rungameid/570"},
        {"\"Steam\"", "/home/u/.steam/steam.sh", false, ""},
        {"\"steam \"", "", false, ""},
        {"1", "", false, ""},
    };
    for (const Case& c : cases) {
        GameCatalog catalog;
        catalog.set_steam_path(c.steam_path);
        ASSERT_TRUE(catalog.AddGame(Parse(std::string(R"({"id": 570, "name": "D", "platform": )") +
                                          c.platform +
                                          R"(, "steam_code": "steam://rungameid/570",
                                          "server": [{"id": 1, "name": "a"}]})")));
        const GameRecord r = Find(catalog, 570, 1);
        EXPECT_EQ((r.categories & GameCategory::Steam) != 0, c.steam) << c.platform;
        EXPECT_EQ(r.launch_command, c.command) << c.platform;
        EXPECT_EQ(catalog.IsCategoryStale(GameCategory::Steam), c.steam) << c.platform;
    }
}

TEST(GameCatalogTest, StaleListsFollowWhatWasAdded) {
    GameCatalog catalog;
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u}) EXPECT_FALSE(catalog.IsCategoryStale(bit));
    ASSERT_TRUE(catalog.AddGame(Parse(R"({"id": 1, "name": "n", "server": [{"id": 1}]})")));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Overseas));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::All));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::Hot));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::Steam));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::LimitedFree));
    ASSERT_TRUE(catalog.AddGame(
        Parse(R"({"id": 2, "name": "n", "server": [{"id": 1, "recommend": 1, "is_free": 1}]})")));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Hot));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::LimitedFree));
    EXPECT_FALSE(catalog.IsCategoryStale(3));
}

TEST(GameCatalogTest, AGameWithMembersOfTheWrongTypeAddsNothing) {
    const char* const games[] = {
        R"({"id": "12", "name": "n"})",
        R"({"id": 12, "name": {"cn": "n"}})",
        R"({"id": 12, "name": "n", "server": [{"id": 1}, {"id": "2"}]})",
        R"({"id": 12, "name": "n", "server": [{"id": 1}, 7]})",
        R"({"id": 12, "name": "n", "platform": "steam", "steam_code": [1]})",
        R"({"id": 4294967296, "name": "n"})",
        R"([1, 2])",
        R"("game")",
    };
    for (const char* game : games) {
        GameCatalog catalog;
        EXPECT_FALSE(catalog.AddGame(Parse(game))) << game;
        EXPECT_EQ(catalog.RecordCount(), 0u) << game;
        EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::All)) << game;
    }
}

TEST(GameCatalogTest, NegativeAreaIdsOfDifferentGamesAreKeptApart) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(Parse(R"({"id": 5, "name": "a", "server": [{"id": -1}]})")));
    ASSERT_TRUE(catalog.AddGame(Parse(R"({"id": 7, "name": "b", "server": [{"id": -1}]})")));
    EXPECT_EQ(catalog.RecordCount(), 2u);
    EXPECT_EQ(Find(catalog, 5, -1).display_name, "a()");
    EXPECT_EQ(Find(catalog, 7, -1).display_name, "b()");
}

}  // namespace
}  // namespace orvane
