// A node list of the tester's choosing: a system test names a tunnel node in
// a namespace of its own, outside the loopback fixtures.
#include <gtest/gtest.h>

#include "devservice/json_text.h"
#include "service_client.h"

namespace orvane::devservice::test {
namespace {

class ServerLinesScenarioTest : public ServiceFixture {
  protected:
    ServiceAnswer Lines(const std::string& area, const std::string& game) {
        return Call("/api/server/get_server_line", {{"server_id", area}, {"game_id", game}});
    }
};

TEST_F(ServerLinesScenarioTest, ReplacesOneAreasListAsItIsUntilRemoved) {
    const ServiceAnswer before = Lines("2051", "1006");
    ASSERT_EQ(before.ret(), 0) << before.msg();
    const ServiceAnswer other_before = Lines("2001", "1001");

    Json::Value node(Json::objectValue);
    node["id"] = 901;
    node["name"] = "隧道节点";
    node["ip"] = "10.203.0.2";
    Json::Value patch;
    patch["server_lines"]["2051"].append(node);
    SetScenario(patch);

    const ServiceAnswer replaced = Lines("2051", "1006");
    ASSERT_EQ(replaced.ret(), 0) << replaced.msg();
    EXPECT_EQ(ToJsonText(replaced.data()), ToJsonText(patch["server_lines"]["2051"]));
    // Other areas keep the fixture's nodes, and a wrong game still is refused.
    EXPECT_EQ(ToJsonText(Lines("2001", "1001").data()), ToJsonText(other_before.data()));
    EXPECT_EQ(Lines("2051", "1001").code(), "area_not_found");
    EXPECT_EQ(Control("GET", "/__scenario")["server_lines"]["2051"][0]["ip"].asString(),
              "10.203.0.2");

    Json::Value removal;
    removal["server_lines"]["2051"] = Json::Value();
    SetScenario(removal);
    EXPECT_EQ(ToJsonText(Lines("2051", "1006").data()), ToJsonText(before.data()));
}

TEST_F(ServerLinesScenarioTest, AKeyThatIsNoAreaIsRefused) {
    Json::Value patch;
    patch["server_lines"]["two"] = Json::Value(Json::arrayValue);
    long status = 0;
    const Json::Value answer = Control("POST", "/__scenario", patch, &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(answer["error"].asString().find("server_lines"), std::string::npos)
        << ToJsonText(answer);
}

}  // namespace
}  // namespace orvane::devservice::test
