// The update description: what the updater is to unpack, where, and the
// program it then starts. The library writes it, enciphered, as the
// updater's parameter; the updater reads it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct UpdateDescription {
    std::string archive;      // "UnZip"
    std::string destination;  // "UnPack"
    std::string program;      // "Zip_Run"
};

// {"UnZip": archive, "UnPack": destination, "Zip_Run": program} on one line.
std::string UpdateDescriptionJson(const UpdateDescription& description);

// nullopt when the text is no JSON object; a member that is missing or no
// text reads as empty. "Exe" and "Zip" may be there too; nothing uses them.
std::optional<UpdateDescription> ParseUpdateDescription(std::string_view text);

}  // namespace orvane
