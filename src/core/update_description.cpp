/*
 * Converts an update description to and from a one-line JSON object whose members UnZip, UnPack
 * and Zip_Run map to archive, destination and program.
 */
#include "core/update_description.h"

#include <json/value.h>

#include "core/json.h"

namespace orvane {

std::string UpdateDescriptionJson(const UpdateDescription& description) {
    Json::Value root(Json::objectValue);
    root["UnZip"] = description.archive;
    root["UnPack"] = description.destination;
    root["Zip_Run"] = description.program;
    return json::Compact(root);
}

std::optional<UpdateDescription> ParseUpdateDescription(std::string_view text) {
    const std::optional<Json::Value> parsed = json::Parse(text);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    // json::Text gives an optional per key, and value_or fills all three fields either way.
    auto member = [&](const char* key) { return json::Text(*parsed, key).value_or(""); };
    return UpdateDescription{member("UnZip"), member("UnPack"), member("Zip_Run")};
}

}  // namespace orvane
