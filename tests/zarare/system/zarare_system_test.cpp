// The driver program for real, started as the client starts it (the
// client's own platform call, the password through the pipe), with the test
// as the client on the notice port. Network: support/driver_topology.h;
// control groups: a group of the test's own (support/cgroup_view.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "platform/driver_program.h"
#include "platform/process.h"
#include "support/cgroup_view.h"
#include "zarare/system/driver_system.h"

// Declared so that posix_spawn below can hand the child this process's own environment.
extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Builds the "address:port" text that ClientFields splits at its last colon, so each candidate
// here uses the same node port, kDriverNodePort.
std::string Node(const char* address) { return std::string(address) + ":" + std::to_string(kDriverNodePort); }

// The pid in the name keeps parallel runs of the suite from sharing a game name or its copied
// program. The tests run the game under this name but list it as ListedGameName, so a redirected
// game shows that the match ignores case and the ".exe" ending.
std::string GameName() { return "OrvGame" + std::to_string(getpid()); }
// As the service lists it: another case, with ".exe".
std::string ListedGameName() { return "orvgame" + std::to_string(getpid()) + ".EXE"; }

// Starts the driver through the client's own platform call, with folder.net() passed as its
// folder. A failed start is only a non-fatal expectation with the errno text, and 0 is returned,
// so the caller goes on and later checks report the rest.
pid_t StartDriver(const DriverFolder& folder, const platform::DriverFields& fields) {
    int error = 0;
    const auto pid = platform::StartDriverProgram(folder.driver(), fields, folder.net(), false, &error);
    EXPECT_TRUE(pid) << std::strerror(error);
    return pid.value_or(0);
}

// Only asks for the stop and records whether the call succeeded. Callers then use
// ExpectNothingLeft to wait until the run has really been undone.
void StopDriver(const DriverFolder& folder) {
    EXPECT_TRUE(platform::StopDriverProgram(folder.driver(), folder.net(), "ZARare.exe"));
}

// Starts the program as the client would, the password on descriptor 3,
// standard output and error into the file; its pid, or 0.
pid_t SpawnWithPassword(const std::vector<std::string>& argv, const std::string& password,
                        const std::string& output_file) {
    // O_CLOEXEC keeps both ends out of any other child. The dup2 action below gives the child a
    // copy on descriptor 3 without that flag, so the copy survives the exec.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
    // The password goes into the pipe before the spawn. The write end is then closed, so the child
    // reads the password and then end of file instead of waiting for more.
    const bool written = write(pipe_fds[1], password.data(), password.size()) ==
                         static_cast<ssize_t>(password.size());
    close(pipe_fds[1]);
    // One file takes both standard output and standard error, so a test can search a single text
    // for the program's complaint.
    const int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 carries the password, and descriptors 1 and 2 go to the output file. These dup2
    // actions run in the child only.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 3);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    std::vector<char*> args;
    // posix_spawn takes non-const char pointers. The strings belong to argv, which outlives the
    // call, and the list ends with the required null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is used as a path as it stands, because posix_spawn does not search PATH.
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now, so the parent closes the pipe's read end and the output
    // file.
    close(pipe_fds[0]);
    close(output);
    // A short write or a failed spawn both give 0, which callers treat as "not started".
    return written && spawned == 0 ? pid : 0;
}

// The same, waiting for it: its exit status, or nullopt when it ran past
// a minute or ended by a signal.
std::optional<int> RunWithPassword(const std::vector<std::string>& argv, const std::string& password,
                                   const std::string& output_file) {
    // A failed spawn gives nullopt, the same as a program that never ended.
    const pid_t pid = SpawnWithPassword(argv, password, output_file);
    if (pid <= 0) return std::nullopt;
    int status = 0;
    // Polls with WNOHANG, so a program still running after 60 seconds leaves the loop instead of
    // blocking the test.
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) {
        // The overdue program is killed and then reaped with a blocking wait, so no zombie is left
        // behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }
    // Death by a signal is reported as nullopt, so a caller can tell "did not end by itself" apart
    // from any exit status.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// What most cases need: the network, the product's folder, the client's
// notice port and the game, asking the game server from its home group.
struct Scene {
    // The members start in declaration order. The network exists first, the game needs the folder
    // it is copied into, and home is read only once the game's pid exists. Destruction runs in
    // reverse, so the game is killed before its folder goes away.
    DriverTopology net{ORVANE_ZARARE_PEER, kNodePassword};
    DriverFolder folder;
    NoticePort notice;
    AskingProgram game{folder, GameName()};
    std::string home = GroupOf(game.pid());
};

// A notice counts as a flow message when it has the TCPFlowUpload key.
bool IsFlow(const Json::Value& m) { return m.isMember("TCPFlowUpload"); }

TEST(ZarareSystemTest, RedirectsTheGamesProcessesThroughTheNodeAndUndoesItAtStop) {
    ORVANE_DRIVER_TEST_BODY([] {
        Scene scene;
        // Binds references to the Scene members, so the checks use the scene's own objects.
        auto& [net, folder, notice, game, home] = scene;
        ASSERT_TRUE(net.ok()) << net.Logs();
        ASSERT_TRUE(notice.bound());
        // This program lives in the same folder as the game but is not on the list, so it should
        // keep going directly.
        AskingProgram plain(folder, "plainapp" + std::to_string(getpid()));
        // Checking the direct path first means that a later "through node" answer can only come
        // from the driver's run.
        ASSERT_TRUE(game.WaitUntilSeenAs(kDirectSource)) << game.Recent();

        // The list names the client too: it is never moved, nor what it
        // started apart from the game.
        StartDriver(folder, ClientFields(Node(kDriverNode), {},
                                         {ListedGameName(), "helper.exe", "zarare_system_tests"}));
        // The wait for "runOK" is fatal, because nothing after it has meaning without a running
        // redirect.
        ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts() << net.Logs();
        // "runnext" has to be the very first notice, at index 0, before any other state.
        EXPECT_EQ(notice.IndexOf([](const Json::Value& m) { return json::Text(m, "state") == "runnext"; }), 0);

        // The game reaches the game server from the node; the other
        // program goes directly.
        EXPECT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        // A redirected game has been moved out of the group it started in.
        EXPECT_NE(GroupOf(game.pid()), home);
        // The mark is taken after the redirect, so only answers asked while the run is active are
        // checked.
        const std::size_t plain_from = plain.Lines().size();
        // A game started now is redirected too, however soon it asks.
        AskingProgram late(folder, GameName(), "late");
        EXPECT_TRUE(late.WaitUntilSeenAs(kThroughNodeSource)) << late.Recent();
        // Each of the plain program's later answers must name the direct source, over both TCP and
        // UDP.
        for (const std::string& line : plain.LinesSince(plain_from)) {
            EXPECT_TRUE(line == std::string("tcp ") + kDirectSource ||
                        line == std::string("udp ") + kDirectSource)
                << line;
        }
        // Without this check an empty list would let the loop above pass with nothing tested.
        EXPECT_FALSE(plain.LinesSince(plain_from).empty());
        EXPECT_EQ(GroupOf(plain.pid()), home);
        // The test process is on the list as zarare_system_tests, yet it must stay in its home
        // group.
        EXPECT_EQ(GroupOf(getpid()), home);

        // Flow figures that grow with the traffic, and the server's address.
        ASSERT_TRUE(notice.WaitFor([](const Json::Value& m) {
            return IsFlow(m) && json::Text(m, "TCPFlowUpload") != "0" &&
                   json::Text(m, "UDPFlowDownload") != "0";
        })) << notice.Texts();
        // FlowTotal adds up every flow message so far, so a larger total later means new figures
        // have arrived.
        const uint64_t told = notice.FlowTotal();
        EXPECT_TRUE(WaitUntil([&] { return notice.FlowTotal() > told; }, 15s)) << notice.Texts();
        EXPECT_TRUE(notice.WaitFor([](const Json::Value& m) {
            return json::Text(m, "IPList").value_or("").find(kDriverGameServer) != std::string::npos;
        })) << notice.Texts();
        // The node's own address must never appear in any IPList notice.
        for (const Json::Value& message : notice.Messages()) {
            EXPECT_EQ(json::Text(message, "IPList").value_or("").find(kDriverNode),
                      std::string::npos)
                << "the node is never a game server";
        }

        // Stop, as the client asks it: everything goes, the processes are
        // back home and go directly again.
        StopDriver(folder);
        ExpectNothingLeft();
        EXPECT_EQ(GroupOf(game.pid()), home);
        EXPECT_EQ(GroupOf(late.pid()), home);
        EXPECT_TRUE(game.WaitUntilSeenAs(kDirectSource)) << game.Recent();
    });
}

TEST(ZarareSystemTest, AKilledRunIsUndoneByTheNextStartAndLeavesOneSetOfRules) {
    ORVANE_DRIVER_TEST_BODY([] {
        DriverTopology net(ORVANE_ZARARE_PEER, kNodePassword);
        ASSERT_TRUE(net.ok()) << net.Logs();
        DriverFolder folder;
        const platform::DriverFields fields =
            ClientFields(Node(kDriverNode), {}, {ListedGameName()});
        AskingProgram game(folder, GameName());
        // The first pid is kept outside the block so it can be killed after the block has closed.
        pid_t first = 0;
        {
            // This port lives only in the inner block and is destroyed before the second
            // NoticePort binds the same local port.
            NoticePort notice;
            first = StartDriver(folder, fields);
            ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts();
            ASSERT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        }
        // SIGKILL gives the driver no chance to undo anything, which is the leftover state the
        // next start has to clean up.
        kill(first, SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return DriverPrograms() == 0; }, 10s));
        // Left behind: the table, the relay, the groups.
        EXPECT_NE(Output({"nft", "list", "ruleset"}).find(zarare::kTableName), std::string::npos);
        EXPECT_EQ(RelayPrograms(), 1);
        EXPECT_EQ(DriverGroups().size(), 1u);

        NoticePort notice;
        StartDriver(folder, fields);
        ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts();
        // CountOf counts matches that do not overlap. Exactly one table, one rule and one route
        // show that the second start removed the leftovers before adding its own.
        EXPECT_EQ(CountOf(Output({"nft", "list", "ruleset"}),
                          std::string("table ip ") + zarare::kTableName),
                  1);
        EXPECT_EQ(CountOf(Output({kIp, "rule"}), RuleMarkText()), 1);
        EXPECT_EQ(CountOf(Output({kIp, "route", "show", "table", "all"}), RouteTableText()), 1);
        EXPECT_EQ(RelayPrograms(), 1);
        EXPECT_EQ(DriverGroups().size(), 1u);
        EXPECT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();

        // "stop" on its own ends the run and waits for it to be undone.
        const auto stopped = platform::RunProgram({folder.driver(), "stop"}, nullptr, 60000);
        EXPECT_TRUE(stopped && *stopped == 0);
        // The short limit works because "stop" is expected to return only once the undoing is
        // done.
        ExpectNothingLeft(5s);
    });
}

// The client that started the driver program dies: the run ends and undoes
// itself.
TEST(ZarareSystemTest, TheRunEndsWhenTheClientThatStartedItIsGone) {
    ORVANE_DRIVER_TEST_BODY([] {
        Scene scene;
        auto& [net, folder, notice, game, home] = scene;
        ASSERT_TRUE(net.ok()) << net.Logs();
        // A stand-in client: a shell that starts it and waits.
        std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" & wait", folder.driver()};
        const auto arguments = platform::DriverArguments(
            ClientFields(Node(kDriverNode), {}, {ListedGameName()}));
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t client = SpawnWithPassword(argv, kNodePassword, folder.File("output"));
        ASSERT_GT(client, 0);
        ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts();
        ASSERT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
        ExpectNothingLeft();
        EXPECT_EQ(GroupOf(game.pid()), home);
    });
}

TEST(ZarareSystemTest, ACandidateThatDoesNotAnswerIsReportedAndTheNextOneUsed) {
    ORVANE_DRIVER_TEST_BODY([] {
        Scene scene;
        auto& [net, folder, notice, game, home] = scene;
        ASSERT_TRUE(net.ok()) << net.Logs();
        // The silent node is the primary choice, and the working node is the only other candidate.
        StartDriver(folder, ClientFields(Node(kSilentNode), {Node(kDriverNode)}, {ListedGameName()}));
        ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts();
        // The failure notice for the silent node must come before "runOK", which shows that the
        // driver fell back in order.
        const int failed = notice.IndexOf([](const Json::Value& m) {
            return json::Text(m, "state") == "runerror" && json::Text(m, "IP") == kSilentNode;
        });
        EXPECT_GE(failed, 0) << notice.Texts();
        EXPECT_LT(failed, notice.IndexOf([](const Json::Value& m) {
            return json::Text(m, "state") == "runOK";
        }));
        // "runOK" names the node in use: the client shows its echo time.
        EXPECT_GE(notice.IndexOf([](const Json::Value& m) {
            return json::Text(m, "state") == "runOK" && json::Text(m, "IP") == kDriverNode;
        }), 0) << notice.Texts();
        EXPECT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        StopDriver(folder);
        ExpectNothingLeft();
    });
}

// The node fails while the game is redirected: the next candidate takes
// over and the game goes on through it.
TEST(ZarareSystemTest, ANodeThatFailsWhileRedirectingIsReplacedByTheNext) {
    ORVANE_DRIVER_TEST_BODY([] {
        Scene scene;
        auto& [net, folder, notice, game, home] = scene;
        ASSERT_TRUE(net.ok()) << net.Logs();
        // The second node must be up before the start, so it can take over when the first one
        // fails.
        ASSERT_TRUE(net.StartSecondNode(kNodePassword)) << net.Log("second.log");
        StartDriver(folder, ClientFields(Node(kDriverNode), {Node(kSecondNode)}, {ListedGameName()}));
        ASSERT_TRUE(notice.WaitForState("runOK")) << notice.Texts();
        ASSERT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        const int failed_before = notice.IndexOf([](const Json::Value& m) {
            return json::Text(m, "state") == "runerror";
        });
        // No failure may be reported before the first node is stopped.
        EXPECT_EQ(failed_before, -1) << notice.Texts();

        // Stopping the first node while the game is redirected is what triggers the handover.
        net.StopFirstNode();
        const auto failed = notice.WaitFor([](const Json::Value& m) {
            return json::Text(m, "state") == "runerror" && json::Text(m, "IP") == kDriverNode;
        });
        EXPECT_TRUE(failed) << notice.Texts();
        // "runnode" names the candidate that took over.
        EXPECT_TRUE(notice.WaitFor([](const Json::Value& m) {
            return json::Text(m, "state") == "runnode" && json::Text(m, "IP") == kSecondNode;
        })) << notice.Texts();
        EXPECT_TRUE(game.WaitUntilSeenAs(kThroughNodeSource)) << game.Recent();
        // A "drive" notice means the run gave up, so there must be none while a candidate is still
        // left.
        EXPECT_EQ(notice.IndexOf([](const Json::Value& m) { return m.isMember("drive"); }), -1)
            << notice.Texts();
        StopDriver(folder);
        ExpectNothingLeft();
        EXPECT_EQ(GroupOf(game.pid()), home);
    });
}

TEST(ZarareSystemTest, ANodeAnsweringGarbageIsRefusedAndTheRunGivesUpCleanly) {
    ORVANE_DRIVER_TEST_BODY([] {
        Scene scene;
        auto& [net, folder, notice, game, home] = scene;
        ASSERT_TRUE(net.ok()) << net.Logs();
        StartDriver(folder, ClientFields(Node(kBabblingNode), {}, {ListedGameName()}));
        // A "drive" notice is how the client learns that the run gave up.
        const auto gave_up = notice.WaitFor([](const Json::Value& m) { return m.isMember("drive"); });
        ASSERT_TRUE(gave_up) << notice.Texts();
        EXPECT_NE(json::Text(*gave_up, "drive").value_or("").find("加速节点"), std::string::npos);
        EXPECT_GE(notice.IndexOf([](const Json::Value& m) {
            return json::Text(m, "state") == "runerror" && json::Text(m, "IP") == kBabblingNode;
        }), 0) << notice.Texts();
        // No "runOK" may come at all, because the only node was refused.
        EXPECT_EQ(notice.IndexOf([](const Json::Value& m) { return json::Text(m, "state") == "runOK"; }), -1);
        ExpectNothingLeft();
        EXPECT_EQ(GroupOf(game.pid()), home);
        // Once the run has given up, the game keeps reaching the server directly.
        EXPECT_TRUE(game.WaitUntilSeenAs(kDirectSource)) << game.Recent();
    });
}

// Bad input given to the program itself: a clear line on standard error,
// status 2, the client told, and nothing changed.
struct BadInput {
    // Labels this case in every failure message.
    const char* what;
    // Builds the driver's arguments only when the case runs, inside the test body.
    std::function<std::vector<std::string>()> arguments;
    // A piece of text the program's output must contain.
    const char* complaint;
};

class ZarareBadInputTest : public ::testing::TestWithParam<BadInput> {};

// Gives the case lambdas a short name for the client's argument list.
std::vector<std::string> Arguments(const platform::DriverFields& fields) {
    return platform::DriverArguments(fields);
}

TEST_P(ZarareBadInputTest, IsRefusedClearly) {
    const BadInput& c = GetParam();
    ORVANE_DRIVER_TEST_BODY([&] {
        DriverFolder folder;
        NoticePort notice;
        // Only the driver's path comes first. The password still travels through the pipe.
        std::vector<std::string> argv = {folder.driver()};
        const auto arguments = c.arguments();
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto status = RunWithPassword(argv, kNodePassword, folder.File("output"));
        const std::string said = ReadWhole(folder.File("output"));
        // This check is fatal, because the next line reads *status.
        ASSERT_TRUE(status) << c.what << ": the program did not end by itself";
        EXPECT_EQ(*status, 2) << c.what << ": " << said;
        EXPECT_NE(said.find(c.complaint), std::string::npos) << c.what << ": " << said;
        // Even refused input must send the client a "drive" notice within 10 seconds.
        EXPECT_TRUE(notice.WaitFor([](const Json::Value& m) { return m.isMember("drive"); }, 10s))
            << c.what << ": the client was not told";
        ExpectNothingLeft(5s);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ZarareBadInputTest,
    ::testing::Values(
        BadInput{"the password on the command line",
                 [] {
                     // Starts from the client's valid arguments and overwrites two entries, so
                     // that the option -passwd and the password end up on the command line.
                     auto args = Arguments(ClientFields(Node(kDriverNode), {}, {"game"}));
                     args[6] = "-passwd";
                     args[7] = kNodePassword;
                     return args;
                 },
                 "-passwd is refused"},
        BadInput{"a limit that is no integer",
                 [] {
                     auto args = Arguments(ClientFields(Node(kDriverNode), {}, {"game"}));
                     // Only the entry at index 9 is changed, so the complaint must point at the
                     // -udpcap value.
                     args[9] = "lots";
                     return args;
                 },
                 "-udpcap must be a decimal integer"},
        BadInput{"candidates that do not decipher",
                 [] {
                     // Neither candidate is enciphered with the test key, and the complaint is
                     // expected to name the second -CH entry.
                     auto fields = ClientFields("0.0.0.0:0", {}, {"game"});
                     fields.regions[0] = {"Z2FyYmFnZQ==", "bm90IGEgbm9kZQ=="};
                     return Arguments(fields);
                 },
                 "-CH entry 2 does not decipher"},
        BadInput{"a process name of 300 characters",
                 [] {
                     // The name is 300 characters plus ".exe", 304 in all, which is over the
                     // 255-byte file-name limit on Linux. As the only name, it is -app entry 1.
                     return Arguments(
                         ClientFields(Node(kDriverNode), {}, {std::string(300, 'g') + ".exe"}));
                 },
                 "-app entry 1 is longer than a file name may be"}));

}  // namespace
}  // namespace orvane
