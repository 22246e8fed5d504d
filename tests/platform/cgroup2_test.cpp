// Where the cgroup2 hierarchy is mounted, read from mountinfo texts of pure,
// hybrid and bound layouts, and how groups map to folders under it.
#include "platform/cgroup2.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::platform {
namespace {

// A single cgroup2 mount at /sys/fs/cgroup. The optional field shared:4 comes before the " - "
// separator.
constexpr const char* kPure =
    "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

// Hybrid layout: tmpfs at /sys/fs/cgroup, version 1 controllers below it, and cgroup2 at unified.
constexpr const char* kHybrid =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(Cgroup2Test, FindsTheMountOfPureAndHybridLayouts) {
    auto mount = FindCgroup2Mount(kPure);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->mount_point, "/sys/fs/cgroup");
    EXPECT_EQ(mount->root, "/");
    mount = FindCgroup2Mount(kHybrid);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->mount_point, "/sys/fs/cgroup/unified");
    // A line with only a version 1 cgroup mount gives no cgroup2 mount.
    EXPECT_FALSE(FindCgroup2Mount("33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw\n"));
    EXPECT_FALSE(FindCgroup2Mount(""));
}

TEST(Cgroup2Test, AGroupBoundOverTheMountHidesIt) {
    // A later line mounts a subgroup over the same point. The later mount is the one seen, so its
    // root becomes that group.
    const std::string bound = std::string(kHybrid) +
                              "90 42 0:39 /orvane-test-7 /sys/fs/cgroup/unified rw - cgroup2 "
                              "cgroup2 rw\n";
    const auto mount = FindCgroup2Mount(bound);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->root, "/orvane-test-7");
    EXPECT_EQ(mount->mount_point, "/sys/fs/cgroup/unified");
}

TEST(Cgroup2Test, PrefersAMountBelowSysFsCgroup) {
    const std::string both =
        "50 22 0:40 / /run/other rw - cgroup2 cgroup2 rw\n" + std::string(kPure);
    // A mount below /sys/fs/cgroup wins even when another one is listed first. A lone mount
    // elsewhere is still used.
    EXPECT_EQ(FindCgroup2Mount(both)->mount_point, "/sys/fs/cgroup");
    EXPECT_EQ(FindCgroup2Mount("50 22 0:40 / /run/other rw - cgroup2 cgroup2 rw\n")->mount_point,
              "/run/other");
}

TEST(Cgroup2Test, ReadsMountInfoLines) {
    // The octal escapes in the paths are decoded: \040 to a space and \134 to a backslash.
    const auto entry = ParseMountInfoLine(
        "36 35 98:0 /mnt\\0401 /mnt/my\\134dir rw,noatime master:1 shared:2 - ext3 /dev/root "
        "rw,errors=continue\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, 36);
    EXPECT_EQ(entry->parent, 35);
    EXPECT_EQ(entry->root, "/mnt 1");
    EXPECT_EQ(entry->mount_point, "/mnt/my\\dir");
    EXPECT_EQ(entry->type, "ext3");
    // Rejected cases: empty lines, lines with no " - " separator, a non-numeric id, escapes
    // without three octal digits, a relative root, and paths with "." or ".." parts.
    for (const char* line : {"", "36 35 98:0 / / rw", "36 35 98:0 / / rw a b c d",
                             "x 35 98:0 / / rw - ext3 /dev/root rw",
                             "36 35 98:0 / /m\\08 rw - ext3 /dev/root rw",
                             "36 35 98:0 / /m\\9 rw - ext3 /dev/root rw",
                             "36 35 98:0 rel / rw - ext3 /dev/root rw",
                             // Never written by the kernel: a folder found
                             // from it could lie outside the mount.
                             "36 35 98:0 / /sys/fs/cgroup/..//unified rw - cgroup2 cgroup2 rw",
                             "36 35 98:0 /a/./b /sys/fs/cgroup rw - cgroup2 cgroup2 rw"}) {
        EXPECT_FALSE(ParseMountInfoLine(line)) << line;
    }
}

TEST(Cgroup2Test, MapsGroupsToFoldersInsideTheMountOnly) {
    const Cgroup2Mount whole{"/", "/sys/fs/cgroup/unified"};
    EXPECT_EQ(Cgroup2Folder(whole, "/"), "/sys/fs/cgroup/unified");
    EXPECT_EQ(Cgroup2Folder(whole, "/user.slice/a"), "/sys/fs/cgroup/unified/user.slice/a");
    const Cgroup2Mount part{"/orvane-test-7", "/sys/fs/cgroup/unified"};
    EXPECT_EQ(Cgroup2Folder(part, "/orvane-test-7"), "/sys/fs/cgroup/unified");
    EXPECT_EQ(Cgroup2Folder(part, "/orvane-test-7/game"), "/sys/fs/cgroup/unified/game");
    // The group must equal the mount root or lie below it by whole path parts. "/orvane-test-70"
    // shares the text prefix but is not below "/orvane-test-7".
    EXPECT_FALSE(Cgroup2Folder(part, "/orvane-test-70/game"));
    EXPECT_FALSE(Cgroup2Folder(part, "/"));
    // ".." that climbs out of the mount, and relative group paths, give no folder.
    EXPECT_FALSE(Cgroup2Folder(whole, "/a/../../etc"));
    EXPECT_FALSE(Cgroup2Folder(whole, "relative"));
}

TEST(Cgroup2Test, ReadsTheGroupOfAProcessAndItsLevel) {
    // Only the line for hierarchy 0, beginning "0::", names the cgroup2 group. A trailing "
    // (deleted)" is dropped.
    EXPECT_EQ(Cgroup2GroupOf("12:pids:/\n1:name=systemd:/x\n0::/user.slice/app\n"),
              "/user.slice/app");
    EXPECT_EQ(Cgroup2GroupOf("0::/gone (deleted)\n"), "/gone");
    EXPECT_FALSE(Cgroup2GroupOf("4:memory:/a\n"));
    EXPECT_FALSE(Cgroup2GroupOf("0::relative\n"));
    // The level counts path parts, and a trailing slash adds none: "/a/b/" is level 2.
    EXPECT_EQ(Cgroup2Level("/"), 0);
    EXPECT_EQ(Cgroup2Level("/a"), 1);
    EXPECT_EQ(Cgroup2Level("/a/b/"), 2);
}

}  // namespace
}  // namespace orvane::platform
