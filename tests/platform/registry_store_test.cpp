/*
 * Tests a RegistryStore that keeps text values under key and name pairs in one JSON file. Each
 * test builds a store on a path inside a fresh TempDir and calls Write, Read and Remove. It checks
 * the returned values and also parses the file itself with jsoncpp. Damaged files are covered by a
 * parameterized suite. The process-wide Default() store is exercised by a single test, because it
 * is created only once.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The C++ literal holds one backslash, so in the JSON file the key is written as
// "SOFTWARE\\\\orvane", as the damaged cases below spell it.
const std::string kKey = "SOFTWARE\\orvane";

// Reads the whole file and parses it. A parse error fails the current test through EXPECT_TRUE but
// still returns the null root, so the caller's checks fail instead of crashing.
Json::Value ParseFile(const std::string& path) {
    Json::Value root;
    std::istringstream in(TempDir::ReadFile(path));
    std::string errors;
    Json::CharReaderBuilder builder;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

TEST(RegistryStoreTest, WriteReadRemove) {
    TempDir dir;
    // None of these folders exist yet, so the first Write has to create them.
    RegistryStore store(dir.File("deep/folder/registry.json"));
    EXPECT_FALSE(store.Read(kKey, "DisplayCata").has_value());  // no file yet
    // Non-ASCII text, quotes and a trailing backslash must survive JSON escaping unchanged.
    ASSERT_TRUE(store.Write(kKey, "DisplayCata", "/opt/游戏 加速器/\"x\"\\"));
    ASSERT_TRUE(store.Write(kKey, "Other", "1"));
    ASSERT_TRUE(store.Write("Software\\Valve\\Steam", "SteamExe", "/usr/games/steam"));
    EXPECT_EQ(store.Read(kKey, "DisplayCata"), "/opt/游戏 加速器/\"x\"\\");
    EXPECT_EQ(store.Read("Software\\Valve\\Steam", "SteamExe"), "/usr/games/steam");
    // A name is looked up only under its own key, even when another key holds that name.
    EXPECT_FALSE(store.Read(kKey, "SteamExe").has_value());
    EXPECT_FALSE(store.Read("missing", "DisplayCata").has_value());

    // Another store object on the same file sees the same values.
    EXPECT_EQ(RegistryStore(store.path()).Read(kKey, "Other"), "1");

    ASSERT_TRUE(store.Write(kKey, "Other", "2"));  // replaces
    EXPECT_EQ(store.Read(kKey, "Other"), "2");
    ASSERT_TRUE(store.Remove(kKey, "Other"));
    EXPECT_FALSE(store.Read(kKey, "Other").has_value());
    EXPECT_TRUE(store.Read(kKey, "DisplayCata").has_value());
    // Remove reports success when there is nothing to remove.
    EXPECT_TRUE(store.Remove(kKey, "Other"));       // already gone
    EXPECT_TRUE(store.Remove("no such key", "x"));  // never there

    // The last value of a key takes the key with it.
    ASSERT_TRUE(store.Remove(kKey, "DisplayCata"));
    // The file itself is checked here, not just what Read reports.
    const Json::Value root = ParseFile(store.path());
    EXPECT_FALSE(root.isMember(kKey));
    EXPECT_TRUE(root.isMember("Software\\Valve\\Steam"));
}

// Keys and names are whole byte strings: one with a NUL byte is removed as
// a whole, never mistaken for its prefix.
TEST(RegistryStoreTest, NamesWithNulBytesAreRemovedWhole) {
    TempDir dir;
    RegistryStore store(dir.File("registry.json"));
    // The length argument is needed, because without it the literal would end at the NUL byte.
    const std::string key("key\0tail", 8);
    const std::string name("name\0tail", 9);
    ASSERT_TRUE(store.Write(key, "name", "prefix"));
    ASSERT_TRUE(store.Write(key, name, "whole"));
    EXPECT_EQ(store.Read(key, name), "whole");

    ASSERT_TRUE(store.Remove(key, name));
    EXPECT_FALSE(store.Read(key, name).has_value());
    // The entry whose name is only the prefix is left in place.
    EXPECT_EQ(store.Read(key, "name"), "prefix");

    ASSERT_TRUE(store.Remove(key, "name"));
    const Json::Value root = ParseFile(store.path());
    EXPECT_TRUE(root.isObject());
    // The emptied file must still be a JSON object, not null or an array.
    EXPECT_TRUE(root.empty()) << "the emptied key goes as well";
}

TEST(RegistryStoreTest, FileShapeAndMode) {
    TempDir dir;
    RegistryStore store(dir.File("registry.json"));
    ASSERT_TRUE(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    const Json::Value root = ParseFile(store.path());
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root[kKey]["DisplayCata"].asString(), "/opt/orvane");
    struct stat st {};
    ASSERT_EQ(stat(store.path().c_str(), &st), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits, so the mode must be exactly 0600
    // with none of them set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the store file is in the folder: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

struct DamagedCase {
    const char* label;
    std::string content;
};

// GoogleTest calls this to name each case in its output, so the label is printed instead of the
// raw file bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class DamagedStoreTest : public ::testing::TestWithParam<DamagedCase> {};

// Whatever the damage, Read finds nothing and Remove still reports success. A Write then replaces
// the file with a valid object.
TEST_P(DamagedStoreTest, ReadsNothingAndIsReplacedByAWrite) {
    TempDir dir;
    dir.Write("registry.json", GetParam().content);
    RegistryStore store(dir.File("registry.json"));
    EXPECT_FALSE(store.Read(kKey, "DisplayCata").has_value());
    EXPECT_TRUE(store.Remove(kKey, "DisplayCata"));
    ASSERT_TRUE(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    EXPECT_EQ(store.Read(kKey, "DisplayCata"), "/opt/orvane");
    EXPECT_TRUE(ParseFile(store.path()).isObject());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStoreTest,
    ::testing::Values(DamagedCase{"empty", ""}, DamagedCase{"garbage", "\x01\xFFnot json"},
                      DamagedCase{"cut short", "{\"SOFTWARE\\\\orvane\": {\"DisplayCata\": \"/o"},
                      DamagedCase{"array", "[1, 2]"}, DamagedCase{"string", "\"text\""},
                      DamagedCase{"key not an object", "{\"SOFTWARE\\\\orvane\": \"x\"}"},
                      DamagedCase{"value not text",
                                  "{\"SOFTWARE\\\\orvane\": {\"DisplayCata\": 5}}"}));

TEST(RegistryStoreTest, WriteKeepsOtherKeysOfAValidFile) {
    TempDir dir;
    // The file parses, but kKey holds a number instead of an object. The Write replaces only that
    // entry and keeps "keep".
    dir.Write("registry.json", R"({"keep": {"a": "b"}, "SOFTWARE\\orvane": 7})");
    RegistryStore store(dir.File("registry.json"));
    ASSERT_TRUE(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    EXPECT_EQ(store.Read("keep", "a"), "b");
    EXPECT_EQ(store.Read(kKey, "DisplayCata"), "/opt/orvane");
}

TEST(RegistryStoreTest, WriteFailsWhereNoFileCanBe) {
    TempDir dir;
    dir.Write("plain", "x");
    // A regular file sits where a folder would have to be created.
    RegistryStore store(dir.File("plain/registry.json"));
    EXPECT_FALSE(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    EXPECT_FALSE(store.Read(kKey, "DisplayCata").has_value());
}

TEST(RegistryStoreTest, DefaultFollowsTheOverride) {
    // Default() is made once per process; this is the only test that uses it.
    TempDir dir;
    // The variable has to be set before the first Default() call, because the store reads its path
    // only then.
    ScopedEnv file("ORVANE_REGISTRY_FILE", dir.File("store/registry.json"));
    RegistryStore& store = RegistryStore::Default();
    // Both calls return the same object.
    EXPECT_EQ(&store, &RegistryStore::Default());
    EXPECT_EQ(store.path(), dir.File("store/registry.json"));
    ASSERT_TRUE(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    EXPECT_TRUE(dir.Exists("store/registry.json"));
}

}  // namespace
}  // namespace orvane::platform
