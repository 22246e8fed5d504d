// Which program folders the package manager keeps current.
#include "platform/package_managed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_folder.h"

namespace orvane::platform {
namespace {

// /usr/lib/orvane counts with or without a trailing slash but a longer name sharing its prefix
// does not; any other folder counts only once it holds an installed-by-package file.
TEST(PackageManagedFolder, ThePackagesFolderOrOneWithItsMarker) {
    test::TempFolder folder;
    EXPECT_TRUE(IsPackageManagedFolder("/usr/lib/orvane"));
    EXPECT_TRUE(IsPackageManagedFolder("/usr/lib/orvane/"));
    EXPECT_FALSE(IsPackageManagedFolder("/usr/lib/orvane2"));
    EXPECT_FALSE(IsPackageManagedFolder("/opt/orvane"));
    EXPECT_FALSE(IsPackageManagedFolder(folder.path()));
    // The temporary ofstream writes the marker and closes it within this one statement, before the
    // check below.
    std::ofstream(folder.File("installed-by-package")) << "deb\n";
    EXPECT_TRUE(IsPackageManagedFolder(folder.path()));
    EXPECT_TRUE(IsPackageManagedFolder(folder.path() + "/"));
}

}  // namespace
}  // namespace orvane::platform
