// The in-memory catalogue of acceleratable games: one record per game and
// server area, keyed by game id then area id.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace orvane {

// The game id in the upper 32 bits, the area id's 32 bits in the lower ones.
using GameKey = int64_t;
GameKey MakeGameKey(int32_t game_id, int32_t area_id);

// Category bits of a record; the main window has one tab per bit.
namespace GameCategory {
inline constexpr uint32_t Overseas = 1;
inline constexpr uint32_t Steam = 2;
inline constexpr uint32_t Hot = 4;
inline constexpr uint32_t All = 8;
inline constexpr uint32_t LimitedFree = 16;
}  // namespace GameCategory

struct GameRecord {
    int32_t sort = 0;
    int32_t free_end_time = 0;  // end of a limited-time free period, seconds
    int32_t game_id = 0;
    int32_t area_id = 0;
    std::string area_name;
    std::string display_name;  // "name(area)", or the plain name without areas
    std::string alias;         // search key
    std::string launch_command;
    std::string logo_url;
    std::string path_url;
    std::string detail_url;
    std::string image_url;
    std::string product_name;
    uint32_t categories = 0;  // GameCategory bits
    Json::Value attributes;   // exactly "platform", "is_hot" and, with areas, "is_free"
};

// The catalogue. Filled on the start-up worker while other threads may
// already read it, so the records and the category state share one lock.
class GameCatalog {
public:
    static constexpr std::size_t kCategoryCount = 5;

    // The client's catalogue (created on first use).
    static GameCatalog& Instance();

    // Parses one game object of the service's list into one record per
    // area (one for a game without areas). A key that is already known keeps
    // its record. False when a member has the wrong type; nothing of that
    // game is added then.
    bool AddGame(const Json::Value& game);

    bool FindRecord(int32_t game_id, int32_t area_id, GameRecord& out) const;
    std::size_t RecordCount() const;

    // Whether the list of a category must be rebuilt before it is shown.
    bool IsCategoryStale(uint32_t category) const;

    // The Steam program, for launch commands of Steam games.
    void set_steam_path(std::string path);
    std::string steam_path() const;

private:
    static int CategoryIndex(uint32_t category);
    void MarkStale(bool hot, bool steam, bool free);

    mutable std::mutex mutex_;
    std::map<GameKey, GameRecord> records_;
    std::array<bool, kCategoryCount> stale_{};
    std::string steam_path_;
};

}  // namespace orvane
