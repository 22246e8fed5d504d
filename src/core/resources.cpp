#include "core/resources.h"

#include <fstream>
#include <iterator>

namespace orvane {

namespace {
constexpr std::streamoff kMaxResourceBytes = 1 << 20;
}  // namespace

std::string ResourcePath(const std::string& program_folder, std::string_view type, int id) {
    std::string path = program_folder;
    path += "/resources/";
    path += type;
    path += '/';
    path += std::to_string(id);
    return path;
}

std::optional<std::string> LoadResource(const std::string& program_folder, std::string_view type,
                                        int id) {
    std::ifstream in(ResourcePath(program_folder, type, id), std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxResourceBytes) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

}  // namespace orvane
