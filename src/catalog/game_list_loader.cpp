/*
 * Fetches the service's game list once and passes each listed game to the catalogue's AddGame,
 * logging the answer's text when the service refuses.
 */
#include "catalog/game_list_loader.h"

#include "core/event.h"
#include "core/log.h"
#include "service/endpoints.h"
#include "service/service_call.h"

namespace orvane {

bool LoadGameList(GameCatalog& catalog) {
    Event_Zq answer;
    if (!CallService(ServiceBaseAddress(), ServicePath::kGameList, {}, answer)) return false;
    if (answer.argument != 0) {
        LogToFile(answer.text);
        return false;
    }
    // Anything but a list holds no games.
    if (!answer.data.isArray()) return true;
    for (const Json::Value& game : answer.data) {
        // A rejected game adds none of its areas, so logging it and going on loses only that game.
        if (!catalog.AddGame(game)) LogAnswerTypeError(ServicePath::kGameList, game);
    }
    return true;
}

}  // namespace orvane
