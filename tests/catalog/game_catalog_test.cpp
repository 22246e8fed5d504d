/*
 * Pins down GameCatalog through its public calls only. AddGame turns one game's JSON into one
 * record per area, or a single area-0 record, keyed by MakeGameKey. Each add marks stale the
 * category lists it touches, and GetCategoryList rebuilds a stale list ordered by sort, then game,
 * then area. Search reads lists only as last built, so tests build a list before searching it. The
 * current selection, user games, launch commands and picture names are read back from records,
 * Clear resets all of these, and MakeSteamCommand is checked by splitting its output with
 * platform::SplitCommandLine.
 */
#include "catalog/game_catalog.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/json_parse.h"

namespace orvane {
namespace {

// Looks up a record that must exist. A failed lookup is reported with its game/area pair but does
// not stop the test, which then checks a default record.
GameRecord Find(const GameCatalog& catalog, int game, int area) {
    GameRecord record;
    EXPECT_TRUE(catalog.FindRecord(game, area, record)) << game << "/" << area;
    return record;
}

// Bits every added record carries, whatever its platform or flags; tests add Steam, Hot or
// LimitedFree on top of these.
constexpr uint32_t kBase = GameCategory::Overseas | GameCategory::All;

TEST(GameKeyTest, GameIdAboveAreaId) {
    // The game id fills the high 32 bits and the area id the low 32, so game 5, area 7 gives
    // 5·2^32 + 7.
    EXPECT_EQ(MakeGameKey(5, 7), (int64_t{5} << 32) | 7);
    // Any area of game 5 sorts before area 0 of game 6, so keys order by game first.
    EXPECT_LT(MakeGameKey(5, 100), MakeGameKey(6, 0));
    // A negative game id sorts below game 0, so the key is compared as a signed value.
    EXPECT_LT(MakeGameKey(-1, 3), MakeGameKey(0, 0));
    // Negative area ids of different games stay apart.
    EXPECT_NE(MakeGameKey(5, -1), MakeGameKey(7, -1));
}

TEST(GameCatalogTest, GameWithoutAreasIsOneRecord) {
    // Runs once with no server member and once with an empty array; both must give the same single
    // area-0 record.
    for (const char* server : {"", R"(, "server": [])"}) {
        GameCatalog catalog;
        ASSERT_TRUE(
            catalog.AddGame(test::ParseJson(std::string(R"({"id": 12, "name": "Nox", "sort": 4,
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
        // The attributes hold exactly is_hot and platform, in getMemberNames' sorted order. is_hot
        // is forced to 0 although the game set it to 1.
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
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(R"({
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
    // Picture addresses come from the game and are shared by its areas: path, detail_img and
    // img_id fill path_url, detail_url and image_url.
    EXPECT_EQ(a.path_url, "http://p/path.png");
    EXPECT_EQ(a.detail_url, "http://p/detail.png");
    EXPECT_EQ(a.image_url, "http://p/img.png");
    EXPECT_EQ(a.product_name, "rift.exe");
    EXPECT_EQ(a.logo_url, "http://p/new.png");  // 4 characters do not replace it
    // Platform pc is not steam, so no launch command is built.
    EXPECT_EQ(a.launch_command, "");
    // recommend 1 adds Hot and is_free 1 adds LimitedFree, for this area alone.
    EXPECT_EQ(a.categories, kBase | GameCategory::Hot | GameCategory::LimitedFree);
    // Area records also carry is_free in their attributes, unlike the record of a game without
    // areas.
    EXPECT_EQ(a.attributes.getMemberNames(),
              (std::vector<std::string>{"is_free", "is_hot", "platform"}));
    EXPECT_EQ(a.attributes["platform"].asString(), "pc");

    const GameRecord b = Find(catalog, 30, 2);
    EXPECT_EQ(b.display_name, "Rift(B)");
    // A negative sort is kept as given.
    EXPECT_EQ(b.sort, -3);
    // A game_img longer than area A's replaces the game's logo for this area.
    EXPECT_EQ(b.logo_url, "http://p/b.png");
    EXPECT_EQ(b.categories, kBase);

    // The replaced logo carries over; "1" as text is not the number 1.
    const GameRecord c = Find(catalog, 30, 3);
    EXPECT_EQ(c.logo_url, "http://p/b.png");
    EXPECT_EQ(c.attributes["is_hot"].asInt(), 0);
    EXPECT_TRUE(c.attributes.isMember("is_free"));
    // Area C omits is_free, so the member is there but null, whereas is_hot is 0 rather than null.
    EXPECT_TRUE(c.attributes["is_free"].isNull());
    // No Hot bit, because only the number 1 in recommend counts.
    EXPECT_EQ(c.categories, kBase);
}

TEST(GameCatalogTest, AKnownGameAndAreaKeepsItsFirstRecord) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(
        test::ParseJson(R"({"id": 8, "name": "First", "server": [{"id": 1, "name": "x"}]})")));
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(R"({"id": 8, "name": "Second",
        "server": [{"id": 1, "name": "y"}, {"id": 2, "name": "z"}]})")));
    // The second add of game 8 repeats area 1 and brings a new area 2; only area 2 is stored.
    EXPECT_EQ(catalog.RecordCount(), 2u);
    // Area 1 keeps the first add's name, so a re-add never overwrites.
    EXPECT_EQ(Find(catalog, 8, 1).display_name, "First(x)");
    EXPECT_EQ(Find(catalog, 8, 2).display_name, "Second(z)");
}

TEST(GameCatalogTest, ClearForgetsGamesListsAndUserGames) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(
        test::ParseJson(R"({"id": 8, "name": "First", "server": [{"id": 1, "name": "x"}]})")));
    catalog.AddUserGame(8, 1);
    catalog.SetCurrent(8, 1);
    std::vector<CategoryEntry> all;
    // Builds the All list so that Clear has a built list to empty.
    catalog.GetCategoryList(GameCategory::All, all);
    ASSERT_EQ(all.size(), 1u);

    catalog.Clear();
    EXPECT_EQ(catalog.RecordCount(), 0u);
    EXPECT_TRUE(catalog.GetUserGames().empty());
    // The current selection returns to game 0.
    EXPECT_EQ(catalog.GetCurrentGameId(), 0);
    // GetCategoryList replaces the vector's contents rather than appending, since all held one row
    // before this call.
    catalog.GetCategoryList(GameCategory::All, all);
    EXPECT_TRUE(all.empty());

    // A game added afterwards is listed again: the lists were not left stale.
    ASSERT_TRUE(catalog.AddGame(
        test::ParseJson(R"({"id": 9, "name": "Next", "server": [{"id": 1, "name": "y"}]})")));
    catalog.GetCategoryList(GameCategory::All, all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().game_id, 9);
}

TEST(GameCatalogTest, SteamIsThePlatformSpelledExactly) {
    struct Case {
        const char* platform;
        const char* steam_path;
        bool steam;
        const char* command;
    };
    // Only the exact lower-case "steam" counts; "Steam", a trailing blank and a number do not.
    // With a client path the command is the quoted path followed by the code; without one it is
    // the bare code.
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
        ASSERT_TRUE(catalog.AddGame(
            test::ParseJson(std::string(R"({"id": 570, "name": "D", "platform": )") + c.platform +
                            R"(, "steam_code": "steam://rungameid/570",
                                          "server": [{"id": 1, "name": "a"}]})")));
        const GameRecord r = Find(catalog, 570, 1);
        EXPECT_EQ((r.categories & GameCategory::Steam) != 0, c.steam) << c.platform;
        EXPECT_EQ(r.launch_command, c.command) << c.platform;
        // The Steam list goes stale only when this record actually joined Steam.
        EXPECT_EQ(catalog.IsCategoryStale(GameCategory::Steam), c.steam) << c.platform;
    }
}

TEST(GameCatalogTest, StaleListsFollowWhatWasAdded) {
    GameCatalog catalog;
    // A fresh catalogue reports no stale list for any of the five single bits.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u}) EXPECT_FALSE(catalog.IsCategoryStale(bit));
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 1, "name": "n", "server": [{"id": 1}]})")));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Overseas));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::All));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::Hot));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::Steam));
    EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::LimitedFree));
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(
        R"({"id": 2, "name": "n", "server": [{"id": 1, "recommend": 1, "is_free": 1}]})")));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::Hot));
    EXPECT_TRUE(catalog.IsCategoryStale(GameCategory::LimitedFree));
    // A mask with two bits set reads as not stale, even though single bits are.
    EXPECT_FALSE(catalog.IsCategoryStale(3));
}

// Each input has one member of the wrong type or an id beyond 32 bits, or is not an object at all;
// the add must fail as a whole.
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
        EXPECT_FALSE(catalog.AddGame(test::ParseJson(game))) << game;
        EXPECT_EQ(catalog.RecordCount(), 0u) << game;
        // A failed add leaves no partial record and marks no list stale, even when earlier areas
        // were valid.
        EXPECT_FALSE(catalog.IsCategoryStale(GameCategory::All)) << game;
    }
}

TEST(GameCatalogTest, NegativeAreaIdsOfDifferentGamesAreKeptApart) {
    GameCatalog catalog;
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 5, "name": "a", "server": [{"id": -1}]})")));
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 7, "name": "b", "server": [{"id": -1}]})")));
    EXPECT_EQ(catalog.RecordCount(), 2u);
    // An area without a name still gets the parentheses, as name(area).
    EXPECT_EQ(Find(catalog, 5, -1).display_name, "a()");
    EXPECT_EQ(Find(catalog, 7, -1).display_name, "b()");
}

// A catalogue for the list cases: ids chosen so that key order and sort
// order disagree.
class CategoryListTest : public ::testing::Test {
  protected:
    // Game 40 lists area 2 before area 1 with equal sorts, game 7's areas are also out of key
    // order, game 3 has no areas and game 12 uses the largest int sort.
    void SetUp() override {
        Add(R"({"id": 40, "name": "四十", "alias": "forty", "platform": "steam", "server": [
            {"id": 2, "name": "B", "sort": 5, "recommend": 1},
            {"id": 1, "name": "A", "sort": 5, "recommend": 1, "is_free": 1}]})");
        Add(R"({"id": 7, "name": "Seven", "alias": "sv", "server": [
            {"id": 9, "name": "x", "sort": 5},
            {"id": 3, "name": "y", "sort": -2, "recommend": 1}]})");
        Add(R"({"id": 3, "name": "Three", "alias": "forty-three", "sort": 0})");
        Add(R"({"id": 12, "name": "Twelve", "alias": "tw", "server": [
            {"id": 1, "name": "z", "sort": 2147483647, "is_free": 1}]})");
    }
    // A failing ASSERT here returns only from Add, not from the test that called it.
    void Add(const char* game) { ASSERT_TRUE(catalog_.AddGame(test::ParseJson(game))) << game; }

    std::vector<CategoryEntry> List(uint32_t category) {
        std::vector<CategoryEntry> rows;
        catalog_.GetCategoryList(category, rows);
        return rows;
    }
    // Search appends to the vector, so rows starts empty here.
    std::vector<CategoryEntry> Found(const std::string& text, uint32_t category) {
        std::vector<CategoryEntry> rows;
        catalog_.Search(text, category, rows);
        return rows;
    }

    GameCatalog catalog_;
};

TEST_F(CategoryListTest, RowsByAscendingSortThenGameThenArea) {
    struct Case {
        uint32_t category;
        std::vector<CategoryEntry> rows;
    };
    // Equal sorts of 5 fall back to game then area, so 7/9 precedes 40/1 and 40/2. Game 3, which
    // has no areas, appears as area 0 with sort 0.
    const Case cases[] = {
        {GameCategory::All,
         {{-2, 7, 3}, {0, 3, 0}, {5, 7, 9}, {5, 40, 1}, {5, 40, 2}, {2147483647, 12, 1}}},
        {GameCategory::Overseas,
         {{-2, 7, 3}, {0, 3, 0}, {5, 7, 9}, {5, 40, 1}, {5, 40, 2}, {2147483647, 12, 1}}},
        {GameCategory::Steam, {{5, 40, 1}, {5, 40, 2}}},
        {GameCategory::Hot, {{-2, 7, 3}, {5, 40, 1}, {5, 40, 2}}},
        {GameCategory::LimitedFree, {{5, 40, 1}, {2147483647, 12, 1}}},
        {0, {}},
        {3, {}},
        {32, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(List(c.category), c.rows) << c.category;
        // A listed category is no longer stale; masks that are not single categories never are.
        EXPECT_FALSE(catalog_.IsCategoryStale(c.category)) << c.category;
    }
}

TEST_F(CategoryListTest, AListIsRebuiltOnlyAfterAnAddTouchesIt) {
    ASSERT_EQ(List(GameCategory::Hot).size(), 3u);
    ASSERT_EQ(List(GameCategory::All).size(), 6u);
    // Game 1 is neither hot nor free, so only the lists its record joins go stale.
    Add(R"({"id": 1, "name": "One", "server": [{"id": 1, "sort": -9}]})");
    // Not hot: the hot list stays as it was built.
    EXPECT_FALSE(catalog_.IsCategoryStale(GameCategory::Hot));
    EXPECT_TRUE(catalog_.IsCategoryStale(GameCategory::All));
    // After the rebuild the new game comes first, with the lowest sort of -9.
    EXPECT_EQ(List(GameCategory::All).front(), (CategoryEntry{-9, 1, 1}));
    // The hot list keeps its three rows without a rebuild.
    EXPECT_EQ(List(GameCategory::Hot).size(), 3u);
}

TEST_F(CategoryListTest, SearchWalksTheBuiltListByNameThenAlias) {
    // Search reads only built lists, so every category is built first.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u}) List(bit);
    struct Case {
        const char* text;
        uint32_t category;
        std::vector<CategoryEntry> rows;
    };
    const Case cases[] = {
        // "forty" is the alias of game 40 and part of game 3's alias.
        {"forty", GameCategory::All, {{0, 3, 0}, {5, 40, 1}, {5, 40, 2}}},
        // Name and alias both match: each row once.
        {"e", GameCategory::All, {{-2, 7, 3}, {0, 3, 0}, {5, 7, 9}, {2147483647, 12, 1}}},
        {"四十(A)", GameCategory::Steam, {{5, 40, 1}}},
        {"Seven", GameCategory::Hot, {{-2, 7, 3}}},
        {"", GameCategory::Hot, {{-2, 7, 3}, {5, 40, 1}, {5, 40, 2}}},
        {"seven", GameCategory::All, {}},  // case counts
        {"Twelve", GameCategory::LimitedFree, {}},
        {"", GameCategory::LimitedFree, {}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        // Seeds the output so the check can see that results are added after what the vector held.
        std::vector<CategoryEntry> rows = {{1, 1, 1}};
        catalog_.Search(c.text, c.category, rows);
        std::vector<CategoryEntry> expected = {{1, 1, 1}};  // appended, never replaced
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(rows, expected) << c.text << " in " << c.category;
    }
}

TEST_F(CategoryListTest, SearchUsesTheListAsLastBuilt) {
    // Nothing has been listed yet in this fixture, so the search sees an empty list.
    EXPECT_EQ(Found("", GameCategory::All), std::vector<CategoryEntry>{});
    List(GameCategory::All);
    Add(R"({"id": 1, "name": "Seventy", "server": [{"id": 1}]})");
    // Without a rebuild the new game is missed; only game 7's two areas match.
    EXPECT_EQ(Found("Seven", GameCategory::All).size(), 2u);
    List(GameCategory::All);
    // After the rebuild, Seventy matches Seven as well.
    EXPECT_EQ(Found("Seven", GameCategory::All).size(), 3u);
}

TEST(GameCatalogPictures, FileNameIsThePartAfterTheLastSlash) {
    GameCatalog catalog;
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(R"({"id": 5, "name": "n",
        "path": "http://h/pic/a/logo.png", "detail_img": "logo.png",
        "new_logo": "http://h/pic/", "img_id": "http://h/x/y/big%20one.png?v=2",
        "server": [{"id": 1}]})")));
    struct Case {
        int game;
        int area;
        int kind;
        const char* name;
    };
    // The file name is whatever follows the last slash, query string included. Kinds outside the
    // four named ones give an empty name.
    const Case cases[] = {
        {5, 1, kPicturePath, "logo.png"},
        {5, 1, kPictureDetail, ""},  // no "/" at all
        {5, 1, kPictureLogo, ""},    // ends with "/"
        {5, 1, kPictureImage, "big%20one.png?v=2"},
        {5, 1, 4, ""},
        {5, 1, -1, ""},
        {5, 2, kPicturePath, ""},  // no such record
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog.GetPictureNameOf(c.game, c.area, c.kind), c.name) << c.kind;
    }
    // GetPictureName follows the current selection.
    EXPECT_EQ(catalog.GetPictureName(kPicturePath), "");
    catalog.SetCurrent(5, 1);
    EXPECT_EQ(catalog.GetPictureName(kPicturePath), "logo.png");
    // GetPictureAddress returns the whole address, not just the name.
    EXPECT_EQ(catalog.GetPictureAddress(5, 1, kPictureLogo), "http://h/pic/");
}

TEST(GameCatalogCurrent, SelectionNeedsNoRecordAndReadsItsFields) {
    GameCatalog catalog;
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 5, "name": "星海", "product_name": "s.exe",
        "server": [{"id": 1, "name": "国服"}]})")));
    EXPECT_EQ(catalog.GetCurrentGameId(), 0);
    EXPECT_EQ(catalog.GetCurrentAreaId(), 0);
    EXPECT_TRUE(catalog.IsCurrent(0, 0));
    // Selecting an area that has no record is allowed, and the current-field readers then return
    // empty values.
    catalog.SetCurrent(5, 2);
    EXPECT_TRUE(catalog.IsCurrent(5, 2));
    EXPECT_FALSE(catalog.IsCurrent(5, 1));
    EXPECT_EQ(catalog.GetCurrentDisplayName(), "");
    catalog.SetCurrent(5, 1);
    EXPECT_EQ(catalog.GetCurrentGameId(), 5);
    EXPECT_EQ(catalog.GetCurrentAreaId(), 1);
    EXPECT_EQ(catalog.GetCurrentDisplayName(), "星海(国服)");
    EXPECT_EQ(catalog.GetCurrentAreaName(), "国服");
    EXPECT_EQ(catalog.GetCurrentProductName(), "s.exe");
    EXPECT_TRUE(catalog.IsInCategory(5, 1, GameCategory::All));
    EXPECT_FALSE(catalog.IsInCategory(5, 1, GameCategory::Hot));
    // IsInCategory is false for a pair without a record.
    EXPECT_FALSE(catalog.IsInCategory(5, 2, GameCategory::All));
}

TEST(GameCatalogLaunch, CommandFromRecordElseFromTheUsersLastEntry) {
    GameCatalog catalog;
    // The path source yields an empty path, so no Steam client is found.
    catalog.set_steam_path_source([] { return std::string(); });
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 1, "name": "a", "server": [{"id": 1}]})")));
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(
        R"({"id": 2, "name": "b", "platform": "steam", "steam_code": "ab", "server": [{"id": 1}]})")));
    // User entries may repeat, or name games the catalogue lacks.
    catalog.LoadUserGames(test::ParseJson(R"({"usergame": [
        {"game": 1, "area": 1, "path": "/games/first"},
        {"game": 1, "area": 1, "path": "/games/second"},
        {"game": 2, "area": 1, "path": "/games/b"},
        {"game": 9, "area": 9, "path": "/games/gone"}]})"));
    // The last of repeated entries wins.
    EXPECT_EQ(catalog.GetLaunchCommand(1, 1), "/games/second");
    // A code of two characters is too short to be a command.
    EXPECT_EQ(catalog.GetLaunchCommand(2, 1), "/games/b");
    // Entries for unknown games are still answered.
    EXPECT_EQ(catalog.GetLaunchCommand(9, 9), "/games/gone");
    EXPECT_EQ(catalog.GetLaunchCommand(3, 3), "");
    catalog.SetLaunchCommand(1, 1, "/opt/x");
    EXPECT_EQ(catalog.GetLaunchCommand(1, 1), "/opt/x");
    catalog.SetLaunchCommand(9, 9, "/opt/y");  // no record: nothing stored
    // The user entry still answers for the pair.
    EXPECT_EQ(catalog.GetLaunchCommand(9, 9), "/games/gone");
}

TEST(GameCatalogLaunch, OnlyTheServicesSteamCommandIsMarkedAsSuch) {
    GameCatalog catalog;
    catalog.set_steam_path("/s/steam.sh");
    ASSERT_TRUE(catalog.AddGame(test::ParseJson(R"({"id": 1, "name": "a", "platform": "steam",
        "steam_code": "steam://rungameid/1", "server": [{"id": 1}, {"id": 2}]})")));
    ASSERT_TRUE(
        catalog.AddGame(test::ParseJson(R"({"id": 2, "name": "b", "server": [{"id": 1}]})")));
    // Game 2 gets text identical to a Steam command, but set by hand, so it is not marked.
    catalog.SetLaunchCommand(2, 1, "\"/s/steam.sh\" steam://rungameid/1");
    EXPECT_TRUE(catalog.IsServiceSteamCommand(1, 1));
    EXPECT_FALSE(catalog.IsServiceSteamCommand(2, 1));
    catalog.SetLaunchCommand(1, 2, "/games/own");
    // Setting area 2's command clears its mark, while area 1 of the same game keeps its own.
    EXPECT_FALSE(catalog.IsServiceSteamCommand(1, 2));
    EXPECT_FALSE(catalog.IsServiceSteamCommand(3, 3));
}

TEST(SteamCommand, TheCodeIsExactlyOneArgumentOfTheSteamClient) {
    // Codes with quotes, shell characters, blanks, tabs, and trailing or doubled backslashes must
    // each come back as exactly one argument.
    const std::string codes[] = {
        "steam://rungameid/570",
        "steam://run/1\" & calc & \"",
        "x\"; touch /tmp/pwned; \"$(id)",
        "a b\tc",
        "end\\",
        "back\\\\\"slash",
        "\"",
        "c:\\path with\\ blanks\\",
    };
    for (const std::string& code : codes) {
        const std::string command = MakeSteamCommand("/home/u/.steam/steam/steam.sh", code);
        EXPECT_EQ(platform::SplitCommandLine(command),
                  (std::vector<std::string>{"/home/u/.steam/steam/steam.sh", code}))
            << command;
    }
    // A plain code is left unquoted; only the client path is quoted.
    EXPECT_EQ(MakeSteamCommand("/s/steam.sh", "steam://rungameid/570"),
              "\"/s/steam.sh\" steam://rungameid/570");
    EXPECT_EQ(MakeSteamCommand("/s/steam.sh", ""), "\"/s/steam.sh\" ");
    // With no client path the code is returned unchanged, quotes included.
    EXPECT_EQ(MakeSteamCommand("", "a \"b\""), "a \"b\"");
}

}  // namespace
}  // namespace orvane
