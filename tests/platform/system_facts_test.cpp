/*
 * Checks ReadSystemFacts against fixture sysroot trees and throwaway temporary trees, each passed
 * as the root under which the function looks for os-release, the processor list and the display
 * card files. The fixed trees check the whole record at once. The parameterised suites write a
 * single os-release, or a single DRM card with its PCI ids, into a fresh TempDir, so each case
 * shows one parsing or naming rule. The processor family and the WOW64 flag come from the running
 * machine rather than the tree, so they are compared with what uname and IsWow64 report.
 * ProcessorFamily's mapping from machine strings is pinned on its own.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "platform/process.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::TempDir;

// The fixture trees lie under the build-supplied ORVANE_FIXTURES_DIR, and each test picks one
// subfolder as its root.
const std::string kSysroot = std::string(ORVANE_FIXTURES_DIR) + "/sysroot";

TEST(SystemFactsTest, DesktopTree) {
    const SystemFacts facts = ReadSystemFacts(kSysroot + "/desktop");
    // The expected name holds a double quote, a dollar sign, a backtick and a backslash, the
    // characters that os-release escapes inside double quotes, so the reader must undo that
    // escaping.
    EXPECT_EQ(facts.os_name, "Orvane \"Test\" Linux 12 ($book`worm\\)");
    EXPECT_EQ(facts.os_detail, "12");
    // The first processor's name; the clock (which moves) is no part of it.
    EXPECT_EQ(facts.processor_name, "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
    // card0 has no PCI device, connectors and render nodes are no cards,
    // and card2 comes before card10.
    EXPECT_EQ(facts.display_adapter, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
}

TEST(SystemFactsTest, TreeWithoutDisplay) {
    const SystemFacts facts = ReadSystemFacts(kSysroot + "/nodisplay");
    // Only /usr/lib/os-release there: the format's fallback location.
    EXPECT_EQ(facts.os_name, "Alpine Linux v3.18");
    EXPECT_EQ(facts.os_detail, "3.18.4");
    EXPECT_EQ(facts.processor_name, "");  // no "model name" line
    EXPECT_EQ(facts.display_adapter, "");
}

TEST(SystemFactsTest, NothingReadable) {
    // An empty root has no files at all, so every text field falls back to the empty string
    // instead of failing.
    TempDir empty;
    const SystemFacts facts = ReadSystemFacts(empty.path());
    EXPECT_EQ(facts.os_name, "");
    EXPECT_EQ(facts.os_detail, "");
    EXPECT_EQ(facts.processor_name, "");
    EXPECT_EQ(facts.display_adapter, "");
}

TEST(SystemFactsTest, MachineWideFactsComeFromThisComputer) {
    TempDir empty;
    // Even with nothing in the tree these two fields are filled, which shows they do not come from
    // the root.
    const SystemFacts facts = ReadSystemFacts(empty.path());
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    // The expected value goes through ProcessorFamily itself, so the test holds on any
    // architecture, including one that maps to an empty family.
    EXPECT_EQ(facts.processor_family, ProcessorFamily(info.machine));
    EXPECT_EQ(facts.wow64, IsWow64());
}

// The content becomes etc/os-release, and name and detail are the expected os_name and os_detail.
struct OsReleaseCase {
    const char* label;
    std::string content;
    std::string name;
    std::string detail;
};

// Lets gtest name a failing case by its label instead of dumping its strings.
void PrintTo(const OsReleaseCase& c, std::ostream* os) { *os << c.label; }

class OsReleaseTest : public ::testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsReleaseTest, Reads) {
    TempDir root;
    root.Write("etc/os-release", GetParam().content);
    // The fallback location holds a decoy with every key set. Cases that expect an empty name or
    // detail therefore also show that keys missing from etc/os-release are not filled in from it.
    root.Write("usr/lib/os-release", "PRETTY_NAME=\"Not this one\"\nVERSION_ID=0\n");
    const SystemFacts facts = ReadSystemFacts(root.path());
    EXPECT_EQ(facts.os_name, GetParam().name) << GetParam().label;
    EXPECT_EQ(facts.os_detail, GetParam().detail) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OsReleaseTest,
    ::testing::Values(
        OsReleaseCase{"debian",
                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
                      "Debian GNU/Linux 12 (bookworm)", "12"},
        OsReleaseCase{"bare values", "PRETTY_NAME=Arch\nVERSION_ID=rolling", "Arch", "rolling"},
        OsReleaseCase{"single quotes keep backslashes", "PRETTY_NAME='a\\\"b'\n", "a\\\"b", ""},
        OsReleaseCase{"unknown escape kept", "PRETTY_NAME=\"a\\zb\"\n", "a\\zb", ""},
        OsReleaseCase{"comments and blanks", "# PRETTY_NAME=\"no\"\n\n  PRETTY_NAME=\"yes\"  \r\n",
                      "yes", ""},
        OsReleaseCase{"similar keys", "PRETTY_NAME_X=no\nXVERSION_ID=no\nVERSION_ID=7\n", "", "7"},
        OsReleaseCase{"empty value", "PRETTY_NAME=\"\"\nVERSION_ID=\n", "", ""},
        OsReleaseCase{"lone quote", "PRETTY_NAME=\"\n", "\"", ""}));

// The vendor and device files of card0 are always written, even when empty.
struct AdapterCase {
    const char* label;
    std::string vendor;
    std::string device;
    std::string uevent;   // empty: no file
    std::string pci_ids;  // empty: no file
    std::string expected;
};

void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.label; }

class DisplayAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(DisplayAdapterTest, Names) {
    const AdapterCase& c = GetParam();
    TempDir root;
    root.Write("sys/class/drm/card0/device/vendor", c.vendor);
    root.Write("sys/class/drm/card0/device/device", c.device);
    if (!c.uevent.empty()) root.Write("sys/class/drm/card0/device/uevent", c.uevent);
    if (!c.pci_ids.empty()) root.Write("usr/share/misc/pci.ids", c.pci_ids);
    EXPECT_EQ(ReadSystemFacts(root.path()).display_adapter, c.expected) << c.label;
}

// A small pci.ids: vendor lines start at the margin, device lines are indented by a tab under
// their vendor, and two spaces separate an id from its name.
const std::string kIds =
    "10de  NVIDIA Corporation\n\t2684  AD102 [GeForce RTX 4090]\n"
    "1af4  Red Hat, Inc.\n\t1050  Virtio 1.0 GPU\n";

// The name falls back in order: vendor and device names from pci.ids, then the vendor name with
// "Device" and the raw device id, then the uevent DRIVER value, then "PCI vendor:device" in
// lowercase hex. A listed vendor wins over the driver, and an empty DRIVER counts as none. A
// vendor id that does not parse gives an empty name, even when a driver is present.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayAdapterTest,
    ::testing::Values(
        AdapterCase{"listed", "0x10de\n", "0x2684\n", "", kIds,
                    "NVIDIA Corporation AD102 [GeForce RTX 4090]"},
        AdapterCase{"device not listed", "0x10de\n", "0x2204\n", "DRIVER=nouveau\n", kIds,
                    "NVIDIA Corporation Device 2204"},
        AdapterCase{"vendor not listed uses driver", "0x1002\n", "0x73bf\n",
                    "MAJOR=226\nDRIVER=amdgpu\n", kIds, "amdgpu"},
        AdapterCase{"no pci.ids uses driver", "0x1af4\n", "0x1050\n", "DRIVER=virtio-pci\n", "",
                    "virtio-pci"},
        AdapterCase{"nothing but ids", "0x1234\n", "0x1111\n", "", "", "PCI 1234:1111"},
        AdapterCase{"empty driver", "0x1234", "0xABCD", "DRIVER=\n", "", "PCI 1234:abcd"},
        AdapterCase{"unreadable ids", "nonsense\n", "0x1111\n", "DRIVER=x\n", kIds, ""}));

// Only x86_64, the four i*86 names and ia64 are mapped. Any other machine string, including the
// empty string and bare x86, gives an empty family.
TEST(SystemFactsTest, ProcessorFamilies) {
    EXPECT_EQ(ProcessorFamily("x86_64"), "AMD X8664 Processor");
    for (const char* machine : {"i386", "i486", "i586", "i686"}) {
        EXPECT_EQ(ProcessorFamily(machine), "Intel Pentium Processor") << machine;
    }
    EXPECT_EQ(ProcessorFamily("ia64"), "Intel IA64 Processor");
    for (const char* machine : {"aarch64", "armv7l", "riscv64", "", "x86"}) {
        EXPECT_EQ(ProcessorFamily(machine), "") << machine;
    }
}

}  // namespace
}  // namespace orvane::platform
