/*
 * Checks LoadGameList against a recording server that plays the game-list service. The tests cover
 * which games reach the GameCatalog, how a refusal, a non-JSON body or an unreachable service
 * fails, and what request is sent. Each test starts with an empty catalog and the service address
 * pointing at server_.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/game_list_loader.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

class GameListTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Settings::Instance().set_service_address(server_.BaseAddress());
    }

    void Answer(ScriptedAnswer answer) {
        server_.SetHandler([answer](const RecordedRequest&) { return answer; });
    }

    RecordingHttpServer server_{nullptr};
    GameCatalog catalog_;
};

TEST_F(GameListTest, EveryGameOfTheListIsAdded) {
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"([
        {"id": 1, "name": "绝地", "server": [{"id": 10, "name": "亚服"}, {"id": 11, "name": "美服"}]},
        {"id": "2", "name": "broken"},
        {"id": 3, "name": "Solo"}
    ])")));
    ASSERT_TRUE(LoadGameList(catalog_));
    EXPECT_EQ(catalog_.RecordCount(), 3u);
    GameRecord record;
    ASSERT_TRUE(catalog_.FindRecord(1, 11, record));
    // A server's record is named after the game, followed by the server name in brackets; a game
    // without servers is found with area 0.
    EXPECT_EQ(record.display_name, "绝地(美服)");
    EXPECT_TRUE(catalog_.FindRecord(3, 0, record));
    EXPECT_NE(Log().find("接口--/api/game/get_game_list_v2 解析出错\r\n"), std::string::npos);

    ASSERT_EQ(server_.RequestCount(), 1u);
    // The list path ends in a space, which EncodeBlanks sends as %20, so the server must see it
    // encoded.
    EXPECT_EQ(server_.Requests()[0].target, "/api/game/get_game_list_v2%20");
    EXPECT_EQ(test::TicketText(server_.Requests()[0]), "");
}

TEST_F(GameListTest, ARefusalIsLoggedAndAddsNothing) {
    Answer(
        test::ServiceAnswer(3, "", "列表不可用", test::ParseJson(R"([{"id": 1, "name": "n"}])")));
    EXPECT_FALSE(LoadGameList(catalog_));
    EXPECT_EQ(catalog_.RecordCount(), 0u);
    EXPECT_NE(Log().find(": 列表不可用\n"), std::string::npos);
}

TEST_F(GameListTest, NoAnswerIsAFailedFetch) {
    // A body that is not an enveloped answer fails the load just as a port nothing listens on
    // does.
    Answer(ScriptedAnswer::Text("<html>gateway</html>"));
    EXPECT_FALSE(LoadGameList(catalog_));
    Settings::Instance().set_service_address("http://127.0.0.1:" +
                                             std::to_string(test::DeadPort()));
    EXPECT_FALSE(LoadGameList(catalog_));
    EXPECT_EQ(catalog_.RecordCount(), 0u);
}

TEST_F(GameListTest, AnAnswerWithoutAListHoldsNoGames) {
    // An object instead of an array is not an error: the load succeeds with no games.
    Answer(test::ServiceAnswer(0, "", "", test::ParseJson(R"({"id": 1, "name": "n"})")));
    EXPECT_TRUE(LoadGameList(catalog_));
    EXPECT_EQ(catalog_.RecordCount(), 0u);
}

}  // namespace
}  // namespace orvane
