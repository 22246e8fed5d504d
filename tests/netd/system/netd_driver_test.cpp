// The driver program through the helper: an ordinary member asks for it, the
// helper starts its own copy (the test driver program as "net/ZARare" of its
// program folder) as root with the fixed command line, hands the password
// over through the pipe "-passwd-fd" names, and ends it (and has it undo its
// redirection) when asked or when the member is gone.
#include <errno.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "netd_test_support.h"
#include "platform/driver_program.h"
#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "support/netns.h"

namespace orvane::platform {
namespace {

using namespace netd_test;
using test::RunInNamespace;

// The password whose arrival is checked in the driver's start record and whose absence is checked
// on its command line.
constexpr const char* kSecret = "dr1ver secret";

// Reads a whole file. A file that is missing or cannot be opened reads as an empty string, which
// the waits below depend on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A set of fields the helper accepts. Each refusal case below changes one of them.
DriverFields GoodFields() {
    DriverFields fields;
    fields.node = "10.204.0.2";
    fields.port = 8388;
    fields.name = "ov_13800000001 vip";
    fields.password = kSecret;
    fields.udp_cap = "600";
    fields.tcp_cap = "300";
    fields.user_cap = "3";
    fields.time_cap = "7200";
    fields.regions[0] = {"QUJDRA==", "RUZHSA=="};
    fields.apps = {"c3Rhci5leGU="};
    return fields;
}

// Builds the driver.start arguments. The port goes in as a JSON number, the limits as strings and
// the apps as an array of strings.
Json::Value DriverArgs(const DriverFields& fields) {
    Json::Value args(Json::objectValue);
    args["node"] = fields.node;
    args["port"] = fields.port;
    args["name"] = fields.name;
    args["password"] = fields.password;
    args["udpcap"] = fields.udp_cap;
    args["tcpcap"] = fields.tcp_cap;
    args["usercap"] = fields.user_cap;
    args["timecap"] = fields.time_cap;
    Json::Value apps(Json::arrayValue);
    for (const std::string& app : fields.apps) apps.append(app);
    args["app"] = apps;
    return args;
}

// The helper's program folder with the test driver program in it, root's
// alone; the driver's records go to a folder of their own.
class DriverFolder {
  public:
    // Copies the test driver to program/net/ZARare with mode 0755 and makes the records folder. It
    // names that folder in ORVANE_TEST_DRIVER_RECORD. Each test builds this before its Helper, so
    // the variable is already set when the helper starts.
    DriverFolder() {
        std::filesystem::create_directories(program() + "/net");
        std::filesystem::copy_file(ORVANE_TEST_DRIVER, program() + "/net/ZARare");
        chmod((program() + "/net/ZARare").c_str(), 0755);
        std::filesystem::create_directories(records());
        setenv("ORVANE_TEST_DRIVER_RECORD", records().c_str(), 1);
    }
    std::string program() const { return folder_.path() + "/program"; }
    std::string records() const { return folder_.path() + "/records"; }
    const Folder& folder() const { return folder_; }
    // Points the helper at this program folder.
    std::vector<std::string> HelperArguments() const { return {"--program-folder", program()}; }
    // Parses records/start.json. While the file is missing or unreadable the value stays null, so
    // the wait on isMember("pid") keeps returning false until the driver has written it.
    Json::Value Start() const {
        Json::Value start;
        Json::Reader().parse(ReadFile(records() + "/start.json"), start);
        return start;
    }

  private:
    Folder folder_;
};

// Skips the test unless it runs as root.
#define ORVANE_REQUIRE_ROOT()                                                 \
    if (geteuid() != 0)                                                       \
    GTEST_SKIP() << "needs root: the helper and its callers' users are made " \
                    "by the test"

TEST(NetdDriverTest, MemberGetsTheFixedCommandLineAndThePasswordThroughThePipe) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        DriverFolder driver;
        Helper helper(driver.folder().Socket(), driver.HelperArguments());
        ASSERT_TRUE(helper.Ready());
        const std::string socket = driver.folder().Socket();

        // The member writes one byte here once its start request has returned a pid.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The program path and folder given here name nothing. The working folder checked below is
        // the helper's own program folder, so the copy the helper keeps is the one run. A failed
        // start exits with 10 plus the error code. After a successful start the member pauses
        // forever, so its program has a living owner until the test kills it.
        const pid_t member = StartAs(kMember, {kGroup}, [&] {
            close(ready[0]);
            setenv(kNetdSocketVariable, socket.c_str(), 1);
            int error = 0;
            const auto pid =
                StartDriverProgram("/nowhere/ZARare", GoodFields(), "/nowhere", true, &error);
            if (!pid) return 10 + error;
            const char up = 1;
            if (write(ready[1], &up, 1) != 1) return 2;
            for (;;) pause();
        });
        // With the parent's write end closed, a member that exits early makes the read return 0,
        // and Finish's result is shown.
        close(ready[1]);
        char up = 0;
        ASSERT_EQ(read(ready[0], &up, 1), 1) << "the member's start failed: " << Finish(member);
        close(ready[0]);
        // The driver writes its pid into start.json after it has started.
        ASSERT_TRUE(WaitFor([&] { return driver.Start().isMember("pid"); }));
        const Json::Value start = driver.Start();

        // The command line as the client makes it, with the pipe instead of
        // the password; the password arrived whole through the pipe.
        std::vector<std::string> argv;
        // The command line recorded by the driver must equal DriverArguments for the same fields.
        for (const Json::Value& arg : start["argv"]) argv.push_back(arg.asString());
        EXPECT_EQ(argv, DriverArguments(GoodFields()));
        EXPECT_EQ(start["password"].asString(), kSecret);
        // Compared in canonical form, so that symbolic links in the temporary path do not matter.
        EXPECT_EQ(start["cwd"].asString(),
                  std::filesystem::canonical(driver.program() + "/net").string());
        ProcessRecord record;
        record.pid = start["pid"].asInt();
        const auto described = DescribeProcess(record.pid);
        ASSERT_TRUE(described);
        record = *described;
        EXPECT_TRUE(IsRecordedProcessRunning(record));
        std::string status = ReadFile("/proc/" + std::to_string(record.pid) + "/status");
        // The first number after "Uid:" in /proc status is the real user id, so this asks for a
        // real uid of 0.
        EXPECT_NE(status.find("\nUid:\t0\t"), std::string::npos) << "runs as root";
        std::string cmdline = ReadFile("/proc/" + std::to_string(record.pid) + "/cmdline");
        // The password reached the program only through the pipe and never appears in its
        // arguments.
        EXPECT_EQ(cmdline.find(kSecret), std::string::npos);

        // Support sees it, with its owner.
        std::string said;
        // The support tool asks the helper for its status over the same socket.
        const auto shown =
            RunProgram({ORVANE_NETCTL, "--socket", driver.folder().Socket(), "status"}, &said);
        ASSERT_TRUE(shown && *shown == 0) << said;
        EXPECT_NE(said.find("programs: 1\n  driver "), std::string::npos) << said;
        EXPECT_NE(said.find(" program pid " + std::to_string(record.pid) + " for pid " +
                            std::to_string(member)),
                  std::string::npos)
            << said;

        // The member gone: the program is ended and asked to undo its work.
        kill(member, SIGKILL);
        Finish(member);
        EXPECT_TRUE(WaitFor([&] { return !IsRecordedProcessRunning(record); }));
        EXPECT_TRUE(WaitFor([&] { return !ReadFile(driver.records() + "/stops").empty(); }));
        // Exactly one undo was recorded, and it came from the program's own folder.
        EXPECT_EQ(ReadFile(driver.records() + "/stops"),
                  std::filesystem::canonical(driver.program() + "/net").string() + "\n");
    }));
}

// A helper killed while its driver program runs must, once restarted on the same socket and
// program folder, find that program, end it and have it undo its work.
TEST(NetdDriverTest, RestartedHelperEndsTheDriverProgramAKilledOneLeftAndUndoesItsWork) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        DriverFolder driver;
        ProcessRecord record;
        {
            Helper crashed(driver.folder().Socket(), driver.HelperArguments());
            ASSERT_TRUE(crashed.Ready());
            NetdClient client;
            ASSERT_TRUE(client.Connect(driver.folder().Socket())) << client.error();
            const auto answer = client.Call("driver.start", DriverArgs(GoodFields()));
            ASSERT_TRUE(answer && (*answer)["ok"].asBool());
            const auto described = DescribeProcess((*answer)["result"]["pid"].asInt());
            ASSERT_TRUE(described);
            record = *described;
            // Gone without undoing anything; the program runs on.
            crashed.Kill(SIGKILL);
        }
        ASSERT_TRUE(IsRecordedProcessRunning(record));
        EXPECT_TRUE(ReadFile(driver.records() + "/stops").empty());

        // Nothing asks the new helper about the program, so finding it is the helper's own work.
        Helper restarted(driver.folder().Socket(), driver.HelperArguments());
        ASSERT_TRUE(restarted.Ready());
        EXPECT_TRUE(WaitFor([&] { return !IsRecordedProcessRunning(record); }));
        EXPECT_TRUE(WaitFor([&] { return !ReadFile(driver.records() + "/stops").empty(); }));
    }));
}

// Returns the answer's "code", or -1 when there is no answer or the code is not an integer. A lost
// answer therefore never matches an expected errno.
int CodeOf(const std::optional<Json::Value>& answer) {
    return answer && (*answer)["code"].isInt() ? (*answer)["code"].asInt() : -1;
}

TEST(NetdDriverTest, RefusesFieldsThatAreNotWhatTheyClaimAndAProgramOthersCouldChange) {
    ORVANE_REQUIRE_ROOT();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([] {
        DriverFolder driver;
        Helper helper(driver.folder().Socket(), driver.HelperArguments());
        ASSERT_TRUE(helper.Ready());
        NetdClient client;
        ASSERT_TRUE(client.Connect(driver.folder().Socket())) << client.error();

        // Copies the accepted fields, applies one change and builds the arguments, so each case
        // differs in a single field.
        auto with = [](auto change) {
            DriverFields fields = GoodFields();
            change(fields);
            return DriverArgs(fields);
        };
        // These cases cannot be expressed through DriverFields: a port sent as text, an app that
        // is a number, and an unknown "exec" field.
        Json::Value port_text = DriverArgs(GoodFields());
        port_text["port"] = "8388";
        Json::Value app_number = DriverArgs(GoodFields());
        app_number["app"][0] = 5;
        Json::Value extra = DriverArgs(GoodFields());
        extra["exec"] = "/bin/sh";
        struct Case {
            const char* label;
            Json::Value args;
            int code;
        };
        const Case cases[] = {
            {"node a name", with([](DriverFields& f) { f.node = "node.example"; }), EINVAL},
            {"port 0", with([](DriverFields& f) { f.port = 0; }), EINVAL},
            {"port as text", port_text, EINVAL},
            {"limit not a number", with([](DriverFields& f) { f.udp_cap = "6e2"; }), EINVAL},
            {"limit negative", with([](DriverFields& f) { f.time_cap = "-1"; }), EINVAL},
            {"name with a line break", with([](DriverFields& f) { f.name = "a\nb"; }), EINVAL},
            {"empty password", with([](DriverFields& f) { f.password = ""; }), EINVAL},
            {"app an option", with([](DriverFields& f) { f.apps = {"-exec"}; }), EINVAL},
            {"app with a blank", with([](DriverFields& f) { f.apps = {"a b"}; }), EINVAL},
            {"app not a string", app_number, EINVAL},
            {"a field of its own", extra, EINVAL},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(CodeOf(client.Call("driver.start", c.args)), c.code) << c.label;
        }
        // No refused request reached the driver, so it never wrote a start record.
        EXPECT_FALSE(std::filesystem::exists(driver.records() + "/start.json"));

        // A program folder others may write to is never run as root.
        chmod((driver.program() + "/net").c_str(), 0777);
        EXPECT_EQ(CodeOf(client.Call("driver.start", DriverArgs(GoodFields()))), EPERM);
        chmod((driver.program() + "/net").c_str(), 0755);
        // One program per caller; a handle not the caller's is none.
        EXPECT_EQ(CodeOf(client.Call("driver.start", DriverArgs(GoodFields()))), 0);
        EXPECT_EQ(CodeOf(client.Call("driver.start", DriverArgs(GoodFields()))), EBUSY);
        Json::Value stop(Json::objectValue);
        // 999 is not one of this caller's handles, so the stop finds nothing: ESRCH.
        stop["handle"] = 999;
        EXPECT_EQ(CodeOf(client.Call("driver.stop", stop)), ESRCH);
        // Without a handle: every driver program of the caller, undone.
        EXPECT_EQ(CodeOf(client.Call("driver.stop", Json::Value(Json::objectValue))), 0);
        EXPECT_TRUE(WaitFor([&] { return !ReadFile(driver.records() + "/stops").empty(); }));
    }));
}

}  // namespace
}  // namespace orvane::platform
