// Resources shipped with the programs: data the client carries with it, each
// a file "resources/<type>/<id>" beside the programs (the phonebook
// templates, the IKEv2 authority certificate).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// program folder + "/resources/" + type + "/" + id in decimal.
std::string ResourcePath(const std::string& program_folder, std::string_view type, int id);

// The resource's bytes; nullopt when it is missing or cannot be read. At most
// 1 MiB is read: a larger file is no resource of ours and reads as missing.
std::optional<std::string> LoadResource(const std::string& program_folder, std::string_view type,
                                        int id);

}  // namespace orvane
