// The stand-in's data: games, probe zones, nodes, route tables, users and
// coupons, read from the JSON files of one folder. Every address in them
// must lie on the loopback network; a file that breaks that is refused.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::devservice {

struct UserFixture {
    std::string id;
    std::string username;
    std::string password;
    std::string phone;
    bool pc_sign = false;
    bool paid = false;
    long long vip_seconds_left = 0;  // membership end = load time + this
    long long vip_seconds_used = 0;  // membership start = load time - this
};

struct CouponFixture {
    std::string code;
    int days = 0;
    int uses = 0;  // how many more exchanges it allows
    bool expired = false;
};

struct NodeFixture {
    int id = 0;
    std::string name;
    std::string ip;
    std::string area;  // zone name, as the probe zones name it
    int port = 0;
    int drive_port = 0;
};

struct AreaLines {
    std::vector<int> node_ids;
    bool single = false;  // the smart line answers "is_alone" 1
};

struct Fixtures {
    Json::Value service;  // service.json as it is
    Json::Value games;    // games.json: the game list, picture paths relative
    Json::Value zones;    // lines.json "zones": [{"ip", "area"}]
    std::vector<NodeFixture> nodes;
    std::map<int, AreaLines> area_lines;             // area id -> nodes
    std::map<int, std::vector<std::string>> routes;  // area id -> "a.b.c.d/n"
    std::vector<UserFixture> users;
    std::vector<CouponFixture> coupons;

    const NodeFixture* FindNode(int id) const;
    // True when some game has this area (area 0: a game without areas).
    bool HasArea(int area_id) const;
    bool HasGameArea(int game_id, int area_id) const;
};

// Where the program finds its fixtures unless told otherwise.
std::string DefaultFixturesFolder();

bool LoadFixtures(const std::string& folder, Fixtures& out, std::string& error);

// "a.b.c.d/n" with n from 1 to 32 and a.b.c.d inside 127.0.0.0/8.
bool IsLoopbackRange(const std::string& range);

}  // namespace orvane::devservice
