// Persistent tun devices for real, in a network namespace of the test's own;
// what was made is checked with ip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/tun_device.h"
#include "support/netns.h"

namespace orvane::platform {
namespace {

using test::Ip;
using test::RunInNamespace;

TEST(TunDeviceTest, MadePersistentWithItsAliasAndRemovedAgain) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        int error = -1;
        ASSERT_TRUE(CreatePersistentTun("tap0901", "TAP-Windows Adapter V9", &error)) << error;
        EXPECT_EQ(error, 0);
        const std::string link = Ip({"-d", "link", "show", "dev", "tap0901"});
        EXPECT_NE(link.find("alias TAP-Windows Adapter V9"), std::string::npos) << link;
        EXPECT_NE(link.find("tun type tun pi off"), std::string::npos) << link;

        // Made again while it is there: reused, not an error.
        EXPECT_TRUE(CreatePersistentTun("tap0901", "TAP-Windows Adapter V9", &error)) << error;

        EXPECT_TRUE(RemovePersistentTun("tap0901", &error)) << error;
        EXPECT_FALSE(InterfaceExists("tap0901"));
        // Removing what is not there is no failure.
        EXPECT_TRUE(RemovePersistentTun("tap0901", &error));
    }));
}

TEST(TunDeviceTest, DeviceHeldByAProgramCannotBeRemoved) {
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        ASSERT_TRUE(CreatePersistentTun("orvtap0", "TAP-Windows Adapter V9"));
        // A tunnel program attached to the device.
        const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strcpy(request.ifr_name, "orvtap0");
        ASSERT_EQ(ioctl(fd, TUNSETIFF, &request), 0);
        int error = 0;
        EXPECT_FALSE(RemovePersistentTun("orvtap0", &error));
        EXPECT_EQ(error, EBUSY);
        close(fd);
        EXPECT_TRUE(RemovePersistentTun("orvtap0", &error)) << error;
        EXPECT_FALSE(InterfaceExists("orvtap0"));
    }));
}

TEST(TunDeviceTest, NameTooLongIsRefused) {
    int error = 0;
    EXPECT_FALSE(CreatePersistentTun("a-name-far-too-long", "x", &error));
    EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace orvane::platform
