// Whether the system's package manager keeps a program folder current (the
// Debian package installs the product to /usr/lib/orvane and leaves the
// file "installed-by-package" in it). Such a folder is never replaced by
// the product's own updater.
#pragma once

#include <string>

namespace orvane::platform {

inline constexpr const char* kPackageFolder = "/usr/lib/orvane";
inline constexpr const char* kPackageMarker = "installed-by-package";

bool IsPackageManagedFolder(const std::string& program_folder);

}  // namespace orvane::platform
