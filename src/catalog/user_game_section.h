// The user's games as the "usergame" section of the settings file.
#pragma once

namespace orvane {

class GameCatalog;

// Makes the settings object read and write its "usergame" member through the
// catalogue (LoadUserGames, SaveUserGames). Call before the settings file is
// loaded; the catalogue must outlive the settings object's use of it.
void InstallUserGameSection(GameCatalog& catalog);

}  // namespace orvane
