// The whole way of a player, with the real client program on a private X
// display and a real IKEv2 node: sign in (a wrong password first), add a game
// from the catalogue, accelerate it in mode 1 on a node picked by hand, see
// the game's range go through the tunnel and the figures move, stop, start
// again and have the program ended by SIGTERM; and the same with a node that
// never answers, which must leave nothing behind.
//
//   [test namespace] (RunInNamespace)
//       stand-in service on 127.0.0.1       Xvfb + D-Bus + AT-SPI
//       orvane-client (program folder of its own, the node's authority
//         as its certificate resource) ── its own charon, ipsecN device
//       orvjc1 10.203.0.1/24 ──── veth ────┐
//   [node namespace "orvjny<pid>"]         │
//       orvjn1 10.203.0.2/24 ──────────────┘  charon responder, echoes late
//       lo 10.99.0.5: the game server, in the area's route list 10.99.0.0/24
//
// The stand-in's node list for the area names a loopback node first (chosen
// by default) and the IKEv2 node second, so the test must really pick it.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journey_program.h"
#include "platform/dialer_strongswan.h"
#include "platform/remote_access.h"
#include "support/desktop_session.h"
#include "support/ike_node.h"
#include "support/json_parse.h"
#include "support/netns.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"
#include "support/tunnel_system.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DesktopSession;
using test::Ip;

constexpr int kGenerous = 60000;
constexpr int kNoDesktop = 78;  // the namespace's child could not bring the desktop up
constexpr const char* kApp = "orvane";
constexpr const char* kPhone = "13800000001";
constexpr const char* kPassword = "test1234";
constexpr const char* kWrongPassword = "wrong5678";

// A game that is not among a new member's games, with one area.
constexpr const char* kGame = "云端之城(国际服)";
constexpr const char* kGameSearch = "云端";
constexpr int kArea = 2051;

constexpr const char* kNodeIp = "10.203.0.2";
constexpr const char* kNodeName = "测试隧道节点";
constexpr int kNodeId = 901;
constexpr const char* kDecoyName = "上海电信01";
constexpr const char* kGameServer = "10.99.0.5";
constexpr const char* kGameRange = "10.99.0.0/24";
// Far enough to show as a latency, near enough to be green.
constexpr auto kNodeEchoDelay = 30ms;

const std::string kFixtures = std::string(ORVANE_FIXTURES_DIR) + "/../../tools/devservice/fixtures";

std::string TunnelAccount() {
    return test::ReadJsonFile(kFixtures + "/service.json")["radius_prefix"].asString() + kPhone;
}

bool OnPath(const std::string& program) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        if (access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Why the test cannot run here, or "" when it can.
std::string MissingPrerequisite() {
    if (geteuid() != 0) return "needs root (network namespaces, a tunnel device, routes)";
    if (platform::StrongSwanDialBackend().CheckSoftware() != platform::kRasOk ||
        access(test::kIkeSwanctl, X_OK) != 0) {
        return "needs strongSwan (Debian packages strongswan-charon, strongswan-swanctl, "
               "libstrongswan-standard-plugins, libcharon-extra-plugins, "
               "libcharon-extauth-plugins) and /dev/net/tun";
    }
    for (const char* tool : {"xdotool", "import", "openssl", "ping"}) {
        if (!OnPath(tool)) return std::string(tool) + " is not installed";
    }
    if (!fs::exists(fs::path(ORVANE_BIN_DIR) / "orvane-client")) {
        return "the client program is not built";
    }
    return {};
}

// The tunnel device of the product's dial entry ("" for none).
std::string EntryDevice() { return test::DeviceWithAlias("pellix_jsq"); }

std::string RouteOfGameRange() {
    std::string routes;
    platform::RunProgram({test::kIp, "-4", "route", "show", kGameRange}, &routes, 10000);
    return routes;
}

// charon processes in this network namespace: the client's own (the node's
// charon lives in the node's namespace).
int ClientCharons() {
    return test::ProgramsInThisNamespace(
        [](const fs::path& exe) { return exe == test::kIkeCharon; });
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms = kGenerous) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(300ms);
    }
    return true;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The first name that is a number, as a number ("" when none is).
std::string NumberAmong(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty()) continue;
        char* end = nullptr;
        std::strtod(name.c_str(), &end);
        if (end != nullptr && *end == '\0') return name;
    }
    return {};
}

// /sys shows the network devices of the namespace that mounted it, not of
// the reader's: a mount namespace of the test's own with a fresh sysfs shows
// this namespace's devices and their counters, as `ip netns exec` does.
bool SysfsOfThisNamespace() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    umount2("/sys", MNT_DETACH);
    return mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
}

// One run of the client against one node, inside the test's namespace.
class Journey {
  public:
    explicit Journey(bool node_answers) {
        // The node first: its echo responder is forked, best before this
        // process has threads of its own.
        node_ = std::make_unique<test::IkeNode>(test::IkeNodeOptions{
            .name = "orvjny" + std::to_string(getpid()),
            .links = {"orvjc1", "10.203.0.1/24", "orvjn1", std::string(kNodeIp) + "/24",
                      kGameServer},
            .node_ip = kNodeIp,
            .user = TunnelAccount(),
            .password = kPassword,
            .answering = node_answers,
            .echo_delay = kNodeEchoDelay,
        });
    }

    // False when the desktop could not come up (reason in skip_reason()).
    bool Start() {
        EXPECT_TRUE(node_->ok()) << node_->error();
        if (!node_->ok()) return true;
        desktop_ = std::make_unique<DesktopSession>();
        if (!desktop_->Start()) {
            skip_reason_ = desktop_->SkipReason();
            return false;
        }
        std::string error;
        service_ = test::StartStandInService(error);
        EXPECT_NE(service_, nullptr) << error;
        if (!service_) return true;
        control_ = std::make_unique<test::StandInControl>(service_->base_url());
        AnswerWithTheNode();
        MakeProgramFolder();
        client_ = desktop_->Launch({program_ + "/orvane-client"});
        EXPECT_NE(client_, nullptr);
        if (client_) {
            EXPECT_TRUE(client_->WaitForOutput("Initialize success", kGenerous))
                << client_->Output();
        }
        return true;
    }
    bool ready() const { return node_->ok() && client_ != nullptr; }
    const std::string& skip_reason() const { return skip_reason_; }

    ~Journey() {
        if (::testing::Test::HasFailure() && desktop_) {
            const std::string shot = ::testing::TempDir() + "accelerate_journey_failure.png";
            if (desktop_->Screenshot(shot)) std::printf("screen at failure: %s\n", shot.c_str());
            if (client_) std::printf("client output:\n%s\n", client_->Output().c_str());
            if (node_) std::printf("node:\n%s\n", node_->Log().c_str());
        }
        client_.reset();
        desktop_.reset();
        if (service_) service_->Stop();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // --- driving the windows ---------------------------------------------

    test::CommandResult Atspi(std::vector<std::string> args, const char* timeout = "30") {
        std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", timeout};
        argv.insert(argv.end(), args.begin(), args.end());
        return desktop_->Run(argv, kGenerous);
    }
    void Press(const std::string& id) {
        const auto result = Atspi({"press", kApp, id});
        ASSERT_EQ(result.exit_code, 0) << id << ": " << result.output << result.errors;
    }
    void Type(const std::string& id, const std::string& text) {
        const auto result = Atspi({"type", kApp, id, text});
        ASSERT_EQ(result.exit_code, 0) << id << ": " << result.output << result.errors;
    }
    Json::Value Find(const std::string& id, const char* timeout = "30") {
        const auto result = Atspi({"find", kApp, id}, timeout);
        return result.exit_code == 0 ? ParseJson(result.output) : Json::Value();
    }
    std::string NameOf(const std::string& id) { return Find(id)["name"].asString(); }
    bool Showing(const std::string& id) {
        const Json::Value found = Find(id, "2");
        for (const Json::Value& state : found["states"]) {
            if (state.asString() == "showing") return true;
        }
        return false;
    }
    bool Checked(const std::string& id) {
        const Json::Value found = Find(id);
        for (const Json::Value& state : found["states"]) {
            if (state.asString() == "checked") return true;
        }
        return false;
    }
    bool Gone(const std::string& id) { return Atspi({"find", kApp, id}, "0.5").exit_code == 1; }
    std::set<std::string> NamesUnder(const std::string& id) {
        std::set<std::string> names;
        const Json::Value found = ParseJson(Atspi({"names-under", kApp, id}).output);
        for (const Json::Value& name : found["names"]) {
            names.insert(name.asString());
        }
        return names;
    }
    // The names of the list's item that shows name.
    std::vector<std::string> ItemNames(const std::string& list, const std::string& name) {
        std::vector<std::string> names;
        const auto result = Atspi({"item-names", kApp, list, name}, "5");
        const Json::Value found = ParseJson(result.output);
        for (const Json::Value& each : found["names"]) {
            if (each.asString() != name) names.push_back(each.asString());
        }
        return names;
    }
    // A figure of the running acceleration by its label ("当前延时", "流量").
    std::string Figure(const std::string& label) {
        return NumberAmong(ItemNames("@ID_LV_SpeedUp_Detail", label));
    }
    // Answers the message box with the button of that name, once it asks
    // a question containing text; false when it never does.
    bool AnswerPopup(const std::string& text, const std::string& button) {
        const bool asked = WaitFor([&] {
            return Find("@ID_Text_PopupTextUp", "2")["name"].asString().find(text) !=
                   std::string::npos;
        });
        if (!asked) return false;
        for (const char* id : {"@ID_Btn_PopupLeft", "@ID_Btn_PopupCenter", "@ID_Btn_PopupRight"}) {
            if (NameOf(id) == button && Showing(id)) {
                Press(id);
                return WaitFor([&] { return Gone("@ID_Text_PopupTextUp"); });
            }
        }
        std::string seen;
        for (const char* id : {"@ID_Btn_PopupLeft", "@ID_Btn_PopupCenter", "@ID_Btn_PopupRight"}) {
            seen += Json::FastWriter().write(Find(id, "2"));
        }
        ADD_FAILURE() << "the message box has no button " << button << ": " << seen;
        return false;
    }
    // A real click in the middle of what shows name in the list.
    void Click(const std::string& list, const std::string& name) {
        const auto result = Atspi({"extents-in", kApp, list, name});
        ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
        const Json::Value box = ParseJson(result.output);
        const int x = box["x"].asInt() + box["width"].asInt() / 2;
        const int y = box["y"].asInt() + box["height"].asInt() / 2;
        ASSERT_EQ(
            desktop_
                ->Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                .exit_code,
            0);
    }
    // A picture of the main window for the documentation, when
    // ORVANE_SCREENSHOT_DIR names a folder.
    void Shot(const std::string& name) {
        const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        // Let the last change finish painting before the picture is taken.
        std::this_thread::sleep_for(800ms);
        const auto found = desktop_->Run({"xdotool", "search", "--name", "orvane游戏加速器"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        desktop_->Run({"import", "-window", window, std::string(folder) + "/" + name + ".png"});
    }
    bool ServiceAnswered(const std::string& path, int ret) {
        return WaitFor([&] {
            for (const Json::Value& request : control_->Requests(path)) {
                if (request["ret"].asInt() == ret) return true;
            }
            return false;
        });
    }
    std::string ClientOutput() { return client_->Output(); }
    // Sends the signal to the client and waits for its end: its exit code,
    // -1 when it did not end or died from a signal.
    int EndClientWith(int signal) {
        kill(client_->pid(), signal);
        return client_->Wait(kGenerous);
    }

    // --- the steps a person takes ------------------------------------------

    void SignIn(const std::string& password) {
        if (Gone("@ID_Btn_Login")) Press("@ID_Btn_MainLogin");
        Type("@ID_Edit_LoginUserName", kPhone);
        Type("@ID_Edit_LoginPassWord", password);
        Press("@ID_Btn_Login");
    }

    void SignInWithAWrongPasswordFirst() {
        SignIn(kWrongPassword);
        ASSERT_TRUE(ServiceAnswered("/api/account/login", 1));
        // The service's own refusal text, answered; the window stays.
        ASSERT_TRUE(AnswerPopup("账号或密码错误", "确定"))
            << "popup: " << NameOf("@ID_Text_PopupTextUp");
        EXPECT_FALSE(Gone("@ID_Btn_Login")) << "the sign-in window stays open";
        SignIn(kPassword);
        ASSERT_TRUE(ServiceAnswered("/api/account/login", 0));
        EXPECT_TRUE(WaitFor([&] { return Gone("@ID_Btn_Login"); }))
            << "the sign-in window closes once signed in";
    }

    void AddTheGame() {
        Press("@ID_Rad_MainGameList");
        Press("@ID_Rad_AllGame");
        Type("@ID_Edit_SearchGame", kGameSearch);
        const auto added = Atspi({"press-in", kApp, "@ID_LV_AllGame", kGame, "添加"});
        ASSERT_EQ(added.exit_code, 0) << added.output << added.errors;
        ASSERT_TRUE(WaitFor([&] { return NamesUnder("@ID_LV_SelectGame").count(kGame) == 1; }));
        Press("@ID_Rad_MainMySpeed");
        ASSERT_TRUE(WaitFor([&] { return Showing("@ID_Ele_MySpeedupFirst"); }));
    }

    // Standby mode, "一键加速" on the tile, the IKEv2 node picked on the
    // node page, "确定": the acceleration starts in mode 1.
    void StartOnTheNode() {
        Press("@ID_Rad_Standby_Sel");
        ASSERT_TRUE(WaitFor([&] { return Checked("@ID_Rad_Standby_Sel"); }));
        const auto pressed = Atspi({"press-in", kApp, "@ID_LV_SelectGame", kGame, "一键加速"});
        ASSERT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
        ASSERT_TRUE(WaitFor([&] { return Showing("@ID_Ele_MySpeedupThird"); }))
            << "no node list cached yet: the node page opens";
        ASSERT_TRUE(WaitFor([&] {
            const auto names = NamesUnder("@ID_List_Nodeline");
            return names.count(kNodeName) == 1 && names.count(kDecoyName) == 1;
        }));
        // The rows are sorted by latency as the probes come back: click only
        // once the node's own echo time is in (its row starts at 20).
        std::vector<std::string> row;
        EXPECT_TRUE(WaitFor([&] {
            row = ItemNames("@ID_List_Nodeline", kNodeName);
            const std::string latency = NumberAmong(row);
            return !latency.empty() && std::stoi(latency) >= 25;
        })) << testing::PrintToString(row);
        Click("@ID_List_Nodeline", kNodeName);
        Press("@ID_Btn_BeSureList");
        EXPECT_TRUE(WaitFor([&] { return NameOf("@ID_Text_NodeLaterInfo") == kNodeName; }))
            << "the picked node is the one in use: " << NameOf("@ID_Text_NodeLaterInfo");
        ASSERT_TRUE(WaitFor([&] { return Showing("@ID_Ele_SpeedupSecond_First"); }))
            << "the acceleration page shows the progress";
    }

    // "一键加速" once the node list is known: the start goes straight to the
    // node picked before.
    void StartAgain() {
        const auto pressed = Atspi({"press-in", kApp, "@ID_LV_SelectGame", kGame, "一键加速"});
        ASSERT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
        ASSERT_TRUE(WaitFor([&] { return Showing("@ID_Ele_SpeedupSecond_First"); }))
            << "the acceleration page shows the progress";
    }

    void StopAndSeeItAllGo() {
        Press("@ID_Btn_StopGame");
        EXPECT_TRUE(WaitFor([&] { return Showing("@ID_Ele_MySpeedupFirst"); }))
            << "the panel returns to my games";
        ExpectNothingLeft();
    }

    void ExpectNothingLeft() {
        EXPECT_TRUE(WaitFor([] { return EntryDevice().empty(); })) << Ip({"-d", "link", "show"});
        EXPECT_TRUE(WaitFor([] { return RouteOfGameRange().empty(); })) << RouteOfGameRange();
        EXPECT_TRUE(WaitFor([] { return ClientCharons() == 0; }))
            << ClientCharons() << " charon of the client still running";
    }

  private:
    // The area's node list, smart line and route list name the node and
    // the game server's range.
    void AnswerWithTheNode() {
        Json::Value decoy(Json::objectValue);
        decoy["id"] = 101;
        decoy["name"] = kDecoyName;
        decoy["ip"] = "127.0.0.11";
        Json::Value node(Json::objectValue);
        node["id"] = kNodeId;
        node["name"] = kNodeName;
        node["ip"] = kNodeIp;
        Json::Value smart(Json::objectValue);
        smart["ip"] = kNodeIp;
        smart["port"] = 0;
        smart["is_alone"] = 0;
        Json::Value candidate(Json::objectValue);
        candidate["ip"] = kNodeIp;
        candidate["area"] = "中国";
        candidate["port"] = 0;
        smart["list"].append(candidate);
        Json::Value scenario;
        const std::string area = std::to_string(kArea);
        scenario["server_lines"][area].append(decoy);
        scenario["server_lines"][area].append(node);
        scenario["smart_lines"][area] = smart;
        scenario["route_tables"][area].append(kGameRange);
        control_->Scenario(scenario);
    }

    // The program as built, its deployment file naming the stand-in, and
    // the node's authority as the certificate it trusts for gateways.
    void MakeProgramFolder() {
        const test::JourneyProgram made =
            test::MakeJourneyProgram("orvane_accelerate", service_->bootstrap_address());
        folder_ = made.folder;
        program_ = made.program;
        fs::copy_file(node_->authority(), program_ + "/resources/cert/110",
                      fs::copy_options::overwrite_existing);
    }

    std::unique_ptr<test::IkeNode> node_;
    std::unique_ptr<devservice::DevService> service_;
    std::unique_ptr<test::StandInControl> control_;
    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<test::SessionProgram> client_;
    std::string folder_;
    std::string program_;
    std::string skip_reason_;
};

class AccelerateJourneyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = MissingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << missing;
        skip_file_ =
            ::testing::TempDir() + "accelerate_journey_skip_" + std::to_string(getpid()) + ".txt";
    }
    void TearDown() override { std::remove(skip_file_.c_str()); }

    // Runs the journey in a network namespace of its own.
    void InNamespace(bool node_answers, const std::function<void(Journey&)>& steps) {
        const std::string skip_file = skip_file_;
        const int code = test::RunInNamespace([&] {
            ASSERT_TRUE(SysfsOfThisNamespace()) << std::strerror(errno);
            Journey journey(node_answers);
            if (!journey.Start()) {
                std::ofstream(skip_file) << journey.skip_reason();
                std::fflush(stdout);
                _exit(kNoDesktop);
            }
            if (journey.ready()) steps(journey);
        });
        if (code == test::kNoNamespace) GTEST_SKIP() << test::kNoNamespaceReason;
        if (code == kNoDesktop) {
            std::ifstream in(skip_file_);
            GTEST_SKIP() << "no desktop session: "
                         << std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(code, 0) << "failed inside the namespace (see above)";
    }

    std::string skip_file_;
};

TEST_F(AccelerateJourneyTest, SignInAccelerateAGameOverIkev2AndStop) {
    InNamespace(/*node_answers=*/true, [](Journey& journey) {
        ASSERT_NO_FATAL_FAILURE(journey.SignInWithAWrongPasswordFirst());
        ASSERT_NO_FATAL_FAILURE(journey.AddTheGame());
        ASSERT_NO_FATAL_FAILURE(journey.StartOnTheNode());
        journey.Shot("starting");

        ASSERT_TRUE(journey.AnswerPopup("加速成功！是否启动游戏？", "取消"))
            << "no success question; step: " << journey.NameOf("@ID_Text_SpeedupStep");
        EXPECT_TRUE(WaitFor([&] { return journey.Showing("@ID_Ele_SpeedupSecond_Second"); }));
        EXPECT_EQ(journey.ClientOutput().find("start ikev2"),
                  journey.ClientOutput().rfind("start ikev2"))
            << "one dial, in mode 1";

        // The game's range goes into the tunnel, and only it.
        const std::string device = EntryDevice();
        ASSERT_NE(device, "") << Ip({"-d", "link", "show"});
        const std::vector<std::string> routes = test::RoutesOn(device);
        EXPECT_EQ(
            std::count_if(routes.begin(), routes.end(),
                          [](const std::string& route) { return route.rfind(kGameRange, 0) == 0; }),
            1)
            << testing::PrintToString(routes);
        EXPECT_NE(Ip({"-4", "route", "get", kGameServer}).find("dev " + device), std::string::npos);
        test::ExpectGameServerAnswers(kGameServer);

        // The figures come alive: the node's echo time and the bytes that
        // went through the tunnel, with a game's steady trickle going on.
        const std::optional<pid_t> trickle =
            platform::StartProgram({"ping", "-q", "-i", "0.2", "-w", "120", kGameServer});
        ASSERT_TRUE(trickle.has_value());
        std::string delay, traffic;
        EXPECT_TRUE(WaitFor([&] {
            delay = journey.Figure("当前延时");
            traffic = journey.Figure("流量");
            return !delay.empty() && std::stoi(delay) > 0 && !traffic.empty() &&
                   std::strtod(traffic.c_str(), nullptr) > 0;
        })) << "delay "
            << delay << ", traffic " << traffic << "\n"
            << Ip({"-s", "link", "show", "dev", device});
        journey.Shot("accelerating");
        kill(*trickle, SIGTERM);
        waitpid(*trickle, nullptr, 0);

        journey.StopAndSeeItAllGo();

        // Once more, and this time the system ends the program while the
        // tunnel is up (a log-out, a shutdown): the program takes it all
        // down as its own exit does.
        ASSERT_NO_FATAL_FAILURE(journey.StartAgain());
        ASSERT_TRUE(journey.AnswerPopup("加速成功！是否启动游戏？", "取消"));
        ASSERT_NE(EntryDevice(), "");
        EXPECT_EQ(journey.EndClientWith(SIGTERM), 0) << journey.ClientOutput();
        journey.ExpectNothingLeft();
    });
}

TEST_F(AccelerateJourneyTest, ANodeThatNeverAnswersReturnsToMyGamesAndLeavesNothing) {
    InNamespace(/*node_answers=*/false, [](Journey& journey) {
        ASSERT_NO_FATAL_FAILURE(journey.SignIn(kPassword));
        ASSERT_TRUE(journey.ServiceAnswered("/api/account/login", 0));
        ASSERT_TRUE(WaitFor([&] { return journey.Gone("@ID_Btn_Login"); }));
        ASSERT_NO_FATAL_FAILURE(journey.AddTheGame());
        ASSERT_NO_FATAL_FAILURE(journey.StartOnTheNode());

        // The panel gives up (its wait or the dial's), and goes back.
        EXPECT_TRUE(WaitFor([&] { return journey.Showing("@ID_Ele_MySpeedupFirst"); }, 120000))
            << "step: " << journey.NameOf("@ID_Text_SpeedupStep");
        journey.ExpectNothingLeft();
        // Mode 1 was saved: the first failure only marks the fallback, no
        // other mode is tried by itself.
        const std::string output = journey.ClientOutput();
        EXPECT_EQ(output.find("start ikev2"), output.rfind("start ikev2")) << output;
        for (const char* other : {"start pptp", "start open", "start driver"}) {
            EXPECT_EQ(output.find(other), std::string::npos) << other;
        }
    });
}

}  // namespace
}  // namespace orvane
