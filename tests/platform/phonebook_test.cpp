// Reading the phonebook entry the client wrote: the shipped templates as they
// are, and text that is broken in the ways files get broken.
#include <gtest/gtest.h>

#include <string>

#include "platform/phonebook.h"
#include "platform_test_util.h"

namespace orvane::platform {
namespace {

const std::string kPbkFolder = ORVANE_FIXTURES_DIR "/../../res/resources/PBK/";

TEST(PhonebookTest, ShippedTemplatesReadAsTheirModes) {
    struct Case {
        std::string file;
        std::string entry;
        int strategy;
        std::string device;
        std::string port;
        long auth_restrictions;
        long version;
    };
    const Case cases[] = {
        {"102", "pellix_jsq", kVpnStrategyIkev2, "WAN Miniport (IKEv2)", "VPN1-0", 128, 1},
        {"104", "l2tp_connect", kVpnStrategyL2tp, "WAN Miniport (L2TP)", "VPN3-0", 544, 4},
        {"106", "pellix_jsq", kVpnStrategyPptp, "WAN Miniport (PPTP)", "VPN4-0", 544, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto entry = ReadPhonebookEntry(kPbkFolder + c.file, c.entry);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, c.entry);
        EXPECT_EQ(entry->vpn_strategy(), c.strategy);
        EXPECT_EQ(entry->Get("PreferredDevice"), c.device);
        EXPECT_EQ(entry->Get("PreferredPort"), c.port);
        EXPECT_EQ(entry->GetNumber("AuthRestrictions", -1), c.auth_restrictions);
        EXPECT_EQ(entry->GetNumber("PBVersion", -1), c.version);
        // What every backend depends on.
        EXPECT_EQ(entry->GetNumber("Type", -1), 2);
        EXPECT_EQ(entry->GetNumber("IpPrioritizeRemote", -1), 0);
        EXPECT_EQ(entry->GetNumber("DataEncryption", -1), 8);
        EXPECT_EQ(entry->Get("PhoneNumber"), "0.0.0.0");
        // Empty values are values, not missing keys; CR never sticks to one.
        EXPECT_TRUE(entry->values.count("PreSharedKey"));
        EXPECT_EQ(entry->Get("PreSharedKey", "missing"), "");
        for (const auto& [key, value] : entry->values) {
            EXPECT_EQ(value.find('\r'), std::string::npos) << key;
        }
        // The entry is found whatever the case of the name asked for.
        std::string upper = c.entry;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(ReadPhonebookEntry(kPbkFolder + c.file, upper).has_value());
    }
    // The L2TP template has no entry of the product's dial name.
    EXPECT_FALSE(ReadPhonebookEntry(kPbkFolder + "104", "pellix_jsq").has_value());
}

// A literal's bytes, NULs inside included, without its terminating NUL.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(PhonebookTest, TextInEveryShape) {
    struct Case {
        std::string name;
        std::string text;
        bool found;
        int strategy;               // when found
        std::string user_key = "";  // when found: the value of "User" ("" = missing)
    };
    const std::string nul_name = Bytes("[pellix_jsq\0x]\nVpnStrategy=1\n");
    const Case cases[] = {
        {"LF lines", "[pellix_jsq]\nVpnStrategy=1\nUser=a\n", true, 1, "a"},
        {"CRLF lines", "[pellix_jsq]\r\nVpnStrategy=7\r\nUser=a\r\n", true, 7, "a"},
        {"no final newline", "[pellix_jsq]\nVpnStrategy=1", true, 1},
        {"comments skipped",
         "; note\n[pellix_jsq]\n# VpnStrategy=7\n;VpnStrategy=3\nVpnStrategy=1\n", true, 1},
        {"blanks around", "  [pellix_jsq]  \n  VpnStrategy  =  7  \n\tUser\t=\t a b \t\n", true, 7,
         "a b"},
        {"a key twice keeps the first", "[pellix_jsq]\nVpnStrategy=1\nVpnStrategy=7\n", true, 1},
        {"other entries around",
         "[a]\nVpnStrategy=7\n[pellix_jsq]\nVpnStrategy=1\n[b]\nVpnStrategy=3\n", true, 1},
        {"the first of two sections", "[pellix_jsq]\nVpnStrategy=1\n[pellix_jsq]\nVpnStrategy=7\n",
         true, 1},
        {"lines without '=' skipped", "[pellix_jsq]\njunk line\nVpnStrategy=1\n", true, 1},
        {"no strategy", "[pellix_jsq]\nType=2\n", true, -1},
        {"strategy not a number", "[pellix_jsq]\nVpnStrategy=1x\n", true, -1},
        {"strategy beyond int", "[pellix_jsq]\nVpnStrategy=4294967297\n", true, -1},
        {"missing entry", "[other]\nVpnStrategy=1\n", false, 0},
        {"empty text", "", false, 0},
        {"a section without ']'", "[pellix_jsq\nVpnStrategy=1\n", false, 0},
        {"a broken header ends the entry", "[pellix_jsq]\nType=2\n[broken\nVpnStrategy=7\n", true,
         -1},
        {"a name with a NUL is another name", nul_name, false, 0},
        {"binary junk", Bytes("\x00\xff\xfe[\x01]=\x80\n\x00=\x00\n"), false, 0},
        {"junk inside the entry",
         Bytes("[pellix_jsq]\n\xff\xfe\x00=\x01\nVpnStrategy=1\n\x80\x81\n"), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = ParsePhonebookEntry(c.text, "pellix_jsq");
        ASSERT_EQ(entry.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(entry->vpn_strategy(), c.strategy);
        EXPECT_EQ(entry->Get("User"), c.user_key);
    }
}

TEST(PhonebookTest, UnreadableFilesHaveNoEntry) {
    test::TempDir folder;
    EXPECT_FALSE(ReadPhonebookEntry(folder.File("absent.pbk"), "pellix_jsq").has_value());
    // A folder is no phonebook.
    EXPECT_FALSE(ReadPhonebookEntry(folder.path(), "pellix_jsq").has_value());
    // Only the first MiB is read: an entry behind it is not found.
    folder.Write("big.pbk", std::string(1 << 20, ';') + "\n[pellix_jsq]\nVpnStrategy=1\n");
    EXPECT_FALSE(ReadPhonebookEntry(folder.File("big.pbk"), "pellix_jsq").has_value());
    folder.Write("small.pbk", "[pellix_jsq]\nVpnStrategy=1\n");
    EXPECT_TRUE(ReadPhonebookEntry(folder.File("small.pbk"), "pellix_jsq").has_value());
}

}  // namespace
}  // namespace orvane::platform
