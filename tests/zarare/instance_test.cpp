// One run per network namespace: the lock, the state file a killed run
// leaves for the next, and the relay's configuration and output.
#include "zarare/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/temp_folder.h"
#include "zarare/process_table.h"
#include "zarare/relay.h"

namespace orvane::zarare {
namespace {

// Each field must come back equal after StateText then ParseStateText, including a group name
// holding a byte that is not valid UTF-8, so origins are kept as raw bytes.
TEST(InstanceTest, StateSurvivesTheFileAndBadEntriesAreDropped) {
    InstanceState state;
    state.pid = 4321;
    state.start_time = 987654321;
    state.program = "/opt/orvane/net/ZARare";
    state.private_folder = "/run/orvane-zarare/net-1.run";
    // Group names are bytes: one that is not UTF-8 comes back the same.
    state.origins = {{100, "/user.slice/game"}, {101, "/"}, {102, "/user.slice/ga\xd7" "e"}};
    const auto back = ParseStateText(StateText(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, state.pid);
    EXPECT_EQ(back->start_time, state.start_time);
    EXPECT_EQ(back->program, state.program);
    EXPECT_EQ(back->private_folder, state.private_folder);
    EXPECT_EQ(back->origins, state.origins);

    // Of five origins only "10" survives: "x" is no number, "-3" is negative, "8" names a relative
    // path and "9" maps to a number. Each is skipped alone, and the parse still succeeds.
    const auto odd = ParseStateText(
        R"({"pid": 7, "origins": {"x": "/a", "-3": "/a", "8": "relative", "9": 5, "10": "/b"}})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->origins, (std::map<pid_t, std::string>{{10, "/b"}}));
    // Unlike bad origins, these sink the whole parse: empty text, a top-level array, pid 0, pid
    // given as a string, and an object never closed.
    for (const char* text : {"", "[]", R"({"pid": 0})", R"({"pid": "7"})", "{\"pid\": 7"}) {
        EXPECT_FALSE(ParseStateText(text)) << text;
    }
}

// Two Instance objects share one runs folder, as two runs in the same namespace would.
TEST(InstanceTest, OneRunHoldsTheLockAndLeavesNoFileBehind) {
    test::TempFolder folder;
    const std::string runs = folder.File("runs");
    Instance first(runs);
    Instance second(runs);
    std::string why;
    // The first Lock creates the folder, and its permission bits must then be exactly 0700.
    ASSERT_TRUE(first.Lock(0, why)) << why;
    struct stat info {};
    ASSERT_EQ(stat(runs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // While first holds the lock, second is refused even with 100 instead of 0, and why names the
    // other driver program.
    EXPECT_FALSE(second.Lock(100, why));
    EXPECT_NE(why.find("another driver program"), std::string::npos) << why;

    InstanceState state;
    state.pid = 55;
    // A run that does not hold the lock can still read the state, which is how the next run finds
    // what a killed run left.
    ASSERT_TRUE(first.WriteState(state));
    ASSERT_TRUE(second.ReadState());
    EXPECT_EQ(second.ReadState()->pid, 55);
    // Once first unlocks, second takes the lock; after RemoveState, ReadState finds nothing.
    first.Unlock();
    ASSERT_TRUE(second.Lock(0, why)) << why;
    second.RemoveState();
    EXPECT_FALSE(second.ReadState());
    second.Unlock();
    // Unlocking with no state left deletes the runs folder itself.
    EXPECT_FALSE(std::filesystem::exists(runs)) << "the last run takes its folder with it";
    // And the next one makes it again.
    ASSERT_TRUE(first.Lock(0, why)) << why;
    first.Unlock();
}

// chmod is needed because mkdir's mode is cut by the umask; only with the bits really at 0777 does
// Lock have to refuse with "not a private folder".
TEST(InstanceTest, ARunFolderOpenToOthersIsRefused) {
    test::TempFolder folder;
    const std::string runs = folder.File("open");
    ASSERT_EQ(mkdir(runs.c_str(), 0777), 0);
    chmod(runs.c_str(), 0777);
    Instance instance(runs);
    std::string why;
    EXPECT_FALSE(instance.Lock(0, why));
    EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;
}

TEST(RelayTest, ConfigurationCarriesTheNodeAndThePassword) {
    Candidate node;
    ASSERT_TRUE(ParseCandidate("10.208.0.2:8388", node));
    const auto config = json::Parse(RelayConfiguration(node, "pa\"ss wo\\rd", 40001));
    ASSERT_TRUE(config);
    EXPECT_EQ(json::Text(*config, "server"), "10.208.0.2");
    EXPECT_EQ(json::Int32(*config, "server_port"), 8388);
    EXPECT_EQ(json::Text(*config, "password"), "pa\"ss wo\\rd");
    EXPECT_EQ(json::Text(*config, "method"), "chacha20-ietf-poly1305");
    EXPECT_EQ(json::Text(*config, "local_address"), "127.0.0.1");
    EXPECT_EQ(json::Int32(*config, "local_port"), 40001);
    EXPECT_EQ(json::Text(*config, "mode"), "tcp_and_udp");
}

TEST(RelayTest, ClassifiesWhatTheRelayPrints) {
    EXPECT_EQ(ClassifyRelayLine(" 2026-12-17 23:41:42 INFO: listening at 127.0.0.1:12346"),
              RelayLine::kOther);
    EXPECT_EQ(ClassifyRelayLine(" 2026-12-17 23:41:42 ERROR: invalid password or cipher"),
              RelayLine::kNodeFault);
    EXPECT_EQ(ClassifyRelayLine(
                  " 2026-12-17 23:41:42 ERROR: failed to handshake with 10.0.0.2: suspicious UDP packet"),
              RelayLine::kNodeFault);
    EXPECT_EQ(ClassifyRelayLine(" 2026-12-17 ERROR: remote_recv_cb_recv: Connection reset by peer"),
              RelayLine::kError);
    EXPECT_NE(FreeLoopbackPort(), 0);
}

TEST(ProcessTableTest, ReadsParentAndStartTimeAroundAnyCommandName) {
    pid_t parent = 0;
    uint64_t start = 0;
    ASSERT_TRUE(ParseProcStat(
        "42 (a) b (c) S 7 42 42 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0", parent, start));
    EXPECT_EQ(parent, 7);
    EXPECT_EQ(start, 123456u);
    EXPECT_FALSE(ParseProcStat("42 (a) S 7", parent, start));
    EXPECT_FALSE(ParseProcStat("42 a S 7 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 5", parent, start));
    EXPECT_FALSE(ParseProcStat("", parent, start));
    const auto self = ReadProcess(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, getppid());
    EXPECT_FALSE(self->exe.empty());
    EXPECT_FALSE(self->argv0.empty());
}

}  // namespace
}  // namespace orvane::zarare
