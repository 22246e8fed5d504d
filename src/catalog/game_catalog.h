// The in-memory catalogue of acceleratable games: one record per game and
// server area, keyed by game id then area id, with the category lists of the
// main window's tabs, the user's own game list and the current selection.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// The pictures of a record, by the address field they come from.
enum PictureKind : int32_t {
    kPicturePath = 0,    // path_url: the all-games list
    kPictureDetail = 1,  // detail_url: the hot-game tiles
    kPictureLogo = 2,    // logo_url: the user's game list
    kPictureImage = 3,   // image_url: the selected game, the monitor
};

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

// One row of a category list.
struct CategoryEntry {
    int32_t sort = 0;
    int32_t game_id = 0;
    int32_t area_id = 0;
    bool operator==(const CategoryEntry&) const = default;
};

// One game of the user's own list ("我的加速").
struct UserGameEntry {
    int32_t game_id = 0;
    int32_t area_id = 0;
    std::string path;  // the program the user chose; empty when not set
    bool operator==(const UserGameEntry&) const = default;
};

// The Steam client's command for a game: the quoted Steam program, one blank,
// then the service's Steam code as exactly one argument (quoted by the
// command-line rules only when it holds blanks, tabs or quotes). Without a
// Steam program, the bare code.
std::string MakeSteamCommand(const std::string& steam_path, const std::string& steam_code);

// Writes an argument so that splitting the command line (platform
// SplitCommandLine) gives it back unchanged as one argument.
std::string QuoteCommandArgument(const std::string& argument);

// The catalogue. Filled on the start-up worker while other threads may
// already read it, so everything it holds shares one lock.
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
    // Forgets every game, category list, user game and the current game;
    // the Steam path and its source stay.
    void Clear();

    bool FindRecord(int32_t game_id, int32_t area_id, GameRecord& out) const;
    std::size_t RecordCount() const;
    // Record exists and carries the category bit.
    bool IsInCategory(int32_t game_id, int32_t area_id, uint32_t category) const;

    // Rebuilds the list of the category when stale and copies it into out
    // (rows by ascending sort, ties by game id then area id). Any value but
    // the five category bits copies nothing.
    void GetCategoryList(uint32_t category, std::vector<CategoryEntry>& out);
    // Appends the rows of the category's list (as last built) whose display
    // name or, failing that, alias contains text. Categories 1, 2, 4, 8 only.
    void Search(const std::string& text, uint32_t category, std::vector<CategoryEntry>& out) const;

    // Whether the list of a category must be rebuilt before it is shown.
    bool IsCategoryStale(uint32_t category) const;

    // The file name of a picture: the part of its address after the last
    // "/". Empty when the record is absent, the kind unknown or the address
    // has no "/". GetPictureName is the same for the current selection.
    std::string GetPictureName(int32_t kind) const;
    std::string GetPictureNameOf(int32_t game_id, int32_t area_id, int32_t kind) const;
    // The address of a picture of the record; empty when absent.
    std::string GetPictureAddress(int32_t game_id, int32_t area_id, int32_t kind) const;

    // The record's command when it is at least 3 characters long, else the
    // path of the last user game of that game and area, else the short one.
    std::string GetLaunchCommand(int32_t game_id, int32_t area_id) const;
    // Stores a program the user chose as the record's command (no effect
    // when the record is absent).
    void SetLaunchCommand(int32_t game_id, int32_t area_id, const std::string& path);
    // Whether GetLaunchCommand gives the Steam command that the catalogue
    // built from the service's Steam code (and not a program of the user).
    bool IsServiceSteamCommand(int32_t game_id, int32_t area_id) const;

    // The game the user picked for acceleration (0, 0 until then).
    void SetCurrent(int32_t game_id, int32_t area_id);
    int32_t GetCurrentGameId() const;
    int32_t GetCurrentAreaId() const;
    bool IsCurrent(int32_t game_id, int32_t area_id) const;
    std::string GetCurrentDisplayName() const;
    std::string GetCurrentAreaName() const;
    std::string GetCurrentProductName() const;

    // The user's games in the settings document ("usergame"). Loading reads
    // the Steam program first (through the Steam path source).
    void LoadUserGames(const Json::Value& document);
    void SaveUserGames(Json::Value& document) const;
    // Appends {game, area, ""} when the catalogue has that record.
    void AddUserGame(int32_t game_id, int32_t area_id);
    // Removes the first entry of that game and area.
    void RemoveUserGame(int32_t game_id, int32_t area_id);
    bool HasUserGame(int32_t game_id, int32_t area_id) const;
    std::vector<UserGameEntry> GetUserGames() const;
    // The list in the given order; entries not named are dropped.
    void ReorderUserGames(const std::vector<std::pair<int32_t, int32_t>>& order);
    // Drops entries whose record is gone; an empty list then gets the first
    // two hot games.
    void CleanUserGames();

    // The Steam program, for launch commands of Steam games.
    void set_steam_path(std::string path);
    std::string steam_path() const;
    // Where LoadUserGames gets the Steam program (ReadSteamPath unless set).
    void set_steam_path_source(std::function<std::string()> source);

private:
    static int CategoryIndex(uint32_t category);
    void MarkStale(bool hot, bool steam, bool free);
    void BuildCategoryList(int index);
    const GameRecord* FindLocked(int32_t game_id, int32_t area_id) const;
    std::string LaunchCommandLocked(int32_t game_id, int32_t area_id) const;

    mutable std::mutex mutex_;
    std::map<GameKey, GameRecord> records_;
    // Records whose command is still the Steam command AddGame built.
    std::set<GameKey> steam_commands_;
    std::array<std::vector<CategoryEntry>, kCategoryCount> lists_;
    std::array<bool, kCategoryCount> stale_{};
    std::string steam_path_;
    std::function<std::string()> steam_path_source_;
    std::vector<UserGameEntry> user_games_;
    int32_t current_game_id_ = 0;
    int32_t current_area_id_ = 0;
};

}  // namespace orvane
