/*
 * Locates and reads resource files under the program folder.
 */
#include "core/resources.h"

#include "platform/files.h"

namespace orvane {

namespace {
constexpr std::size_t kMaxResourceBytes = 1 << 20;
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
    std::string bytes;
    // Reading one byte past the limit tells a file of exactly 1048576 bytes from a larger one,
    // which is then refused.
    if (!platform::ReadFilePrefix(ResourcePath(program_folder, type, id), kMaxResourceBytes + 1,
                                  bytes) ||
        bytes.size() > kMaxResourceBytes) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace orvane
