// Filling the catalogue from the service's game list at start.
#pragma once

#include "catalog/game_catalog.h"

namespace orvane {

// One fetch of "/api/game/get_game_list_v2 ": every game of the answer's
// list goes to AddGame in list order. False on a transport failure or when
// the service refuses (its "msg" is logged). A game with members of the
// wrong type is logged and skipped; the others are still added.
bool LoadGameList(GameCatalog& catalog);

}  // namespace orvane
