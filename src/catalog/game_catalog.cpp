/*
 * Holds the service's game list as one record per game and area, keyed by MakeGameKey, together
 * with five category lists, the user's own game list, the current selection and the Steam path,
 * all guarded by one mutex. AddGame reads a whole game before it takes the lock, then inserts it
 * and marks the affected lists stale. GetCategoryList and CleanUserGames rebuild a stale list when
 * they need it. A launch command comes from the record when it has at least three characters,
 * otherwise from the user's saved entry. steam_commands_ marks records whose command was built
 * from the service's Steam code until SetLaunchCommand replaces it.
 */
#include "catalog/game_catalog.h"

#include <utility>
#include <vector>

#include "catalog/game_launch.h"
#include "core/json.h"

namespace orvane {

namespace {

// "equals 1" in the service's list: the number 1, however it is written.
bool EqualsOne(const Json::Value& value) { return value.isIntegral() && value.asLargestInt() == 1; }

// Exactly "steam": "Steam" or "steam " are other platforms.
bool IsSteam(const Json::Value& platform) {
    return platform.isString() && platform.asString() == "steam";
}

// Every record is in Overseas and All. For example, platform "steam" with is_hot 1 gives
// Overseas|All|Steam|Hot.
uint32_t CategoriesOf(const Json::Value& attributes) {
    uint32_t categories = GameCategory::Overseas | GameCategory::All;
    if (IsSteam(attributes["platform"])) categories |= GameCategory::Steam;
    if (EqualsOne(attributes["is_hot"])) categories |= GameCategory::Hot;
    if (EqualsOne(attributes["is_free"])) categories |= GameCategory::LimitedFree;
    return categories;
}

constexpr const char* kUserGameKey = "usergame";

// The settings file is the user's own; a member of the wrong type reads as
// 0 or empty text instead of stopping the load.
int32_t IntOf(const Json::Value& object, const char* key) {
    return json::Int32(object, key).value_or(0);
}

std::string TextOf(const Json::Value& object, const char* key) {
    return json::Text(object, key).value_or("");
}

// "a/b/logo.png" gives "logo.png". An address without a slash, or one ending in a slash, gives
// empty text.
std::string NameAfterLastSlash(const std::string& address) {
    const std::size_t slash = address.rfind('/');
    return slash == std::string::npos ? std::string() : address.substr(slash + 1);
}

}  // namespace

std::string QuoteCommandArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // ...and before the closing quote.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string MakeSteamCommand(const std::string& steam_path, const std::string& steam_code) {
    // Without a Steam path, the code is returned unquoted. An empty code leaves the command ending
    // in a space after the quoted path.
    if (steam_path.empty()) return steam_code;
    // The code comes from the service: it may only ever be the Steam
    // client's one argument.
    return "\"" + steam_path + "\" " + (steam_code.empty() ? "" : QuoteCommandArgument(steam_code));
}

GameKey MakeGameKey(int32_t game_id, int32_t area_id) {
    // The area's bits are taken as they are: a negative area id filling the
    // upper half would make different games share a key.
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(game_id)) << 32) |
                          static_cast<uint32_t>(area_id);
    return static_cast<GameKey>(bits);
}

GameCatalog& GameCatalog::Instance() {
    static GameCatalog catalog;
    return catalog;
}

void GameCatalog::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    steam_commands_.clear();
    for (auto& list : lists_) list.clear();
    // The lists are emptied too, so clearing every stale flag leaves no list that needs a rebuild.
    // The Steam path and its source are kept.
    stale_ = {};
    user_games_.clear();
    current_game_id_ = 0;
    current_area_id_ = 0;
}

bool GameCatalog::AddGame(const Json::Value& game) {
    // steam_path() takes mutex_ itself, so it is read here, before this method locks.
    const std::string steam_path = this->steam_path();

    std::vector<GameRecord> records;
    bool hot = false;
    bool steam = false;
    bool free = false;
    // Everything is read before anything is added, so a game with a member
    // of the wrong type leaves no records behind.
    try {
        GameRecord base;
        base.game_id = game["id"].asInt();
        base.alias = game["alias"].asString();
        const std::string name = game["name"].asString();
        base.path_url = game["path"].asString();
        base.logo_url = game["new_logo"].asString();
        base.image_url = game["img_id"].asString();
        base.detail_url = game["detail_img"].asString();
        base.product_name = game["product_name"].asString();
        base.attributes = Json::Value(Json::objectValue);
        base.attributes["platform"] = game["platform"];
        steam = IsSteam(game["platform"]);
        if (steam)
            base.launch_command = MakeSteamCommand(steam_path, game["steam_code"].asString());

        const Json::Value& areas = game["server"];
        if (areas.isArray() && !areas.empty()) {
            // Example: areas A (no game_img), B ("b.png", 5 characters) and C (no game_img) get
            // the base logo, b.png and b.png.
            std::string logo = base.logo_url;
            for (const Json::Value& area : areas) {
                GameRecord record = base;
                record.area_id = area["id"].asInt();
                record.area_name = area["name"].asString();
                // An area picture replaces the logo for this area and the
                // ones after it.
                const std::string area_logo = area["game_img"].asString();
                if (area_logo.size() >= 5) logo = area_logo;
                record.logo_url = logo;
                record.display_name = name + "(" + record.area_name + ")";
                // "recommend" is stored as 0 or 1. "is_free" is copied as it stands, and EqualsOne
                // judges it later.
                record.attributes["is_hot"] = EqualsOne(area["recommend"]) ? 1 : 0;
                record.attributes["is_free"] = area["is_free"];
                record.free_end_time = area["free_end_time"].asInt();
                record.categories = CategoriesOf(record.attributes);
                hot = hot || EqualsOne(record.attributes["is_hot"]);
                free = free || EqualsOne(record.attributes["is_free"]);
                record.sort = area["sort"].asInt();
                records.push_back(std::move(record));
            }
        } else {
            GameRecord record = base;
            record.display_name = name;
            record.attributes["is_hot"] = 0;
            record.categories = CategoriesOf(record.attributes);
            record.sort = game["sort"].asInt();
            // Without areas the game object's own flags mark the lists.
            hot = EqualsOne(game["is_hot"]);
            free = EqualsOne(game["is_free"]);
            records.push_back(std::move(record));
        }
    } catch (const Json::Exception&) {
        return false;
    }

    std::lock_guard lock(mutex_);
    for (GameRecord& record : records) {
        const GameKey key = MakeGameKey(record.game_id, record.area_id);
        // try_emplace keeps the first record for a key, so a game listed twice keeps its first
        // version. Only a newly inserted record is marked as a service Steam command. The lists
        // are marked stale even when nothing was inserted.
        if (records_.try_emplace(key, std::move(record)).second && steam) {
            steam_commands_.insert(key);
        }
    }
    MarkStale(hot, steam, free);
    return true;
}

bool GameCatalog::FindRecord(int32_t game_id, int32_t area_id, GameRecord& out) const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(game_id, area_id);
    if (record == nullptr) return false;
    out = *record;
    return true;
}

std::size_t GameCatalog::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

bool GameCatalog::IsInCategory(int32_t game_id, int32_t area_id, uint32_t category) const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(game_id, area_id);
    return record != nullptr && (record->categories & category) != 0;
}

void GameCatalog::GetCategoryList(uint32_t category, std::vector<CategoryEntry>& out) {
    const int index = CategoryIndex(category);
    // An unknown or combined category leaves out untouched. Otherwise out is replaced by a copy of
    // the list.
    if (index < 0) return;
    std::lock_guard lock(mutex_);
    const auto slot = static_cast<std::size_t>(index);
    if (stale_[slot]) {
        BuildCategoryList(index);
        stale_[slot] = false;
    }
    out = lists_[slot];
}

void GameCatalog::Search(const std::string& text, uint32_t category,
                         std::vector<CategoryEntry>& out) const {
    // The limited-free tab has no search.
    if (category == GameCategory::LimitedFree) return;
    const int index = CategoryIndex(category);
    if (index < 0) return;
    std::lock_guard lock(mutex_);
    // The list is searched as last built, without a rebuild, and matches are appended to out. The
    // match is a case-sensitive substring test, so empty text matches every row.
    for (const CategoryEntry& row : lists_[static_cast<std::size_t>(index)]) {
        const GameRecord* record = FindLocked(row.game_id, row.area_id);
        if (record == nullptr) continue;
        if (record->display_name.find(text) != std::string::npos ||
            record->alias.find(text) != std::string::npos) {
            out.push_back(row);
        }
    }
}

bool GameCatalog::IsCategoryStale(uint32_t category) const {
    const int index = CategoryIndex(category);
    if (index < 0) return false;
    std::lock_guard lock(mutex_);
    return stale_[static_cast<std::size_t>(index)];
}

std::string GameCatalog::GetPictureName(int32_t kind) const {
    int32_t game_id = 0;
    int32_t area_id = 0;
    {
        std::lock_guard lock(mutex_);
        game_id = current_game_id_;
        area_id = current_area_id_;
    }
    return GetPictureNameOf(game_id, area_id, kind);
}

std::string GameCatalog::GetPictureNameOf(int32_t game_id, int32_t area_id, int32_t kind) const {
    return NameAfterLastSlash(GetPictureAddress(game_id, area_id, kind));
}

std::string GameCatalog::GetPictureAddress(int32_t game_id, int32_t area_id, int32_t kind) const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(game_id, area_id);
    // An unknown game or kind gives empty text.
    if (record == nullptr) return {};
    switch (kind) {
        case kPicturePath:
            return record->path_url;
        case kPictureDetail:
            return record->detail_url;
        case kPictureLogo:
            return record->logo_url;
        case kPictureImage:
            return record->image_url;
        default:
            return {};
    }
}

std::string GameCatalog::GetLaunchCommand(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    return LaunchCommandLocked(game_id, area_id);
}

void GameCatalog::SetLaunchCommand(int32_t game_id, int32_t area_id, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(MakeGameKey(game_id, area_id));
    if (it == records_.end()) return;
    it->second.launch_command = path;
    // After a user-set command, the record no longer counts as carrying the service's Steam
    // command.
    steam_commands_.erase(it->first);
}

bool GameCatalog::IsServiceSteamCommand(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(game_id, area_id);
    if (record == nullptr || steam_commands_.count(MakeGameKey(game_id, area_id)) == 0) {
        return false;
    }
    // True only while the key is marked and the command in effect is still the record's own. A
    // record command shorter than three characters gives way to the user entry's path.
    return LaunchCommandLocked(game_id, area_id) == record->launch_command;
}

void GameCatalog::SetCurrent(int32_t game_id, int32_t area_id) {
    std::lock_guard lock(mutex_);
    current_game_id_ = game_id;
    current_area_id_ = area_id;
}

int32_t GameCatalog::GetCurrentGameId() const {
    std::lock_guard lock(mutex_);
    return current_game_id_;
}

int32_t GameCatalog::GetCurrentAreaId() const {
    std::lock_guard lock(mutex_);
    return current_area_id_;
}

bool GameCatalog::IsCurrent(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    return current_game_id_ == game_id && current_area_id_ == area_id;
}

std::string GameCatalog::GetCurrentDisplayName() const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(current_game_id_, current_area_id_);
    return record != nullptr ? record->display_name : std::string();
}

std::string GameCatalog::GetCurrentAreaName() const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(current_game_id_, current_area_id_);
    return record != nullptr ? record->area_name : std::string();
}

std::string GameCatalog::GetCurrentProductName() const {
    std::lock_guard lock(mutex_);
    const GameRecord* record = FindLocked(current_game_id_, current_area_id_);
    return record != nullptr ? record->product_name : std::string();
}

void GameCatalog::LoadUserGames(const Json::Value& document) {
    std::function<std::string()> source;
    {
        std::lock_guard lock(mutex_);
        // The source is copied under the lock and called after the lock is released, since
        // set_steam_path takes the lock itself.
        source = steam_path_source_;
    }
    set_steam_path(source ? source() : ReadSteamPath());

    if (!document.isObject() || !document.isMember(kUserGameKey)) return;
    const Json::Value& list = document[kUserGameKey];
    if (!list.isArray()) return;
    std::lock_guard lock(mutex_);
    // Entries are appended without clearing the list or dropping duplicates, and they are not
    // checked against the records; CleanUserGames does that.
    for (const Json::Value& element : list) {
        user_games_.push_back(
            {IntOf(element, "game"), IntOf(element, "area"), TextOf(element, "path")});
    }
}

void GameCatalog::SaveUserGames(Json::Value& document) const {
    Json::Value& list = document[kUserGameKey];
    // A member that is not an array is reset to null, and append then turns it into an array. An
    // existing array keeps its items, and each entry is added after them.
    if (!list.isArray()) list = Json::Value();
    std::lock_guard lock(mutex_);
    for (const UserGameEntry& entry : user_games_) {
        Json::Value item(Json::objectValue);
        item["game"] = entry.game_id;
        item["area"] = entry.area_id;
        // The path saved is the command in effect: the record's own when it is three or more
        // characters long, else the entry's path.
        item["path"] = LaunchCommandLocked(entry.game_id, entry.area_id);
        list.append(item);
    }
}

void GameCatalog::AddUserGame(int32_t game_id, int32_t area_id) {
    std::lock_guard lock(mutex_);
    // Only games in the catalog are added. Adding the same game twice gives two entries.
    if (FindLocked(game_id, area_id) == nullptr) return;
    user_games_.push_back({game_id, area_id, {}});
}

void GameCatalog::RemoveUserGame(int32_t game_id, int32_t area_id) {
    std::lock_guard lock(mutex_);
    for (auto it = user_games_.begin(); it != user_games_.end(); ++it) {
        if (it->game_id == game_id && it->area_id == area_id) {
            // Only the first matching entry is removed.
            user_games_.erase(it);
            return;
        }
    }
}

bool GameCatalog::HasUserGame(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    for (const UserGameEntry& entry : user_games_) {
        if (entry.game_id == game_id && entry.area_id == area_id) return true;
    }
    return false;
}

std::vector<UserGameEntry> GameCatalog::GetUserGames() const {
    std::lock_guard lock(mutex_);
    return user_games_;
}

void GameCatalog::ReorderUserGames(const std::vector<std::pair<int32_t, int32_t>>& order) {
    std::lock_guard lock(mutex_);
    std::vector<UserGameEntry> reordered;
    for (const auto& [game_id, area_id] : order) {
        for (const UserGameEntry& entry : user_games_) {
            // Entries missing from order are dropped. A pair given twice in order, or an entry
            // listed twice, is copied again each time.
            if (entry.game_id == game_id && entry.area_id == area_id) reordered.push_back(entry);
        }
    }
    user_games_ = std::move(reordered);
}

void GameCatalog::CleanUserGames() {
    std::lock_guard lock(mutex_);
    std::erase_if(user_games_, [this](const UserGameEntry& entry) {
        return FindLocked(entry.game_id, entry.area_id) == nullptr;
    });
    if (!user_games_.empty()) return;
    // A first start (or every game gone): begin with the first hot games.
    const int hot = CategoryIndex(GameCategory::Hot);
    const auto slot = static_cast<std::size_t>(hot);
    if (stale_[slot]) {
        BuildCategoryList(hot);
        stale_[slot] = false;
    }
    const std::vector<CategoryEntry>& rows = lists_[slot];
    for (std::size_t i = 0; i < rows.size() && i < 2; ++i) {
        user_games_.push_back({rows[i].game_id, rows[i].area_id, {}});
    }
}

void GameCatalog::set_steam_path(std::string path) {
    std::lock_guard lock(mutex_);
    steam_path_ = std::move(path);
}

std::string GameCatalog::steam_path() const {
    std::lock_guard lock(mutex_);
    return steam_path_;
}

void GameCatalog::set_steam_path_source(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    steam_path_source_ = std::move(source);
}

int GameCatalog::CategoryIndex(uint32_t category) {
    // Only a single category bit maps to a slot. A combination such as Hot|Steam gives -1.
    switch (category) {
        case GameCategory::Overseas:
            return 0;
        case GameCategory::Steam:
            return 1;
        case GameCategory::Hot:
            return 2;
        case GameCategory::All:
            return 3;
        case GameCategory::LimitedFree:
            return 4;
        default:
            return -1;
    }
}

void GameCatalog::MarkStale(bool hot, bool steam, bool free) {
    // Overseas and All are always marked, because CategoriesOf gives every record both bits.
    stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Overseas))] = true;
    stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::All))] = true;
    if (hot) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Hot))] = true;
    if (steam) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Steam))] = true;
    if (free) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::LimitedFree))] = true;
}

void GameCatalog::BuildCategoryList(int index) {
    static constexpr uint32_t kBits[kCategoryCount] = {GameCategory::Overseas, GameCategory::Steam,
                                                       GameCategory::Hot, GameCategory::All,
                                                       GameCategory::LimitedFree};
    const auto slot = static_cast<std::size_t>(index);
    // A multimap keeps equal sort values in insertion order, which is the
    // record map's key order.
    std::multimap<int32_t, CategoryEntry> by_sort;
    for (const auto& [key, record] : records_) {
        // Example: records with sort 5, 1 and 5 give the order 1, 5, 5.
        if ((record.categories & kBits[slot]) == 0) continue;
        by_sort.emplace(record.sort, CategoryEntry{record.sort, record.game_id, record.area_id});
    }
    std::vector<CategoryEntry>& list = lists_[slot];
    list.clear();
    for (const auto& [sort, row] : by_sort) list.push_back(row);
}

const GameRecord* GameCatalog::FindLocked(int32_t game_id, int32_t area_id) const {
    auto it = records_.find(MakeGameKey(game_id, area_id));
    return it != records_.end() ? &it->second : nullptr;
}

std::string GameCatalog::LaunchCommandLocked(int32_t game_id, int32_t area_id) const {
    const GameRecord* record = FindLocked(game_id, area_id);
    const std::string command = record != nullptr ? record->launch_command : std::string();
    // Example: if the record's command is "" and the user list holds this game twice, the later
    // entry's path is returned. With no entry, the record's short command is returned, possibly
    // empty.
    if (command.size() >= 3) return command;
    for (auto it = user_games_.rbegin(); it != user_games_.rend(); ++it) {
        if (it->game_id == game_id && it->area_id == area_id) return it->path;
    }
    return command;
}

}  // namespace orvane
