/*
 * Strips trailing slashes (a lone "/" stays), then treats the folder as package-managed when it
 * equals kPackageFolder or holds kPackageMarker.
 */
#include "platform/package_managed.h"

#include "platform/files.h"

namespace orvane::platform {

bool IsPackageManagedFolder(const std::string& program_folder) {
    std::string folder = program_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder == kPackageFolder || FileExists(JoinPath(folder, kPackageMarker));
}

}  // namespace orvane::platform
