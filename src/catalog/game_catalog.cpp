#include "catalog/game_catalog.h"

#include <utility>
#include <vector>

namespace orvane {

namespace {

// "equals 1" in the service's list: the number 1, however it is written.
bool EqualsOne(const Json::Value& value) { return value.isIntegral() && value.asLargestInt() == 1; }

// Exactly "steam": "Steam" or "steam " are other platforms.
bool IsSteam(const Json::Value& platform) {
    return platform.isString() && platform.asString() == "steam";
}

uint32_t CategoriesOf(const Json::Value& attributes) {
    uint32_t categories = GameCategory::Overseas | GameCategory::All;
    if (IsSteam(attributes["platform"])) categories |= GameCategory::Steam;
    if (EqualsOne(attributes["is_hot"])) categories |= GameCategory::Hot;
    if (EqualsOne(attributes["is_free"])) categories |= GameCategory::LimitedFree;
    return categories;
}

}  // namespace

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

bool GameCatalog::AddGame(const Json::Value& game) {
    const std::string steam_path = this->steam_path();
    const std::string steam_prefix = steam_path.empty() ? "" : "\"" + steam_path + "\" ";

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
        if (steam) base.launch_command = steam_prefix + game["steam_code"].asString();

        const Json::Value& areas = game["server"];
        if (areas.isArray() && !areas.empty()) {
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
        records_.try_emplace(MakeGameKey(record.game_id, record.area_id), std::move(record));
    }
    MarkStale(hot, steam, free);
    return true;
}

bool GameCatalog::FindRecord(int32_t game_id, int32_t area_id, GameRecord& out) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(MakeGameKey(game_id, area_id));
    if (it == records_.end()) return false;
    out = it->second;
    return true;
}

std::size_t GameCatalog::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

bool GameCatalog::IsCategoryStale(uint32_t category) const {
    const int index = CategoryIndex(category);
    if (index < 0) return false;
    std::lock_guard lock(mutex_);
    return stale_[static_cast<std::size_t>(index)];
}

void GameCatalog::set_steam_path(std::string path) {
    std::lock_guard lock(mutex_);
    steam_path_ = std::move(path);
}

std::string GameCatalog::steam_path() const {
    std::lock_guard lock(mutex_);
    return steam_path_;
}

int GameCatalog::CategoryIndex(uint32_t category) {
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
    stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Overseas))] = true;
    stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::All))] = true;
    if (hot) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Hot))] = true;
    if (steam) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::Steam))] = true;
    if (free) stale_[static_cast<std::size_t>(CategoryIndex(GameCategory::LimitedFree))] = true;
}

}  // namespace orvane
