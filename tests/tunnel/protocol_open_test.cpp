// The OpenVPN tunnel against a stand-in OpenVPN program (fake_openvpn.sh),
// a recording adapter and a route set-up the test decides: the command line,
// the private credentials file, the completion line over two reads, the
// time limit, a program that ends early, aborts, and the process record that
// keeps any other program safe.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "accel/node_store.h"
#include "accel/protocols/protocol_open.h"
#include "core/temp_folder.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/text.h"
#include "support/recording_notifier.h"
#include "support/recording_view.h"
#include "accel/accel_controller.h"
#include "core/event.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::Report;

// The folder comes from the build's ORVANE_TUNNEL_TEST_DIR definition.
const std::string kFakeOpenVpn = std::string(ORVANE_TUNNEL_TEST_DIR) + "/fake_openvpn.sh";

// Counts adapter installs and removes; built with false, Install fails and writes EPERM into error
// when a pointer is given.
class RecordingAdapter : public VirtualAdapter {
public:
    explicit RecordingAdapter(bool installs = true) : installs_(installs) {}
    bool Install(int* error) override {
        ++installs;
        if (!installs_ && error) *error = EPERM;
        return installs_;
    }
    void Remove() override { ++removes; }
    std::atomic<int> installs{0};
    std::atomic<int> removes{0};

private:
    bool installs_;
};

// What the stand-in program wrote about itself: its arguments, the mode and
// lines of the credentials file it was given, and its pid.
struct ProgramRecord {
    std::vector<std::string> args;
    std::string auth_mode;
    std::vector<std::string> auth;
    // Left at 0 until a pid line is read; ReadProgramRecord treats that as no record.
    pid_t pid = 0;
};

// Each line is matched by its prefix (rfind at position 0 is a starts-with test), e.g.
// "arg:--remote" adds "--remote". A missing file or a record without a pid line gives nullopt, so
// a caller can poll until the program has written its pid.
std::optional<ProgramRecord> ReadProgramRecord(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    ProgramRecord record;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("arg:", 0) == 0) record.args.push_back(line.substr(4));
        if (line.rfind("mode:", 0) == 0) record.auth_mode = line.substr(5);
        if (line.rfind("auth:", 0) == 0) record.auth.push_back(line.substr(5));
        if (line.rfind("pid:", 0) == 0) record.pid = static_cast<pid_t>(std::stoi(line.substr(4)));
    }
    if (record.pid == 0) return std::nullopt;
    return record;
}

// A process counts as alive while DescribeProcess can still describe it.
bool Alive(pid_t pid) {
    auto process = platform::DescribeProcess(pid);
    return process.has_value();
}

// The condition is tried before the deadline is checked, so it always runs at least once; it is
// then polled every 10 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Sorted so that whole folder listings can be compared with ==.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ProtocolOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_path_ = runtime_.File("program.txt");
        setenv("ORVANE_TEST_FAKE_OPENVPN_RECORD", record_path_.c_str(), 1);
        SetMode("up");
    }
    // Abort comes before reset so that a program still running is ended. Both variables are unset
    // so the next test starts from SetUp's values.
    void TearDown() override {
        if (protocol_) protocol_->Abort();
        protocol_.reset();
        unsetenv("ORVANE_TEST_FAKE_OPENVPN_RECORD");
        unsetenv("ORVANE_TEST_FAKE_OPENVPN_MODE");
    }

    void SetMode(const char* mode) { setenv("ORVANE_TEST_FAKE_OPENVPN_MODE", mode, 1); }

    // Each call makes a new adapter and protocol. The program folder /opt/orvane is what puts
    // /opt/orvane/bin/cert0901.crt into the expected command line.
    ProtocolOpen& Make(bool routes_ok = true, std::chrono::milliseconds limit = 10s,
                       bool installs = true) {
        adapter_ = std::make_shared<RecordingAdapter>(installs);
        ProtocolOpen::Options options;
        options.program_folder = "/opt/orvane";
        options.openvpn_program = kFakeOpenVpn;
        options.runtime_folder = runtime_.path();
        options.up_limit = limit;
        options.adapter = adapter_;
        // Runs on the protocol's connect thread: it records the node it was asked to route and
        // answers with routes_ok.
        options.setup_routes = [this, routes_ok](const std::string& node) {
            routed_nodes_.push_back(node);
            return routes_ok;
        };
        protocol_ = std::make_unique<ProtocolOpen>(nodes_, std::move(options));
        protocol_->SetNotifier(notifier_.Callback());
        return *protocol_;
    }
    // The default password holds a space, so the tests can check that it reaches the program
    // whole.
    void Connect(const std::string& ip, const std::string& user = "tunnel7",
                 const std::string& password = "s3cret pass") {
        protocol_->Connect(platform::Utf8ToUtf16(ip), 0, platform::Utf8ToUtf16(user),
                           platform::Utf8ToUtf16(password));
    }
    // Polls for up to 10 s; nullopt when the program never wrote a record with its pid.
    std::optional<ProgramRecord> WaitForProgram() {
        std::optional<ProgramRecord> record;
        // The assignment inside the condition keeps the last record that was read, so the caller
        // gets it once the loop ends.
        WaitUntil([&] { return (record = ReadProgramRecord(record_path_)).has_value(); });
        return record;
    }

    test::TempFolder runtime_;
    std::string record_path_;
    NodeStore nodes_;
    test::RecordingNotifier notifier_;
    std::shared_ptr<RecordingAdapter> adapter_;
    std::vector<std::string> routed_nodes_;  // connect thread; read after its report
    std::unique_ptr<ProtocolOpen> protocol_;
};

TEST_F(ProtocolOpenTest, ComesUpWhenTheCompletionLineArrivesOverTwoReads) {
    Make();
    Connect("10.9.8.7");
    // Exactly one report, connected and with no message; the routes were set up for the node
    // dialled, and the adapter was installed once and never removed.
    ASSERT_TRUE(notifier_.WaitFor(1));
    EXPECT_EQ(notifier_.reports(), (std::vector<Report>{{kNotifyConnected, std::nullopt}}));
    EXPECT_EQ(routed_nodes_, std::vector<std::string>{"10.9.8.7"});
    EXPECT_EQ(adapter_->installs, 1);
    EXPECT_EQ(adapter_->removes, 0);

    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    EXPECT_TRUE(Alive(program->pid));
    // The account went through a private file, never the command line, and
    // the file is gone once the tunnel is up.
    EXPECT_EQ(program->auth, (std::vector<std::string>{"tunnel7", "s3cret pass"}));
    // Mode 600: the credentials file can be read and written by its owner only.
    EXPECT_EQ(program->auth_mode, "600");
    for (const std::string& arg : program->args) {
        EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
        EXPECT_NE(arg, "tunnel7");
    }
    for (const std::string& name : FilesIn(runtime_.path())) {
        EXPECT_EQ(name.find("auth"), std::string::npos) << name;
    }
    EXPECT_TRUE(protocol_->IsConnected());
    // Type 4 is the value this protocol reports as its own type.
    EXPECT_EQ(protocol_->GetType(), 4);
}

TEST_F(ProtocolOpenTest, CommandLineNamesThePersistentDeviceAndLeavesRoutesAlone) {
    Make();
    std::vector<std::string> argv;
    // With the default transport the command uses tcp; set_transport(1) below switches only the
    // --proto value to udp.
    ASSERT_TRUE(protocol_->MakeCommand("10.9.8.7", "/run/x/auth", argv));
    const std::vector<std::string> expected = {
        kFakeOpenVpn, "--remote", "10.9.8.7", "1194", "--ca", "/opt/orvane/bin/cert0901.crt",
        "--client", "--dev", "tap0901", "--dev-type", "tun", "--resolv-retry", "infinite",
        "--nobind", "--persist-key", "--persist-tun", "--remote-cert-tls", "server",
        "--comp-lzo", "--verb", "3", "--proto", "tcp", "--auth-user-pass", "/run/x/auth",
        "--route-noexec"};
    EXPECT_EQ(argv, expected);

    protocol_->set_transport(1);
    ASSERT_TRUE(protocol_->MakeCommand("10.9.8.7", "/run/x/auth", argv));
    // Element [1] after "--proto" is that option's value.
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--proto")[1], "udp");

    // The program gets exactly those arguments.
    protocol_->set_transport(0);
    Connect("10.9.8.7");
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    // The record lists the arguments without the program path, hence one fewer than expected.
    ASSERT_EQ(program->args.size(), expected.size() - 1);
    // Comparison stops before the last two entries: a real connect gives its own credentials file
    // path instead of /run/x/auth, so only the final --route-noexec is checked separately.
    EXPECT_TRUE(std::equal(expected.begin() + 1, expected.end() - 2, program->args.begin()));
    EXPECT_EQ(program->args.back(), "--route-noexec");
}

TEST_F(ProtocolOpenTest, UnknownTransportFailsTheCommand) {
    Make();
    // Transport 2 is neither of the two values MakeCommand knows, so building the command fails
    // and no program may start.
    protocol_->set_transport(2);
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    EXPECT_EQ(notifier_.reports(),
              (std::vector<Report>{{kNotifyFailed, std::string("Error On MakeCmd ")}}));
    // Gives a program that wrongly started time to write its record.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ReadProgramRecord(record_path_));
}

TEST_F(ProtocolOpenTest, SilentProgramIsEndedAtTheLimitWithResultFive) {
    SetMode("silent");
    // In silent mode the program never prints its completion line, so only the 800 ms limit ends
    // the attempt.
    Make(true, 800ms);
    const auto start = std::chrono::steady_clock::now();
    Connect("10.9.8.7");
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(notifier_.WaitFor(1));
    const auto took = std::chrono::steady_clock::now() - start;
    // The report comes no sooner than the limit and well before the 5 s bound.
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(notifier_.reports(), (std::vector<Report>{{kNotifyNodeRefused, std::nullopt}}));
    EXPECT_TRUE(WaitUntil([&] { return !Alive(program->pid); }));
    // Routes are never set up because the tunnel never came up.
    EXPECT_TRUE(routed_nodes_.empty());
    EXPECT_EQ(adapter_->removes, 1);
    // Only the record file is left: the credentials file was removed along with the program.
    EXPECT_TRUE(FilesIn(runtime_.path()) == std::vector<std::string>{"program.txt"});
}

TEST_F(ProtocolOpenTest, ProgramEndingBeforeTheTunnelIsAFailureAtOnce) {
    // In refused mode the program exits before the tunnel is up; the report must come long before
    // the 10 s limit.
    SetMode("refused");
    Make(true, 10s);
    const auto start = std::chrono::steady_clock::now();
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(notifier_.reports(), (std::vector<Report>{{kNotifyNodeRefused, std::nullopt}}));
    EXPECT_EQ(adapter_->removes, 1);
    EXPECT_TRUE(FilesIn(runtime_.path()) == std::vector<std::string>{"program.txt"});
}

TEST_F(ProtocolOpenTest, RouteFailureEndsTheProgram) {
    // Routes fail, so the attempt reports a failure and must end the program that had already
    // started.
    Make(false);
    Connect("10.9.8.7");
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(notifier_.WaitFor(1));
    EXPECT_EQ(notifier_.reports(),
              (std::vector<Report>{{kNotifyFailed, std::string("获取路由表信息失败！")}}));
    EXPECT_TRUE(WaitUntil([&] { return !Alive(program->pid); }));
}

TEST_F(ProtocolOpenTest, AdapterThatCannotBeMadeStartsNothing) {
    // The adapter install fails, so no program is started.
    Make(true, 10s, false);
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    EXPECT_EQ(notifier_.reports(),
              (std::vector<Report>{{kNotifyFailed, std::string("安装虚拟网卡失败！")}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ReadProgramRecord(record_path_));
}

TEST_F(ProtocolOpenTest, DisconnectEndsTheProgramRemovesTheAdapterAndReportsSix) {
    Make();
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    // Disconnect returns only after the program is gone, so Alive is checked at once without
    // waiting.
    EXPECT_TRUE(protocol_->Disconnect());
    EXPECT_FALSE(Alive(program->pid));
    EXPECT_EQ(adapter_->removes, 1);
    // The disconnect adds an ended report after the connected one, and the process record file is
    // removed.
    EXPECT_EQ(notifier_.results(), (std::vector<int>{kNotifyConnected, kNotifyEnded}));
    EXPECT_FALSE(std::filesystem::exists(protocol_->ProcessRecordPath()));
}

TEST_F(ProtocolOpenTest, AbortWhileWaitingReportsNothingAfterwards) {
    SetMode("silent");
    // The 1500 ms limit is still running when the abort comes.
    Make(true, 1500ms);
    Connect("10.9.8.7");
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    protocol_->Abort();
    // A program whose start was still under way when the abort came is
    // ended by the attempt itself once its start returns.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(program->pid); }));
    EXPECT_EQ(adapter_->removes, 1);
    // The 2 s sleep outlasts the 1500 ms limit, so a report sent when it ran out would already
    // have arrived.
    std::this_thread::sleep_for(2s);  // past the limit the attempt had
    EXPECT_TRUE(notifier_.reports().empty());
}

TEST_F(ProtocolOpenTest, CleanupEndsTheOpenVpnOfACrashedRunAndNothingElse) {
    Make();
    // A program the product started before it crashed, recorded as such.
    auto crashed = platform::StartProgram({"/bin/sleep", "30"});
    ASSERT_TRUE(crashed);
    ASSERT_TRUE(WaitUntil([&] { return Alive(*crashed); }));
    ASSERT_TRUE(platform::WriteProcessRecord(protocol_->ProcessRecordPath(), *crashed));
    // Another program whose id the record once held, but which started
    // later: a different process that must be left alone.
    auto other = platform::StartProgram({"/bin/sleep", "30"});
    ASSERT_TRUE(other);
    ASSERT_TRUE(WaitUntil([&] { return Alive(*other); }));
    auto record = platform::DescribeProcess(*other);
    ASSERT_TRUE(record);
    const std::string stale = runtime_.File("stale.pid");
    {
        std::ofstream out(stale);
        // The record lines are pid, start time and program. A start time one off makes the record
        // describe a different process, so EndRecordedProcess must refuse it.
        out << *other << "\n" << record->start_time + 1 << "\n" << record->program << "\n";
    }
    // A leftover credentials file that Abort's cleanup is expected to delete.
    runtime_.Write("orvane-openvpn-auth-left", "user\npassword\n");

    // Abort ends the process named in the record and removes the leftover file, while the
    // mismatched record leaves the other process running.
    protocol_->Abort();
    EXPECT_FALSE(Alive(*crashed));
    EXPECT_FALSE(runtime_.Exists("orvane-openvpn-auth-left"));
    EXPECT_FALSE(platform::EndRecordedProcess(stale, 100));
    EXPECT_TRUE(Alive(*other));
    // The surviving process is killed here so it does not outlive the test.
    kill(*other, SIGKILL);
}

// The ticks' events as the user-interface thread gets them.
class TickReceiver : public EventReceiver {
public:
    // Bound under kMainProcOwner, so events reach these handlers only when a RecordingView pumps
    // them.
    TickReceiver() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kTunnelDelay, &TickReceiver::OnDelay);
        Bind(EventId::kBadNode, &TickReceiver::OnBadNode);
        Bind(EventId::kTraffic, &TickReceiver::OnTraffic);
    }
    // Clears the registry so no later test finds this receiver's bindings.
    ~TickReceiver() override { EventRegistry::Instance().Clear(); }
    void OnDelay(Event_Zq* event) { delays.emplace_back(event->argument, event->text); }
    void OnBadNode(Event_Zq* event) { bad_nodes.push_back(event->text); }
    // ReadTraffic unpacks the sent and received figures carried by the event.
    void OnTraffic(Event_Zq* event) {
        int64_t sent = 0, received = 0;
        ReadTraffic(*event, sent, received);
        traffic.emplace_back(sent, received);
    }
    std::vector<std::pair<int, std::string>> delays;
    std::vector<std::string> bad_nodes;
    std::vector<std::pair<int64_t, int64_t>> traffic;
};

class FixedEchoMeter : public EchoMeter {
public:
    // Whatever address it is asked about, the echo takes 37.
    std::optional<int32_t> Measure(const std::string&) override { return 37; }
};

TEST_F(ProtocolOpenTest, TicksMeasureWhileTheProgramRunsAndCountSilenceOnceItIsGone) {
    test::RecordingView view;
    TickReceiver receiver;
    adapter_ = std::make_shared<RecordingAdapter>();
    ProtocolOpen::Options options;
    options.openvpn_program = kFakeOpenVpn;
    options.runtime_folder = runtime_.path();
    options.adapter = adapter_;
    options.setup_routes = [](const std::string&) { return true; };
    options.echo_meter = [] { return std::make_unique<FixedEchoMeter>(); };
    std::map<uint32_t, platform::ByteCounters> counters;
    std::mutex counters_mutex;
    // The counter source looks the interface up in the map; an index with no entry gives nullopt.
    options.counters = [&](uint32_t if_index) -> std::optional<platform::ByteCounters> {
        std::lock_guard lock(counters_mutex);
        auto found = counters.find(if_index);
        if (found == counters.end()) return std::nullopt;
        return found->second;
    };
    // The tunnel's interface index; -1 is used below to stand for an adapter that has gone.
    std::atomic<int> if_index{9};
    options.tunnel_if_index = [&] { return if_index.load(); };
    protocol_ = std::make_unique<ProtocolOpen>(nodes_, std::move(options));
    protocol_->SetNotifier(notifier_.Callback());
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    auto program = WaitForProgram();
    ASSERT_TRUE(program);

    // First traffic tick: from nothing to 1000 and 400 gives 1000 sent and 400 received.
    counters[9] = {1000, 400};
    protocol_->TickLatency();
    protocol_->TickTraffic();
    // Second tick: 1500 - 1000 = 500 sent and 1400 - 400 = 1000 received, the change since the
    // last tick.
    counters[9] = {1500, 1400};
    protocol_->TickTraffic();
    // With no interface there are no counters, and the third tick reports 0 and 0.
    if_index = -1;  // the adapter went away
    protocol_->TickTraffic();
    view.Pump();
    EXPECT_EQ(receiver.delays, (std::vector<std::pair<int, std::string>>{{37, "10.9.8.7"}}));
    EXPECT_EQ(receiver.traffic,
              (std::vector<std::pair<int64_t, int64_t>>{{1000, 400}, {500, 1000}, {0, 0}}));

    // The node would still answer, but the tunnel program is gone: five
    // silent ticks are tolerated, the sixth reports the node.
    kill(program->pid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !Alive(program->pid); }));
    for (int i = 0; i < 5; ++i) protocol_->TickLatency();
    view.Pump();
    EXPECT_TRUE(receiver.bad_nodes.empty());
    // While the program is gone each latency tick reports 500 for the node instead of a
    // measurement.
    EXPECT_EQ(receiver.delays.back(), (std::pair<int, std::string>{500, "10.9.8.7"}));
    protocol_->TickLatency();
    view.Pump();
    EXPECT_EQ(receiver.bad_nodes, std::vector<std::string>{"10.9.8.7"});
}

// One run of the node substitution: what is on the black list, the candidates in order, and the
// address expected on the command line.
struct SubstitutionCase {
    const char* name;
    std::vector<std::string> black_list;
    std::vector<std::string> candidates;
    std::string dialled;  // empty: refused as too short
};

class ProtocolOpenSubstitutionTest : public ProtocolOpenTest,
                                     public ::testing::WithParamInterface<SubstitutionCase> {};

TEST_P(ProtocolOpenSubstitutionTest, BlackListedNodeGivesWayToTheFirstCleanCandidate) {
    const SubstitutionCase& c = GetParam();
    // The black list and the candidates must be filled before Make, since the connect reads them
    // from the same NodeStore.
    for (const std::string& ip : c.black_list) nodes_.AddToBlackList(ip);
    for (const std::string& ip : c.candidates) nodes_.AddCandidate(ZoneNode{ip, "cn", 1194, 0});
    Make();
    Connect("10.9.8.7");
    ASSERT_TRUE(notifier_.WaitFor(1));
    // An empty address means the chosen node is expected to be refused with the node failure
    // message.
    if (c.dialled.empty()) {
        EXPECT_EQ(notifier_.reports(),
                  (std::vector<Report>{{kNotifyFailed, std::string("获取加速节点失败 ! ")}}));
        return;
    }
    EXPECT_EQ(notifier_.results(), std::vector<int>{kNotifyConnected});
    EXPECT_EQ(routed_nodes_, std::vector<std::string>{c.dialled});
    auto program = WaitForProgram();
    ASSERT_TRUE(program);
    // args[0] is "--remote", so args[1] is the address actually dialled.
    EXPECT_EQ(program->args[1], c.dialled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolOpenSubstitutionTest,
    ::testing::Values(
        SubstitutionCase{"clean_node_kept", {"10.1.1.1"}, {"10.1.1.1", "10.2.2.2"}, "10.9.8.7"},
        SubstitutionCase{"first_clean_candidate",
                         {"10.9.8.7", "10.1.1.1"},
                         {"10.1.1.1", "10.2.2.2", "10.3.3.3"},
                         "10.2.2.2"},
        SubstitutionCase{"no_clean_candidate", {"10.9.8.7", "10.1.1.1"}, {"10.1.1.1"}, "10.9.8.7"},
        // Whatever its length: a short clean candidate is taken, and then
        // refused as no node address.
        SubstitutionCase{"short_candidate_taken", {"10.9.8.7"}, {"10.1", "10.2.2.2"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
