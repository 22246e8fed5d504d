// Driver mode against the test driver program: the command line it gets,
// the messages it sends over the loopback port, the reactions, the stop.
// Candidates and the alone flag come from the stand-in service's smart line.
#include "accel/protocols/proxy_driver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accel/accel_controller.h"
#include "accel/node_store.h"
#include "catalog/game_catalog.h"
#include "core/deployment.h"
#include "core/event.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/temp_folder.h"
#include "core/ticket_cipher.h"
#include "platform/process.h"
#include "service/service_request.h"
#include "support/json_parse.h"
#include "support/recording_notifier.h"
#include "support/recording_view.h"
#include "support/stand_in_client.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ParseJson;
using test::RecordingNotifier;
using test::Report;

// The game and area ids match the catalog entries added in SetUp, and kArea is also the key under
// which SmartLine puts the line into the service scenario; the two ids without processes match the
// entry whose product_name "||" yields no process names.
constexpr int32_t kGame = 7001;
constexpr int32_t kArea = 7101;
constexpr int32_t kGameWithoutProcesses = 7002;
constexpr int32_t kAreaWithoutProcesses = 7201;
// Mode passed to NodeStore::GetSmartLine; the pieces test expects ProxyDriver::GetType() to return
// the same 5.
constexpr int32_t kDriverMode = 5;

// Events 11, 23 and 24 as MainProc would receive them.
class EventLog : public EventReceiver {
  public:
    // Registered under kMainProcOwner; each bound handler only appends to its vector, so tests
    // read the events in the order they were delivered.
    EventLog() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kTunnelDelay, &EventLog::OnDelay);
        Bind(EventId::kTraffic, &EventLog::OnTraffic);
        Bind(EventId::kBadNode, &EventLog::OnBadNode);
    }
    // The argument is read as the echo time and the text as the node's address, as the echo-time
    // test compares them.
    void OnDelay(Event_Zq* event) { delays.emplace_back(event->argument, event->text); }
    void OnTraffic(Event_Zq* event) {
        int64_t sent = 0;
        int64_t received = 0;
        // ReadTraffic fills the two totals; the message test expects a flow message of TCP 100 up,
        // UDP 23 up, TCP 4000 down and UDP "5x" down to arrive here as (123, 4000).
        ReadTraffic(*event, sent, received);
        traffic.emplace_back(sent, received);
    }
    void OnBadNode(Event_Zq* event) { bad_nodes.push_back(event->text); }

    // Appended only, never cleared, so each test sees every event since its own SetUp.
    std::vector<std::pair<int, std::string>> delays;
    std::vector<std::pair<int64_t, int64_t>> traffic;
    std::vector<std::string> bad_nodes;
};

// Each test starts from a cleared event registry and settings, a fresh log folder, a running
// service the client is pointed at, two catalog games, a program folder holding the copied driver
// program and its deployment file, and an empty records folder.
class ProxyDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the EventLog is made, so the receiver bound next is the only one the test
        // hears; TearDown clears again after it.
        EventRegistry::Instance().Clear();
        events_ = std::make_unique<EventLog>();
        Settings::Instance().Reset();
        // Log() and Logged() read client.log from this folder.
        SetLogFolder(folder_.path());
        std::string error;
        service_ = test::StartStandInService(error);
        // A failed ASSERT here leaves service_ null, which is why TearDown checks it before
        // Stop().
        ASSERT_NE(service_, nullptr) << error;
        ASSERT_NO_FATAL_FAILURE(test::UseStandInService(*service_));
        ClientConfiguration limits = Settings::Instance().client_configuration();
        // The caps are strings and reappear unchanged on the driver program's line as -udpcap 600
        // -tcpcap 300 -usercap 3 -timecap 7200.
        limits.udp_cap = "600";
        limits.tcp_cap = "300";
        limits.user_cap = "3";
        limits.time_cap = "7200";
        Settings::Instance().set_client_configuration(limits);

        GameCatalog& catalog = GameCatalog::Instance();
        // Splitting "star.exe||star helper.exe|" at '|' and dropping empty pieces gives the two
        // -app entries the first test expects, the blank inside a name kept.
        ASSERT_TRUE(catalog.AddGame(ParseJson(R"({"id": 7001, "name": "星海",
            "product_name": "star.exe||star helper.exe|", "server": [{"id": 7101, "name": "一区"}]})")));
        ASSERT_TRUE(catalog.AddGame(ParseJson(R"({"id": 7002, "name": "空壳",
            "product_name": "||", "server": [{"id": 7201, "name": "二区"}]})")));
        // The game with process names is current by default; the test without process names
        // switches away and back.
        catalog.SetCurrent(kGame, kArea);
        // The node store asks CurrentGameArea for the area, so the smart line set for kArea is the
        // one it fetches.
        nodes_.SetCurrentAreaSource(CurrentGameArea);
        nodes_.AddZonesFromConfiguration();

        // The product's folder with the driver program in "net", and the
        // deployment the driver program reads its key from.
        std::filesystem::create_directories(program_folder_.File("net"));
        // Placed as net/ZARare because that name and folder are what FindProductProcesses and
        // EndProductProcesses search for.
        std::filesystem::copy_file(ORVANE_TEST_DRIVER, program_folder_.File("net/ZARare"));
        const DeploymentSettings& deployment = Deployment();
        // The driver program deciphers its lists with driver_key from this file, so its recorded
        // "lists" must equal what DecipherList gets with the in-process key.
        Json::Value file(Json::objectValue);
        file["service_key"] = deployment.service_key;
        file["domain_key"] = deployment.domain_key;
        file["driver_key"] = deployment.driver_key;
        file["bootstrap_addresses"] = Json::Value(Json::arrayValue);
        file["publisher_name"] = "";
        file["update_signing_key"] = "";
        program_folder_.Write("net/deployment.json", Json::StyledWriter().write(file));
        std::filesystem::create_directories(records_.path());
        // Exported before any Connect so the started program inherits it; with no script set, the
        // driver program records its start and then sleeps until ended.
        setenv("ORVANE_TEST_DRIVER_RECORD", records_.path().c_str(), 1);
        unsetenv("ORVANE_TEST_DRIVER_SCRIPT");

        // Built last, over the node store and the folder above "net", after all files and
        // variables it relies on exist.
        driver_ = std::make_unique<ProxyDriver>(nodes_, program_folder_.path());
        driver_->SetNotifier(notifier_.Callback());
    }
    void TearDown() override {
        // The driver is destroyed first so its own stop runs; then any ZARare still alive from the
        // net folder is ended, since a script without an exit step leaves the program sleeping.
        driver_.reset();
        platform::EndProductProcesses("ZARare", program_folder_.File("net"), true);
        // Waits at most about 10 s (1000 × 10 ms) for service threads to finish before the service
        // is stopped.
        for (int i = 0; i < 1000 && ServiceThreadsRunning() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        view_.Pump();
        if (service_) service_->Stop();
        unsetenv("ORVANE_TEST_DRIVER_RECORD");
        unsetenv("ORVANE_TEST_DRIVER_SCRIPT");
        SetLogFolder("");
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
    }

    // The smart line of the current area answers with these candidates.
    void SmartLine(const Json::Value& list, bool alone) {
        Json::Value line(Json::objectValue);
        line["ip"] = "127.0.0.13";
        line["port"] = 18388;
        line["is_alone"] = alone ? 1 : 0;
        line["list"] = list;
        Json::Value scenario(Json::objectValue);
        // The scenario keys smart lines by the area id as text, here "7101".
        scenario["smart_lines"][std::to_string(kArea)] = line;
        ASSERT_NO_FATAL_FAILURE(test::StandInControl(service_->base_url()).Scenario(scenario));
        std::string ip;
        int32_t port = 0;
        // Fetching the line here puts the candidates and the alone flag into the node store before
        // Connect; the IsAlone check proves the flag arrived.
        ASSERT_TRUE(nodes_.GetSmartLine(ip, port, kDriverMode));
        ASSERT_EQ(nodes_.IsAlone(), alone);
    }
    // The area name decides which region option the candidate goes under, as RegionOption maps it.
    static Json::Value Candidate(const char* ip, const char* area, int port) {
        Json::Value node(Json::objectValue);
        node["ip"] = ip;
        node["area"] = area;
        node["port"] = port;
        return node;
    }
    void Script(const Json::Value& steps) {
        // The program reads this variable when it starts, so Script must come before Connect.
        scripts_.Write("script.json", Json::StyledWriter().write(steps));
        setenv("ORVANE_TEST_DRIVER_SCRIPT", scripts_.File("script.json").c_str(), 1);
    }
    void Connect(int port = 18388) {
        // A name with a blank and a password with a blank and a quote test that each travels as
        // one piece, the password through a descriptor.
        driver_->Connect(u"127.0.0.13", port, u"ov_13800000001 vip", u"pa ss\"wo rd");
    }

    // Pumps the view in 20 ms waits until done() holds or the wait has passed, returning false on
    // timeout; one more Pump after success delivers whatever was posted meanwhile.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = 10s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            view_.WaitAndPump(20ms);
        }
        view_.Pump();
        return true;
    }
    // What the driver program recorded at its start.
    Json::Value WaitForStart() {
        // The driver program writes start.json whole and renames it into place, so once it exists
        // it can be parsed.
        EXPECT_TRUE(PumpUntil([&] { return records_.Exists("start.json"); }))
            << "the driver program was not started";
        return ParseJson(records_.Read("start.json"));
    }
    int Stops() {
        const std::string stops = records_.Read("stops");
        // The driver program appends one line per "stop" call, so the count of newlines is the
        // number of stops.
        return static_cast<int>(std::count(stops.begin(), stops.end(), '\n'));
    }
    bool DriverRunning() {
        // True while any process named ZARare runs from the net folder.
        return !platform::FindProductProcesses("ZARare", program_folder_.File("net")).empty();
    }
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    bool Logged(const std::string& line) {
        // Matches a whole logged message: the text must follow ": " and end its line.
        return Log().find(": " + line + "\n") != std::string::npos;
    }

    test::TempFolder folder_;
    test::TempFolder program_folder_;
    test::TempFolder records_;
    test::TempFolder scripts_;
    test::RecordingView view_;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<devservice::DevService> service_;
    NodeStore nodes_;
    RecordingNotifier notifier_;
    std::unique_ptr<ProxyDriver> driver_;
};

std::vector<std::string> Texts(const Json::Value& array) {
    std::vector<std::string> texts;
    for (const Json::Value& value : array) texts.push_back(value.asString());
    return texts;
}

// Splits at single blanks and deciphers each piece with the deployment's driver key; an empty list
// never enters the loop and gives no entries, which is how empty regions compare equal to {}. For
// "a b", start moves 0 → 2 → 3 and pieces "a" and "b" are deciphered.
std::vector<std::string> DecipherList(const std::string& list) {
    const TicketCipher cipher(Deployment().driver_key);
    std::vector<std::string> plain;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t blank = list.find(' ', start);
        if (blank == std::string::npos) blank = list.size();
        plain.push_back(cipher.Decipher(list.substr(start, blank - start)));
        start = blank + 1;
    }
    return plain;
}

TEST_F(ProxyDriverTest, RegionsCarryTheCandidatesOfTheirAreas) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    list.append(Candidate("127.0.0.14", "日本", 18388));
    list.append(Candidate("127.0.0.18", "新加坡", 18389));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));

    // Stdout is captured to see the parameter line the driver prints when it starts the program.
    testing::internal::CaptureStdout();
    Connect();
    const Json::Value start = WaitForStart();
    const std::string console = testing::internal::GetCapturedStdout();

    const std::vector<std::string> argv = Texts(start["argv"]);
    // 31 = 16 leading entries + 7 options with one list each (14) + "-verbose".
    ASSERT_EQ(argv.size(), 31u) << start;
    // Values with blanks and quotes stay one argument each.
    const std::vector<std::string> head = {"-c",         "ss://@[127.0.0.13]:18388",
                                           "-notice",    "10002",
                                           "-name",      "ov_13800000001 vip",
                                           "-passwd-fd", "3",
                                           "-udpcap",    "600",
                                           "-tcpcap",    "300",
                                           "-usercap",   "3",
                                           "-timecap",   "7200"};
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 16), head);
    // The password came through the pipe, whole, and is nowhere on the line.
    EXPECT_EQ(start["password"].asString(), "pa ss\"wo rd");
    for (const std::string& arg : argv) EXPECT_EQ(arg.find("wo rd"), std::string::npos) << arg;
    // Regions come in the fixed order -CH, -HK, -USA, -JAP, -KOR, -EUR, then -app; the third
    // candidate lands under -HK because RegionOption maps its area there.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"-CH", {"127.0.0.11:8443"}},
        {"-HK", {"127.0.0.18:18389"}},
        {"-USA", {}},
        {"-JAP", {"127.0.0.14:18388"}},
        {"-KOR", {}},
        {"-EUR", {}},
        {"-app", {"star.exe", "star helper.exe"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [option, entries] = expected[i];
        SCOPED_TRACE(option);
        // Option i sits at 16 + 2i and its list right after; for i = 2, -USA is argv[20] and its
        // list argv[21].
        EXPECT_EQ(argv[16 + 2 * i], option);
        EXPECT_EQ(DecipherList(argv[17 + 2 * i]), entries);
        // The driver program reads the same with the key it was deployed with.
        EXPECT_EQ(Texts(start["lists"][option]), entries);
    }
    EXPECT_EQ(argv[17 + 2 * 2], "");  // an empty region is an empty list
    EXPECT_EQ(argv.back(), "-verbose");
    EXPECT_EQ(start["cwd"].asString(),
              std::filesystem::canonical(program_folder_.File("net")).string());
    // Without "jl" set, the program's standard output goes to /dev/null; the alone test shows the
    // other case.
    EXPECT_EQ(start["stdout"].asString(), "/dev/null");

    // The console shows the parameter line without the password.
    EXPECT_NE(console.find("cmd  -c ss://@[127.0.0.13]:18388 -notice 10002 -name ov_13800000001 vip"
                           " -passwd-fd 3 -udpcap 600 -tcpcap 300 -usercap 3 -timecap 7200 -CH \""),
              std::string::npos)
        << console;
    // On the console an empty list is shown as "".
    EXPECT_NE(console.find(" -USA \"\" -JAP \""), std::string::npos) << console;
    EXPECT_EQ(console.find("wo rd"), std::string::npos) << console;

    // Closing the socket ends the run with result 6 and stops the driver.
    EXPECT_TRUE(driver_->Disconnect());
    EXPECT_EQ(notifier_.WaitForResult(kNotifyEnded), (Report{kNotifyEnded, std::nullopt}));
    // The stop call ran exactly once and no ZARare process remains.
    EXPECT_TRUE(PumpUntil([&] { return Stops() == 1 && !DriverRunning(); }));
    EXPECT_TRUE(Logged(ProxyDriver::kReceiveEndedText)) << Log();
    // The stop call also ran with the net folder as working directory.
    EXPECT_EQ(records_.Read("stops"),
              std::filesystem::canonical(program_folder_.File("net")).string() + "\n");
}

TEST_F(ProxyDriverTest, AloneLineGoesAsOneSingleList) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.13", "香港", 18388));
    list.append(Candidate("127.0.0.14", "日本", 18389));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, true));
    // With "jl" 1 the program's standard output is not sent to /dev/null, as checked below.
    Settings::Instance().set_jl(1);

    // Port 0 is fine while the smart line gave candidates.
    Connect(0);
    const Json::Value start = WaitForStart();
    const std::vector<std::string> argv = Texts(start["argv"]);
    // 21 = 16 leading entries + -single and its list + -app and its list + "-verbose"; no region
    // options appear.
    ASSERT_EQ(argv.size(), 21u) << start;
    EXPECT_EQ(argv[1], "ss://@[127.0.0.13]:0");
    EXPECT_EQ(argv[16], "-single");
    // The single list holds every candidate in the smart line's order, whatever its area.
    EXPECT_EQ(DecipherList(argv[17]),
              (std::vector<std::string>{"127.0.0.13:18388", "127.0.0.14:18389"}));
    EXPECT_EQ(argv[18], "-app");
    EXPECT_EQ(argv[20], "-verbose");
    // "jl" 1 shows the driver program's output.
    EXPECT_NE(start["stdout"].asString(), "/dev/null");

    // Abort: the run ends and the driver program is stopped.
    driver_->Abort();
    // Abort also ends the run with kNotifyEnded and calls stop.
    EXPECT_TRUE(notifier_.WaitForResult(kNotifyEnded).has_value());
    EXPECT_TRUE(PumpUntil([&] { return Stops() >= 1 && !DriverRunning(); }));
}

TEST_F(ProxyDriverTest, MessagesOfTheDriverProgram) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));

    // Builders for the script's "send" and "send_padded" steps.
    auto send = [](const std::string& text) {
        Json::Value step(Json::objectValue);
        step["send"] = text;
        return step;
    };
    auto padded = [](const std::string& text, int size) {
        Json::Value step(Json::objectValue);
        step["send_padded"] = text;
        step["size"] = size;
        return step;
    };
    Json::Value steps(Json::arrayValue);
    // A valid flow message that, padded to 513 and to 2000 bytes, is longer than a message may be;
    // the expected totals contain no 999, so both are dropped.
    const std::string late_flow =
        R"({"TCPFlowUpload": "999", "UDPFlowUpload": "0", "TCPFlowDownload": "999", "UDPFlowDownload": "0"})";
    for (
        Json::Value step : {
            // The expected traffic (123, 4000), (10, 10), (1, 4) shows that only three flow
            // messages count: the first, the one padded to exactly 512 bytes, and the one giving
            // only two fields; the two runerror steps for one address yield a single bad-node
            // entry.
            send(R"({"state": "runnext", "step": 1})"),
            send(R"({"state": "runOK"})"),
            send(R"({"TCPFlowUpload": "100", "UDPFlowUpload": "23", "TCPFlowDownload": "4000",
                      "UDPFlowDownload": "5x"})"),
            send(R"({"state": "runerror", "IP": "127.0.0.66"})"),
            send(R"({"state": "runerror", "IP": "127.0.0.66"})"),
            // Not messages of the driver program.
            send("not json at all"),
            send(R"({"state": "runOK"} trailing)"),
            send(R"(["drive", "stop"])"),
            send(R"({"drive": 1})"),
            send(R"({"state": 5})"),
            send(R"({"TCPFlowUpload": 7})"),
            send(R"({"IPList": ["1.1.1.1"]})"),
            send(std::string("{\"drive\"\0: \"x\"}", 15)),
            padded(late_flow, 513),
            padded(late_flow, 2000),
            // Exactly as long as a message may be.
            padded(
                R"({"TCPFlowUpload": "5", "UDPFlowUpload": "5", "TCPFlowDownload": "6", "UDPFlowDownload": "4"})",
                512),
            send(R"({"IPList": "1.2.3.4,5.6.7.8"})"),
            send(R"({"IPList": "9.9.9.9"})"),
            send(R"({"TCPFlowUpload": "1", "UDPFlowDownload": "4"})"),
            send(R"({"unknown": true})"),
            send(R"({"drive": "节点维护中"})"),
        }) {
        steps.append(step);
    }
    ASSERT_NO_FATAL_FAILURE(Script(steps));
    Connect();

    EXPECT_TRUE(notifier_.WaitForResult(kNotifyConnected).has_value());
    // The "drive" message ends the run as failed, carrying its text, and the driver then stops the
    // program.
    ASSERT_EQ(notifier_.WaitForResult(kNotifyFailed), (Report{kNotifyFailed, "节点维护中"}));
    EXPECT_FALSE(driver_->IsConnected());
    EXPECT_TRUE(PumpUntil([&] { return Stops() == 1 && !DriverRunning(); }));
    view_.Pump();

    const std::vector<Report> reports = {{kNotifyConnected, std::nullopt},
                                         {kNotifyFailed, "节点维护中"}};
    EXPECT_EQ(notifier_.reports(), reports);
    // Each pair is (TCP up + UDP up, TCP down + UDP down); the padded 512-byte one gives 5+5 and
    // 6+4.
    const std::vector<std::pair<int64_t, int64_t>> traffic = {{123, 4000}, {10, 10}, {1, 4}};
    EXPECT_EQ(events_->traffic, traffic);
    EXPECT_EQ(events_->bad_nodes, std::vector<std::string>{"127.0.0.66"});
    EXPECT_TRUE(nodes_.IsBlackListed("127.0.0.66"));
    Json::Value collected(Json::arrayValue);
    collected.append("1.2.3.4,5.6.7.8");
    collected.append("9.9.9.9");
    // IPList strings are collected in arrival order and returned as the styled JSON text of an
    // array.
    EXPECT_EQ(driver_->CollectedGameAddresses(), Json::StyledWriter().write(collected));
}

// Another local process sending to the port as if it were the driver
// program: to stop the run, black-list a node, add addresses. Only the
// driver program started for the run is heard.
TEST_F(ProxyDriverTest, DatagramsFromOtherProcessesAreIgnored) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    // The 1500 ms pause leaves time for the foreign datagrams to arrive between runOK and the flow
    // message.
    Json::Value steps = test::ParseJson(R"([
        {"send": "{\"state\": \"runOK\"}"},
        {"wait": 1500},
        {"send": "{\"TCPFlowUpload\": \"7\", \"UDPFlowDownload\": \"8\"}"}
    ])");
    ASSERT_NO_FATAL_FAILURE(Script(steps));
    Connect();
    ASSERT_TRUE(notifier_.WaitForResult(kNotifyConnected).has_value());

    // SOCK_CLOEXEC keeps this socket from being inherited by a process started meanwhile.
    const int foreign = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(foreign, 0);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    // kNoticePort is the port the first test sees after "-notice", 10002, where the driver program
    // sends.
    port.sin_port = htons(ProxyDriver::kNoticePort);
    inet_pton(AF_INET, "127.0.0.1", &port.sin_addr);
    for (const std::string text : {R"({"state": "runerror", "IP": "127.0.0.77"})",
                                   R"({"IPList": "6.6.6.6"})", R"({"drive": "stopped by a stranger"})"}) {
        ASSERT_EQ(sendto(foreign, text.data(), text.size(), 0,
                         reinterpret_cast<const sockaddr*>(&port), sizeof(port)),
                  static_cast<ssize_t>(text.size()));
    }
    close(foreign);
    // The driver program's own message after them is heard.
    ASSERT_TRUE(PumpUntil([&] { return !events_->traffic.empty(); }));
    EXPECT_EQ(events_->traffic, (std::vector<std::pair<int64_t, int64_t>>{{7, 8}}));
    EXPECT_TRUE(driver_->IsConnected());
    EXPECT_EQ(notifier_.reports(), (std::vector<Report>{{kNotifyConnected, std::nullopt}}));
    EXPECT_TRUE(events_->bad_nodes.empty());
    EXPECT_FALSE(nodes_.IsBlackListed("127.0.0.77"));
    // With no IPList heard, the collected addresses are "" rather than an empty array's text.
    EXPECT_EQ(driver_->CollectedGameAddresses(), "");
    driver_->Disconnect();
    EXPECT_TRUE(notifier_.WaitForResult(kNotifyEnded).has_value());
}

// A runOK message alone is enough for IsConnected() and the connected report.
TEST_F(ProxyDriverTest, RunWhileConnectedThenDisconnect) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    ASSERT_NO_FATAL_FAILURE(Script(ParseJson(R"([{"send": "{\"state\": \"runOK\"}"}])")));
    Connect();
    ASSERT_TRUE(notifier_.WaitForResult(kNotifyConnected).has_value());
    EXPECT_TRUE(driver_->IsConnected());
    EXPECT_EQ(driver_->CollectedGameAddresses(), "");
    EXPECT_TRUE(driver_->Disconnect());
    EXPECT_TRUE(notifier_.WaitForResult(kNotifyEnded).has_value());
    EXPECT_TRUE(PumpUntil([&] { return Stops() == 1 && !DriverRunning(); }));
    EXPECT_FALSE(driver_->IsConnected());
}

TEST_F(ProxyDriverTest, NoNodeWithoutCandidates) {
    struct Case {
        const char16_t* ip;
        int port;
        const char* log_line;
    };
    const Case cases[] = {
        {u"127.0.0.13", 0, "Error: 获取加速节点信息失败 ! 127.0.0.13:0"},
        {u"1.2", 18388, "Error: 获取加速节点信息失败 ! 1.2:18388"},
        {u"", 0, "Error: 获取加速节点信息失败 ! :0"},
    };
    // No SmartLine call, so the node store holds no candidates and every case fails whatever the
    // address.
    ASSERT_EQ(nodes_.CandidateCount(), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log_line);
        RecordingNotifier notifier;
        driver_->SetNotifier(notifier.Callback());
        // The failure is reported within Connect itself: reports are compared right after it
        // without pumping, and each case has its own notifier.
        driver_->Connect(c.ip, c.port, u"user", u"password");
        const std::vector<Report> reports = {{kNotifyFailed, ProxyDriver::kNoNodeText}};
        EXPECT_EQ(notifier.reports(), reports);
        EXPECT_TRUE(Logged(c.log_line)) << Log();
    }
    // Waits briefly to show no driver program started late.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(records_.Exists("start.json"));
}

TEST_F(ProxyDriverTest, GameWithoutProcessNamesStartsNoDriver) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    GameCatalog::Instance().SetCurrent(kGameWithoutProcesses, kAreaWithoutProcesses);
    Connect();
    EXPECT_TRUE(PumpUntil([&] {
        // Logged as game(area) followed by kNoProcessNamesText; no report is sent and no program
        // started.
        return Logged(std::string("空壳(二区)") + ProxyDriver::kNoProcessNamesText);
    })) << Log();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(records_.Exists("start.json"));
    EXPECT_TRUE(notifier_.reports().empty());
    GameCatalog::Instance().SetCurrent(kGame, kArea);
}

TEST_F(ProxyDriverTest, LocalFailures) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));

    // The port is taken: the bind fails with WinSock's "address in use".
    {
        // Binding the notice port first makes the driver's own bind fail.
        const int taken = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(ProxyDriver::kNoticePort);
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        Connect();
        EXPECT_EQ(notifier_.WaitForResult(kNotifyFailed),
                  (Report{kNotifyFailed, "驱动服务端套接字绑定失败: 10048 ..."}));
        close(taken);
    }
    EXPECT_TRUE(Logged("驱动服务端套接字绑定失败: 10048 ...")) << Log();

    // No driver program in the folder.
    std::filesystem::remove(program_folder_.File("net/ZARare"));
    Connect();
    EXPECT_TRUE(PumpUntil([&] { return Logged(ProxyDriver::kStartFailedText); })) << Log();
    // The single report is the earlier bind failure, so a failed start is logged without a new
    // report.
    EXPECT_EQ(notifier_.reports().size(), 1u);
    // Stopping it cannot start the program either: the console says so.
    testing::internal::CaptureStdout();
    driver_->Abort();
    const std::string console = testing::internal::GetCapturedStdout();
    // The console line quotes the program path, then " stop" and the failure text, with no
    // newline.
    EXPECT_EQ(console, "\"" + program_folder_.File("net/ZARare") + "\" stop 调用失败！");
    EXPECT_EQ(Stops(), 0);
}

TEST_F(ProxyDriverTest, NoDriverKeyNoCommand) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    DeploymentSettings keyless = Deployment();
    // With an empty driver key the command line is not built, so the start is only logged as
    // failed.
    keyless.driver_key.clear();
    SetDeployment(keyless);
    Connect();
    EXPECT_TRUE(PumpUntil([&] { return Logged(ProxyDriver::kCommandFailedText); })) << Log();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(records_.Exists("start.json"));
    // Restores the deployment for later tests, since SetDeployment changed it process-wide.
    test::InstallTestDeployment();
}

TEST_F(ProxyDriverTest, DestroyedWhileListeningReportsNothing) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.11", "中国", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    ASSERT_NO_FATAL_FAILURE(Script(ParseJson(R"([{"send": "{\"state\": \"runOK\"}"}])")));
    Connect();
    ASSERT_TRUE(notifier_.WaitForResult(kNotifyConnected).has_value());
    // Destroying the driver while connected still stops the program but sends no ended report.
    driver_.reset();
    EXPECT_TRUE(PumpUntil([&] { return Stops() == 1 && !DriverRunning(); }));
    const std::vector<Report> reports = {{kNotifyConnected, std::nullopt}};
    EXPECT_EQ(notifier_.reports(), reports);
}

// Echo times by address; an address not in the table never answers.
class TableEchoMeter : public EchoMeter {
  public:
    // Measure returns the table's value for an address, or nothing for any address not in it.
    explicit TableEchoMeter(std::map<std::string, int32_t> table) : table_(std::move(table)) {}
    std::optional<int32_t> Measure(const std::string& ip) override {
        const auto found = table_.find(ip);
        if (found == table_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::map<std::string, int32_t> table_;
};

// The echo time shown is the measured one of the node the driver program
// carries the traffic through: the smart line's until "runOK" names one,
// then that one, then the one a "runnode" names after a switch. A node
// that stays silent counts as unanswered and is reported.
TEST_F(ProxyDriverTest, EchoTimeIsMeasuredOnTheNodeTheDriverProgramNames) {
    Json::Value list(Json::arrayValue);
    list.append(Candidate("127.0.0.21", "中国", 8443));
    list.append(Candidate("127.0.0.22", "日本", 8443));
    ASSERT_NO_FATAL_FAILURE(SmartLine(list, false));
    // The third argument makes the meters this driver uses, so echo times come from the table.
    driver_ = std::make_unique<ProxyDriver>(nodes_, program_folder_.path(), [] {
        return std::make_unique<TableEchoMeter>(
            std::map<std::string, int32_t>{{"127.0.0.13", 41}, {"127.0.0.21", 33}});
    });
    driver_->SetNotifier(notifier_.Callback());
    ASSERT_NO_FATAL_FAILURE(Script(ParseJson(R"([
        {"wait": 300},
        {"send": "{\"state\": \"runOK\", \"IP\": \"127.0.0.21\"}"},
        {"wait": 300},
        {"send": "{\"state\": \"runnode\", \"IP\": \"not an address\"}"},
        {"send": "{\"state\": \"runnode\", \"IP\": \"127.0.0.22\"}"}
    ])")));
    Connect();
    driver_->TickLatency();
    ASSERT_TRUE(PumpUntil([&] { return events_->delays.size() == 1; }));
    EXPECT_EQ(events_->delays.back(), (std::pair<int, std::string>{41, "127.0.0.13"}));

    ASSERT_TRUE(notifier_.WaitForResult(kNotifyConnected).has_value());
    driver_->TickLatency();
    ASSERT_TRUE(PumpUntil([&] { return events_->delays.size() == 2; }));
    EXPECT_EQ(events_->delays.back(), (std::pair<int, std::string>{33, "127.0.0.21"}));

    // After the switch: the silent node, ticked past what is tolerated.
    ASSERT_TRUE(PumpUntil([&] {
        driver_->TickLatency();
        view_.WaitAndPump(20ms);
        return !events_->delays.empty() && events_->delays.back().second == "127.0.0.22";
    }));
    EXPECT_EQ(events_->delays.back().first, kUnreachableLatency);
    EXPECT_TRUE(events_->bad_nodes.empty());
    // Only after kSilentTicksTolerated more silent ticks is the node reported as bad.
    for (int i = 0; i < LatencyTicker::kSilentTicksTolerated; ++i) driver_->TickLatency();
    EXPECT_TRUE(PumpUntil([&] { return !events_->bad_nodes.empty(); }));
    EXPECT_EQ(events_->bad_nodes, std::vector<std::string>{"127.0.0.22"});
}

TEST(ProxyDriverPieces, RegionsAndProcessNames) {
    // Any area not listed, the empty one included, falls back to -HK.
    const std::vector<std::pair<std::string, std::string>> regions = {
        {"中国", "-CH"},  {"日本", "-JAP"}, {"美国", "-USA"},  {"韩国", "-KOR"},
        {"欧洲", "-EUR"}, {"香港", "-HK"},  {"新加坡", "-HK"}, {"", "-HK"}};
    for (const auto& [area, option] : regions)
        EXPECT_EQ(ProxyDriver::RegionOption(area), option) << area;

    // Empty pieces between '|' are dropped, so "" and "|||" give no names.
    const std::vector<std::pair<std::string, std::vector<std::string>>> names = {
        {"", {}},
        {"|||", {}},
        {"a.exe", {"a.exe"}},
        {"|a.exe||b c.exe|", {"a.exe", "b c.exe"}},
    };
    for (const auto& [product, expected] : names) {
        EXPECT_EQ(ProxyDriver::ProcessNames(product), expected) << product;
    }
    NodeStore nodes;
    // A driver never connected has type 5 and tunnel index -1, and Disconnect still returns true.
    ProxyDriver driver(nodes, "/nonexistent");
    EXPECT_EQ(driver.GetType(), 5);
    EXPECT_EQ(driver.GetTunnelIfIndex(), -1);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_TRUE(driver.Disconnect());
}

}  // namespace
}  // namespace orvane
