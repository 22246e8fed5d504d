/*
 * Tests reading the deployment settings file. LoadDeploymentSettings checks the type and shape of
 * each member, and on failure it returns a fixed message that names the member but not its value,
 * leaving the output struct untouched. DeploymentFilePath takes the file from an environment
 * variable when one is set and from the program folder otherwise. Deployment() reads that file
 * once per process, so the tests for it run as death tests in child processes. A fixture writes
 * each case to deployment.json in a temporary folder named for the process and the test.
 */
#include "core/deployment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// These values are shaped to pass the checks below: 32 printable ASCII characters, 10 printable
// ASCII characters, and 32 lowercase ASCII letters.
constexpr const char* kServiceKey = "FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~";
constexpr const char* kDomainKey = "LYoc37pEvo";
constexpr const char* kDriverKey = "rckztihrqodhatvidrlkxxrzmlqacooi";

// A deployment file in the shape the service expects, with one member
// replaced (or removed) by a case.
std::string DeploymentJson(const std::string& member = "", const std::string& value = "") {
    struct Member {
        const char* name;
        std::string json;
    };
    // The members are written in this order; the JSON text for each one is spliced in as given.
    const Member members[] = {
        {"service_key", std::string("\"") + kServiceKey + "\""},
        {"domain_key", std::string("\"") + kDomainKey + "\""},
        {"driver_key", std::string("\"") + kDriverKey + "\""},
        {"bootstrap_addresses", "[\"http://127.0.0.1:18080/api/address\", \"\"]"},
        {"publisher_name", "\"orvane Dev Publisher\""},
        {"update_signing_key", "\"\""},
    };
    std::string text = "{";
    for (const Member& m : members) {
        std::string json = m.json;
        // An empty value removes the member; any other value replaces its JSON text as is, so a
        // case can also supply a wrong type.
        if (member == m.name) {
            if (value.empty()) continue;  // removed
            json = value;
        }
        // text starts as "{" with size 1, so the separator is added only before the second and
        // later members, even when the first one has been removed.
        if (text.size() > 1) text += ",\n";
        text += std::string("  \"") + m.name + "\": " + json;
    }
    return text + "\n}\n";
}

class DeploymentFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Using the pid and the test name keeps parallel runs and separate tests from sharing a
        // file.
        folder_ = fs::temp_directory_path() /
                  ("orvane-deployment-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Every call overwrites the same file, so each loop case replaces the one before.
    std::string Write(const std::string& text) {
        const std::string path = (folder_ / "deployment.json").string();
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned for reading. Binary mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path folder_;
};

TEST_F(DeploymentFile, ReadsEveryMember) {
    DeploymentSettings settings;
    std::string error;
    ASSERT_TRUE(LoadDeploymentSettings(Write(DeploymentJson()), settings, error)) << error;
    EXPECT_EQ(settings.service_key, kServiceKey);
    EXPECT_EQ(settings.domain_key, kDomainKey);
    EXPECT_EQ(settings.driver_key, kDriverKey);
    EXPECT_EQ(settings.bootstrap_addresses,
              (std::vector<std::string>{"http://127.0.0.1:18080/api/address", ""}));
    EXPECT_EQ(settings.publisher_name, "orvane Dev Publisher");
    EXPECT_EQ(settings.update_signing_key, "");
}

TEST_F(DeploymentFile, DefaultFileBesideProgramsIsValid) {
    DeploymentSettings settings;
    std::string error;
    // The deployment.json found in the ORVANE_BIN_DIR folder must pass the same validation.
    EXPECT_TRUE(LoadDeploymentSettings(ORVANE_BIN_DIR "/deployment.json", settings, error))
        << error;
}

struct BadMember {
    const char* member;
    std::string value;  // empty: member left out
    const char* error;
};

TEST_F(DeploymentFile, RejectsBadMembersWithoutShowingValues) {
    // Lengths are counted in bytes, and tab and DEL are not printable. Each key rule is tested on
    // both sides: one byte short, one byte over, a wrong case, and a digit among letters.
    const BadMember cases[] = {
        {"service_key", "", "member \"service_key\" is missing"},
        {"service_key", "32", "member \"service_key\" must be a string"},
        {"service_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@\"",
         "member \"service_key\" must be 32 printable ASCII characters"},
        {"service_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~~\"",
         "member \"service_key\" must be 32 printable ASCII characters"},
        {"service_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@\\t\"",
         "member \"service_key\" must be 32 printable ASCII characters"},
        {"service_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@\\u007f\"",
         "member \"service_key\" must be 32 printable ASCII characters"},
        // 31 characters, one of them two bytes long: bytes, not characters, count.
        {"service_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTeé\"",
         "member \"service_key\" must be 32 printable ASCII characters"},
        {"domain_key", "", "member \"domain_key\" is missing"},
        {"domain_key", "\"LYoc37pEv\"",
         "member \"domain_key\" must be 10 printable ASCII characters"},
        {"domain_key", "\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~\"",
         "member \"domain_key\" must be 10 printable ASCII characters"},
        {"driver_key", "", "member \"driver_key\" is missing"},
        {"driver_key", "\"Rckztihrqodhatvidrlkxxrzmlqacooi\"",
         "member \"driver_key\" must be 32 lowercase ASCII letters"},
        {"driver_key", "\"rckztihrqodhatvidrlkxxrzmlqaco0i\"",
         "member \"driver_key\" must be 32 lowercase ASCII letters"},
        {"driver_key", "\"rckztihrqodhatvidrlkxxrzmlqacoo\"",
         "member \"driver_key\" must be 32 lowercase ASCII letters"},
        {"bootstrap_addresses", "", "member \"bootstrap_addresses\" is missing"},
        {"bootstrap_addresses", "\"http://127.0.0.1:18080/api/address\"",
         "member \"bootstrap_addresses\" must be an array of strings"},
        {"bootstrap_addresses", "[\"http://127.0.0.1:18080/api/address\", 5]",
         "member \"bootstrap_addresses\" must be an array of strings"},
        {"publisher_name", "", "member \"publisher_name\" is missing"},
        {"publisher_name", "null", "member \"publisher_name\" must be a string"},
        {"update_signing_key", "", "member \"update_signing_key\" is missing"},
        {"update_signing_key", "[]", "member \"update_signing_key\" must be a string"},
    };
    for (const BadMember& c : cases) {
        DeploymentSettings settings;
        // Preset so that any member written before the failing check would show up.
        settings.publisher_name = "unchanged";
        std::string error;
        EXPECT_FALSE(
            LoadDeploymentSettings(Write(DeploymentJson(c.member, c.value)), settings, error))
            << c.member << " = " << c.value;
        EXPECT_EQ(error, c.error) << c.member << " = " << c.value;
        EXPECT_EQ(settings.publisher_name, "unchanged") << "half-read values leaked out";
        EXPECT_EQ(settings.service_key, "");
    }
}

TEST_F(DeploymentFile, RejectsUnreadableOrMalformedFiles) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Line and column are counted from 1; the missing comma is reported at the start of the next
    // member. Nesting is checked before the root type, so 3000 brackets fail on depth.
    const Case cases[] = {
        {"", "not a valid JSON document (line 1, column 1)"},
        {"{\n  \"service_key\": \"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~\"\n  \"domain_key\": 1\n}",
         "not a valid JSON document (line 3, column 3)"},
        {"[\"FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~\"]", "not a JSON object"},
        {"\"text\"", "not a JSON object"},
        {std::string(3000, '['), "not a valid JSON document (nested deeper than 64)"},
    };
    for (const Case& c : cases) {
        DeploymentSettings settings;
        std::string error;
        EXPECT_FALSE(LoadDeploymentSettings(Write(c.text), settings, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    DeploymentSettings settings;
    std::string error;
    // A file that does not exist gives the read error, not a parse error.
    EXPECT_FALSE(LoadDeploymentSettings((folder_ / "absent.json").string(), settings, error));
    EXPECT_EQ(error, "cannot read the file");
}

// An empty variable counts as unset and falls back to the folder; unsetting at the end keeps it
// from reaching later tests.
TEST(DeploymentFilePath, EnvironmentOverridesFolder) {
    unsetenv("ORVANE_DEPLOYMENT_FILE");
    EXPECT_EQ(DeploymentFilePath("/opt/orvane"), "/opt/orvane/deployment.json");
    setenv("ORVANE_DEPLOYMENT_FILE", "/etc/orvane/deployment.json", 1);
    EXPECT_EQ(DeploymentFilePath("/opt/orvane"), "/etc/orvane/deployment.json");
    setenv("ORVANE_DEPLOYMENT_FILE", "", 1);
    EXPECT_EQ(DeploymentFilePath("/opt/orvane"), "/opt/orvane/deployment.json");
    unsetenv("ORVANE_DEPLOYMENT_FILE");
}

// The process-wide values are read once, so each case runs in a fresh
// process of its own.
class ProcessDeployment : public DeploymentFile {
protected:
    void SetUp() override {
        DeploymentFile::SetUp();
        // The "threadsafe" style runs each child from the start of the program, so Deployment()
        // has not been read yet in that child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(ProcessDeployment, ReadsNamedFileOnce) {
    const std::string path = Write(DeploymentJson());
    // "^$" requires the child to write nothing to standard error. Emptying the file after the
    // first read must change neither the object returned nor its values.
    EXPECT_EXIT(
        {
            setenv("ORVANE_DEPLOYMENT_FILE", path.c_str(), 1);
            const DeploymentSettings& first = Deployment();
            bool ok = first.service_key == kServiceKey && first.driver_key == kDriverKey;
            // Later changes to the file do not reach a running program.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << "{}";
            ok = ok && &Deployment() == &first && Deployment().service_key == kServiceKey;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// The domain key is given the 32-character service key, so validation fails. The expected output
// must name the path and the member but not the value.
TEST_F(ProcessDeployment, BadFileGivesEmptyValuesAndOneLineWithoutSecrets) {
    const std::string path =
        Write(DeploymentJson("domain_key", std::string("\"") + kServiceKey + "\""));
    // The whole of standard error: one line, naming the file and the member
    // only. (The child process writes its own file, so the folder differs.)
    const std::string expected =
        "^deployment settings: [^\n]*/deployment.json: member \"domain_key\" must be 10 "
        "printable ASCII characters\n$";
    EXPECT_EXIT(
        {
            setenv("ORVANE_DEPLOYMENT_FILE", path.c_str(), 1);
            bool empty = Deployment().service_key.empty() && Deployment().domain_key.empty() &&
                         Deployment().bootstrap_addresses.empty();
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), expected);
}

// A SetDeployment call before the first Deployment() read takes the place of the file named in the
// environment.
TEST_F(ProcessDeployment, SetDeploymentWinsOverFile) {
    const std::string path = Write(DeploymentJson());
    EXPECT_EXIT(
        {
            setenv("ORVANE_DEPLOYMENT_FILE", path.c_str(), 1);
            DeploymentSettings chosen;
            chosen.service_key = std::string(32, 'k');
            SetDeployment(chosen);
            std::exit(Deployment().service_key == chosen.service_key ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace orvane
