/*
 * Tests the saved per-user game list that GameCatalog keeps: reading it from a parsed settings
 * document, trimming it against the games the catalog offers, editing and reordering it, and
 * writing it back, both directly and through the settings file. The fixture gives the catalog a
 * fixed Steam program path and can fill it with four games through AddGame. CleanUserGames checks
 * entries against games already added, so each test calls it after both LoadUserGames and Fill.
 * When the list is empty or none of its entries survive, CleanUserGames puts the first two hot
 * records in their place. The last test reads the catalog from the test thread while a writer
 * thread keeps adding games.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/user_game_section.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "support/json_parse.h"

namespace orvane {
namespace {

using Entries = std::vector<UserGameEntry>;

// Three hot records (by sort: 3/1, 1/2, 1/1), one plain one and a Steam game.
class UserGamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this and returns steam_path_ at the moment it is called, so the
        // catalog reads whatever the member holds when it loads, not when it is set up.
        catalog_.set_steam_path_source([this] { return steam_path_; });
    }
    void Fill() {
        for (const char* game : {
                 R"({"id": 1, "name": "a", "server": [
                     {"id": 1, "sort": 7, "recommend": 1}, {"id": 2, "sort": 4, "recommend": 1}]})",
                 R"({"id": 3, "name": "c", "server": [{"id": 1, "sort": -1, "recommend": 1}]})",
                 R"({"id": 4, "name": "d", "server": [{"id": 1, "sort": -5}]})",
                 R"({"id": 5, "name": "e", "platform": "steam", "steam_code": "steam://rungameid/5",
                     "server": [{"id": 1, "sort": 0}]})",
             }) {
            // ASSERT_TRUE inside a helper leaves only Fill, not the test, so a failed AddGame
            // still lets the calling test run on with a partly filled catalog.
            ASSERT_TRUE(catalog_.AddGame(test::ParseJson(game))) << game;
        }
    }

    // Steam launch commands are this path in double quotes, then a space and the game's
    // steam_code.
    std::string steam_path_ = "/home/u/.steam/steam/steam.sh";
    GameCatalog catalog_;
};

TEST_F(UserGamesTest, LoadReadsTheSteamProgramThenTheEntriesAsTheyAre) {
    // The later entries carry a wrong type or an out-of-range value in each member: a text game
    // id, a fractional area, a numeric path, a game id above the 32-bit range, and a bare number
    // in place of an object.
    catalog_.LoadUserGames(test::ParseJson(R"({"usergame": [
        {"game": 4, "area": 1, "path": "/games/d"},
        {"game": 4, "area": 1},
        {"game": "7", "area": 2.5, "path": 3},
        {"game": 8589934592, "area": -1, "path": ""},
        5
    ]})"));
    EXPECT_EQ(catalog_.steam_path(), steam_path_);
    // Malformed members read as 0 or empty text; nothing is checked yet.
    EXPECT_EQ(catalog_.GetUserGames(),
              (Entries{{4, 1, "/games/d"}, {4, 1, ""}, {0, 0, ""}, {0, -1, ""}, {0, 0, ""}}));
    // Steam games added afterwards use the Steam program just read.
    Fill();
    // Game 5 is added only after loading, yet its command already uses the path read during
    // LoadUserGames.
    EXPECT_EQ(catalog_.GetLaunchCommand(5, 1), "\"" + steam_path_ + "\" steam://rungameid/5");
}

TEST_F(UserGamesTest, DocumentsWithoutAList) {
    // In each document "usergame" is missing, null, an object or a string, or the root is an
    // array; a fresh catalog for each case keeps one case's list from leaking into the next.
    for (const char* document : {R"({})", R"({"usergame": null})", R"({"usergame": {"game": 1}})",
                                 R"({"usergame": "x"})", R"([1])"}) {
        GameCatalog catalog;
        catalog.set_steam_path_source([] { return std::string(); });
        catalog.LoadUserGames(test::ParseJson(document));
        EXPECT_TRUE(catalog.GetUserGames().empty()) << document;
    }
}

// Hot records are taken in ascending sort order: sort -1 gives game 3 area 1 and sort 4 gives game
// 1 area 2, while sort 7 (game 1 area 1) comes third and is left out.
TEST_F(UserGamesTest, FirstStartGetsTheFirstTwoHotGames) {
    catalog_.LoadUserGames(test::ParseJson("{}"));
    Fill();
    catalog_.CleanUserGames();
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{3, 1, ""}, {1, 2, ""}}));
}

TEST_F(UserGamesTest, FewerHotGamesThanTwo) {
    // Only game 3 is marked recommend, so just one hot record exists and the list holds one entry;
    // game 4 has no recommend flag and is never chosen.
    ASSERT_TRUE(catalog_.AddGame(
        test::ParseJson(R"({"id": 3, "name": "c", "server": [{"id": 1, "recommend": 1}]})")));
    ASSERT_TRUE(catalog_.AddGame(test::ParseJson(R"({"id": 4, "name": "d", "server": [{"id": 1}]})")));
    catalog_.CleanUserGames();
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{3, 1, ""}}));
    // With no games at all, cleaning leaves the list empty.
    GameCatalog empty;
    empty.CleanUserGames();
    EXPECT_TRUE(empty.GetUserGames().empty());
}

TEST_F(UserGamesTest, GamesNoLongerOfferedAreDroppedAtStart) {
    // Game 9 is not offered, and game 1 has no area 3, so an entry survives only when both its
    // game and its area exist; the survivors keep their order and saved paths.
    catalog_.LoadUserGames(test::ParseJson(R"({"usergame": [
        {"game": 9, "area": 1, "path": "/gone"},
        {"game": 4, "area": 1, "path": "/games/d"},
        {"game": 1, "area": 3},
        {"game": 5, "area": 1}]})"));
    Fill();
    catalog_.CleanUserGames();
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{4, 1, "/games/d"}, {5, 1, ""}}));

    // When every saved game is gone, the hot games take their place.
    GameCatalog other;
    other.set_steam_path_source([] { return std::string(); });
    // The list is not empty at load, but its only entry is dropped, so the hot fallback still
    // applies.
    other.LoadUserGames(test::ParseJson(R"({"usergame": [{"game": 9, "area": 1}]})"));
    ASSERT_TRUE(
        other.AddGame(test::ParseJson(R"({"id": 3, "name": "c", "server": [{"id": 1, "recommend": 1}]})")));
    other.CleanUserGames();
    EXPECT_EQ(other.GetUserGames(), (Entries{{3, 1, ""}}));
}

TEST_F(UserGamesTest, AddRemoveAndHas) {
    Fill();
    // AddUserGame ignores games the catalog does not hold but appends duplicates.
    catalog_.AddUserGame(9, 9);  // not in the catalogue
    catalog_.AddUserGame(4, 1);
    catalog_.AddUserGame(1, 2);
    catalog_.AddUserGame(4, 1);  // a second entry: the window avoids this
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{4, 1, ""}, {1, 2, ""}, {4, 1, ""}}));
    EXPECT_TRUE(catalog_.HasUserGame(1, 2));
    EXPECT_FALSE(catalog_.HasUserGame(1, 1));
    EXPECT_FALSE(catalog_.HasUserGame(9, 9));
    // Only the first matching entry is removed: {4,1},{1,2},{4,1} becomes {1,2},{4,1}.
    catalog_.RemoveUserGame(4, 1);
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{1, 2, ""}, {4, 1, ""}}));
    // Removing an entry that is not in the list changes nothing.
    catalog_.RemoveUserGame(7, 7);
    catalog_.RemoveUserGame(1, 2);
    catalog_.RemoveUserGame(4, 1);
    EXPECT_TRUE(catalog_.GetUserGames().empty());
    EXPECT_FALSE(catalog_.HasUserGame(4, 1));
}

TEST_F(UserGamesTest, ReorderFollowsTheGivenOrderAndDropsTheRest) {
    catalog_.LoadUserGames(test::ParseJson(R"({"usergame": [
        {"game": 1, "area": 1, "path": "p1"}, {"game": 3, "area": 1, "path": "p3"},
        {"game": 1, "area": 1, "path": "p1b"}, {"game": 4, "area": 1, "path": "p4"}]})"));
    // Entries follow the order of the given keys, and entries with the same key keep their
    // relative order (p1 before p1b). Game 3 is not named, so it is dropped, and the key {8,8}
    // matches nothing, so it adds nothing.
    catalog_.ReorderUserGames({{4, 1}, {1, 1}, {8, 8}});
    EXPECT_EQ(catalog_.GetUserGames(), (Entries{{4, 1, "p4"}, {1, 1, "p1"}, {1, 1, "p1b"}}));
    // An empty order drops every entry.
    catalog_.ReorderUserGames({});
    EXPECT_TRUE(catalog_.GetUserGames().empty());
}

TEST_F(UserGamesTest, SaveWritesEveryEntryWithItsLaunchCommand) {
    catalog_.LoadUserGames(test::ParseJson(R"({"usergame": [
        {"game": 4, "area": 1, "path": "/games/d"},
        {"game": 5, "area": 1, "path": "/old/steam"},
        {"game": 1, "area": 2}]})"));
    Fill();
    // Sets the saved path of the game 1, area 2 entry only.
    catalog_.SetLaunchCommand(1, 2, "/games/a b/a");
    Json::Value document(Json::objectValue);
    document["jl"] = 1;
    // The document's other members ("jl") are kept. The Steam game's loaded path "/old/steam" is
    // replaced by its launch command, while the other games keep their own paths.
    catalog_.SaveUserGames(document);
    EXPECT_EQ(document, test::ParseJson(R"({"jl": 1, "usergame": [
        {"game": 4, "area": 1, "path": "/games/d"},
        {"game": 5, "area": 1, "path": "\"/home/u/.steam/steam/steam.sh\" steam://rungameid/5"},
        {"game": 1, "area": 2, "path": "/games/a b/a"}]})"));
}

TEST_F(UserGamesTest, AnEmptyListIsSavedAsNull) {
    Json::Value document(Json::objectValue);
    // An empty list is written as a member holding null, not as an empty array or a missing
    // member.
    catalog_.SaveUserGames(document);
    ASSERT_TRUE(document.isMember("usergame"));
    EXPECT_TRUE(document["usergame"].isNull());
}

// The section travels through the settings file itself.
class UserGameSectionTest : public UserGamesTest {
protected:
    // Settings is a process-wide instance, so it is reset before and after each test, and the
    // catalog's section is installed anew each time.
    void SetUp() override {
        UserGamesTest::SetUp();
        Settings::Instance().Reset();
        InstallUserGameSection(catalog_);
    }
    void TearDown() override { Settings::Instance().Reset(); }

    // Writes the settings file into the temporary folder, then parses orvane.ini back and returns
    // only its "usergame" member.
    Json::Value SavedUserGames() {
        EXPECT_TRUE(Settings::Instance().SaveSettings(folder_.path()));
        return test::ParseJson(folder_.Read("orvane.ini"))["usergame"];
    }

    test::TempFolder folder_;
};

TEST_F(UserGameSectionTest, FirstStartSavesTheHotGames) {
    // Loading from a folder with no settings file still succeeds and still reads the Steam path;
    // nothing is saved before the list is cleaned.
    ASSERT_TRUE(Settings::Instance().LoadSettings(folder_.path()));
    EXPECT_EQ(catalog_.steam_path(), steam_path_);
    EXPECT_TRUE(SavedUserGames().isNull());
    Fill();
    catalog_.CleanUserGames();
    EXPECT_EQ(SavedUserGames(), test::ParseJson(R"([{"game": 3, "area": 1, "path": ""},
                                          {"game": 1, "area": 2, "path": ""}])"));
}

TEST_F(UserGameSectionTest, SavedGamesComeBackAtTheNextStart) {
    // The entry for game 6 names a game the catalog will not offer, so cleaning drops it.
    folder_.Write("orvane.ini", R"({"jl": 2, "usergame": [
        {"game": 4, "area": 1, "path": "/games/d"}, {"game": 6, "area": 6, "path": "/gone"}]})");
    ASSERT_TRUE(Settings::Instance().LoadSettings(folder_.path()));
    Fill();
    catalog_.CleanUserGames();
    // The Steam game added after cleaning is saved with its launch command as its path.
    catalog_.AddUserGame(5, 1);
    EXPECT_EQ(SavedUserGames(), test::ParseJson(R"([{"game": 4, "area": 1, "path": "/games/d"},
        {"game": 5, "area": 1, "path": "\"/home/u/.steam/steam/steam.sh\" steam://rungameid/5"}])"));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The start-up worker may still add games while the windows read lists and
// the picture downloader walks them.
TEST(GameCatalogThreads, ReadersSeeWholeRecordsWhileGamesAreAdded) {
    // All hot records are marked recommend, and sort is kGames - id, so game 200 has sort 0 and
    // should come first once the writer finishes.
    GameCatalog catalog;
    constexpr int kGames = 200;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int id = 1; id <= kGames; ++id) {
            Json::Value game(Json::objectValue);
            game["id"] = id;
            game["name"] = "g" + std::to_string(id);
            game["server"][0]["id"] = 1;
            game["server"][0]["recommend"] = 1;
            game["server"][0]["sort"] = kGames - id;
            catalog.AddGame(game);
            catalog.AddUserGame(id, 1);
        }
        // Set only after the last add, so the reader's loop stops once every game is in.
        done = true;
    });
    std::size_t last_size = 0;
    while (!done) {
        std::vector<CategoryEntry> rows;
        catalog.GetCategoryList(GameCategory::Hot, rows);
        // Records only accumulate, so each list is at least as long as the one before.
        EXPECT_GE(rows.size(), last_size);  // records only accumulate
        last_size = rows.size();
        std::vector<CategoryEntry> found;
        catalog.Search("g", GameCategory::Hot, found);
        EXPECT_LE(found.size(), rows.size());
        for (const CategoryEntry& row : rows) {
            GameRecord record;
            // Every row in a list must resolve to a complete record, with a display name that
            // matches the game it was added as.
            ASSERT_TRUE(catalog.FindRecord(row.game_id, row.area_id, record));
            EXPECT_EQ(record.display_name, "g" + std::to_string(row.game_id) + "()");
        }
        // These results are not used; the calls only run alongside the writer.
        catalog.GetLaunchCommand(1, 1);
        catalog.GetUserGames();
    }
    // Join before the final checks, so they see all kGames records and user entries.
    writer.join();
    std::vector<CategoryEntry> rows;
    catalog.GetCategoryList(GameCategory::Hot, rows);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kGames));
    EXPECT_EQ(rows.front().game_id, kGames);
    EXPECT_EQ(catalog.GetUserGames().size(), static_cast<std::size_t>(kGames));
}

}  // namespace
}  // namespace orvane
