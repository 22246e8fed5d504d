/*
 * Connects the settings object's "usergame" section to the catalogue through two lambdas that hold
 * a reference to it, one for loading the user's games and one for saving them.
 */
#include "catalog/user_game_section.h"

#include "catalog/game_catalog.h"
#include "core/settings.h"

namespace orvane {

void InstallUserGameSection(GameCatalog& catalog) {
    Settings::Instance().SetUserGameSection(
        [&catalog](const Json::Value& document) { catalog.LoadUserGames(document); },
        [&catalog](Json::Value& document) { catalog.SaveUserGames(document); });
}

}  // namespace orvane
