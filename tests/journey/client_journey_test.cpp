// The real client program on a private X display, against the stand-in
// service on loopback, driven over the accessibility bus as a person would:
// the web views fetch their pages, the catalogue lists every game, a search
// narrows it, and a game added to my games is still there after a restart.
//
//   test process ── stand-in service (127.0.0.1, free ports)
//        │                 ▲
//        └─ Xvfb + D-Bus + AT-SPI ── orvane-client (its own program folder)
//                           atspi.py finds elements by their IDs
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "core/settings.h"
#include "journey_program.h"
#include "support/desktop_session.h"
#include "support/json_parse.h"
#include "support/program_folder.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::DesktopSession;

constexpr int kGenerous = 60000;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
constexpr const char* kApp = "orvane";
constexpr const char* kPhone = "13800000001";
constexpr const char* kPassword = "test1234";
const std::string kGamesFixture =
    std::string(ORVANE_FIXTURES_DIR) + "/../../tools/devservice/fixtures/games.json";

// "name(area)" for every game and area of the stand-in's list.
std::set<std::string> DisplayNames(const std::string& alias = "") {
    std::set<std::string> names;
    for (const Json::Value& game : test::ReadJsonFile(kGamesFixture)) {
        if (!alias.empty() && game["alias"].asString() != alias) continue;
        const std::string name = game["name"].asString();
        if (game["server"].empty()) names.insert(name);
        for (const Json::Value& area : game["server"]) {
            names.insert(name + "(" + area["name"].asString() + ")");
        }
    }
    return names;
}

std::set<std::string> NamesIn(const std::string& json) {
    Json::Value value;
    Json::Reader().parse(json, value);
    std::set<std::string> names;
    for (const Json::Value& name : value["names"]) names.insert(name.asString());
    return names;
}

class ClientJourneyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_ = std::make_unique<DesktopSession>(DesktopSession::Options{.tray = tray_});
        if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        control_ = std::make_unique<test::StandInControl>(service_->base_url());

        const test::JourneyProgram made =
            test::MakeJourneyProgram("orvane_journey", service_->bootstrap_address());
        folder_ = made.folder;
        program_ = made.program;
        // What the client opens with the desktop's handler lands in a file.
        const std::string tools = folder_ + "/tools";
        fs::create_directory(tools);
        opened_file_ = folder_ + "/opened.txt";
        {
            std::ofstream opener(tools + "/xdg-open");
            opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file_ << "'\n";
        }
        chmod((tools + "/xdg-open").c_str(), 0755);
        if (geteuid() == 0) {
            // Root opens addresses as the desktop's user only: here nobody,
            // who must reach the opener and its file.
            setenv("SUDO_UID", "65534", 1);
            unsetenv("PKEXEC_UID");
            chmod(folder_.c_str(), 0711);
            chmod(tools.c_str(), 0755);
            std::ofstream(opened_file_).flush();
            chmod(opened_file_.c_str(), 0666);
        }
        programs_ = std::make_unique<test::ScopedProgramFolder>(tools);

        test::InstallTestDeployment({service_->bootstrap_address()});
    }

    // A remembered account: the client signs it in by itself.
    void RememberAccount() {
        Settings::Instance().set_username(kPhone);
        Settings::Instance().set_password(kPassword);
        Settings::Instance().set_save_password(true);
        ASSERT_TRUE(Settings::Instance().SaveSettings(program_));
    }

    // The main window's X window id.
    std::string MainWindowId() {
        const auto found = desktop_->Run({"xdotool", "search", "--name", "orvane游戏加速器"});
        return found.output.substr(0, found.output.find('\n'));
    }

    // A picture of the main window (or of the whole screen) for the
    // documentation, when ORVANE_SCREENSHOT_DIR names a folder.
    void Shot(const std::string& name, bool whole_screen = false) {
        const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        // Let the last change finish painting before the picture is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const std::string file = std::string(folder) + "/" + name + ".png";
        if (whole_screen) {
            desktop_->Screenshot(file);
        } else {
            desktop_->Run({"import", "-window", MainWindowId(), file});
        }
    }

    void TearDown() override {
        if (HasFailure() && desktop_ != nullptr) {
            const std::string shot = ::testing::TempDir() + "client_journey_failure.png";
            if (desktop_->Screenshot(shot)) std::printf("screen at failure: %s\n", shot.c_str());
            if (client_) std::printf("client output:\n%s\n", client_->Output().c_str());
        }
        client_.reset();
        desktop_.reset();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    void StartClient() {
        client_ = desktop_->Launch({program_ + "/orvane-client"});
        ASSERT_NE(client_, nullptr);
        ASSERT_TRUE(client_->WaitForOutput("Initialize success", kGenerous)) << client_->Output();
    }
    void StopClient() {
        client_->Stop();
        client_.reset();
    }

    test::CommandResult Atspi(std::vector<std::string> args) {
        std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        return desktop_->Run(argv, kGenerous);
    }
    void Press(const std::string& id) {
        const auto result = Atspi({"press", kApp, id});
        ASSERT_EQ(result.exit_code, 0) << id << ": " << result.output << result.errors;
    }
    std::set<std::string> NamesUnder(const std::string& id) {
        const auto result = Atspi({"names-under", kApp, id});
        EXPECT_EQ(result.exit_code, 0) << id << ": " << result.output << result.errors;
        return NamesIn(result.output);
    }
    // Waits until the names under the element satisfy done.
    bool WaitForNames(const std::string& id,
                      const std::function<bool(const std::set<std::string>&)>& done,
                      std::set<std::string>* last = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
        std::set<std::string> names;
        while (std::chrono::steady_clock::now() < end) {
            names = NamesUnder(id);
            if (done(names)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (last != nullptr) *last = names;
        return done(names);
    }
    bool WaitForRequest(const std::string& path,
                        const std::function<bool(const Json::Value&)>& match) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
        while (std::chrono::steady_clock::now() < end) {
            for (const Json::Value& request : control_->Requests(path)) {
                if (match(request)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<devservice::DevService> service_;
    std::unique_ptr<test::StandInControl> control_;
    std::unique_ptr<test::SessionProgram> client_;
    std::string folder_;
    std::string program_;
    std::string opened_file_;
    std::unique_ptr<test::ScopedProgramFolder> programs_;
    bool tray_ = false;
};

TEST_F(ClientJourneyTest, WebViewsFetchTheBindAndTheSignedInPurchasePage) {
    if (kSanitizedBuild) GTEST_SKIP() << "an AddressSanitizer build of the client has no web views";
    RememberAccount();
    StartClient();
    EXPECT_TRUE(WaitForRequest("/page/bind", [](const Json::Value&) { return true; }));
    // Once the remembered account is in, the purchase page carries its
    // session: "...package?session_id=" + session + "&promote_origin=agent_" + OEM + "&agent=" +
    // OEM.
    std::string target;
    EXPECT_TRUE(WaitForRequest("/page/package", [&](const Json::Value& request) {
        target = request["target"].asString();
        const std::string prefix = "/page/package?session_id=";
        return target.rfind(prefix, 0) == 0 && target.size() > prefix.size() &&
               target[prefix.size()] != '&' &&
               target.find("&promote_origin=agent_&agent=") != std::string::npos;
    })) << target;
    Shot("main_signed_in");
}

TEST_F(ClientJourneyTest, APaymentOnThePurchasePageRefreshesTheAccountAndReloadsThePage) {
    if (kSanitizedBuild) GTEST_SKIP() << "an AddressSanitizer build of the client has no web views";
    RememberAccount();
    StartClient();
    ASSERT_TRUE(WaitForRequest("/page/package", [](const Json::Value& request) {
        return request["target"].asString().find("session_id=&") == std::string::npos;
    })) << "signed in and the purchase page loaded with the session";
    Press("@ID_Rad_MainBuyMeal");
    Shot("purchase_panel");

    // The page's buy button (focused, then Space, as its only action is the
    // focus): the page reports the order, the client asks for the payment
    // address and hands it to the desktop's opener.
    const auto focused = Atspi({"focus-name", kApp, "购买"});
    ASSERT_EQ(focused.exit_code, 0) << focused.output << focused.errors;
    const auto window = desktop_->Run({"xdotool", "search", "--name", "orvane游戏加速器"});
    ASSERT_FALSE(window.output.empty()) << window.errors;
    const std::string id = window.output.substr(0, window.output.find('\n'));
    ASSERT_EQ(desktop_->Run({"xdotool", "windowfocus", id}).exit_code, 0);
    ASSERT_EQ(desktop_->Run({"xdotool", "key", "space"}).exit_code, 0);
    std::string opened;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
    while (opened.find("/page/alipay?order=") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ifstream in(opened_file_);
        opened.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(opened.find("/page/alipay?order="), std::string::npos) << opened;
    EXPECT_TRUE(WaitForRequest("/api/client/jump_url", [](const Json::Value&) { return true; }));
    std::string order = opened.substr(opened.find("order=") + 6);
    order = order.substr(0, order.find_first_of("&\n"));

    // Paid elsewhere: the page sees it and reports "pay" "success".
    const std::size_t pages_before = control_->Requests("/page/package").size();
    const std::size_t infos_before = control_->Requests("/api/account/get_info").size();
    httplib::Client web(service_->base_url());
    auto paid = web.Post("/page/pay", "order=" + order, "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid && paid->status == 200);
    EXPECT_TRUE(WaitForRequest("/api/account/get_info", [&](const Json::Value&) {
        return control_->Requests("/api/account/get_info").size() > infos_before;
    }));
    const auto found = Atspi({"find", kApp, "@ID_Text_PopupTextUp"});
    EXPECT_NE(found.output.find("充值成功"), std::string::npos) << found.output;
    Press("@ID_Btn_PopupCenter");
    EXPECT_TRUE(WaitForRequest("/page/package", [&](const Json::Value&) {
        return control_->Requests("/page/package").size() > pages_before;
    })) << "the purchase page is loaded again";
}

TEST_F(ClientJourneyTest, AllGamesSearchAndAGameAddedOutlivesARestart) {
    RememberAccount();
    StartClient();
    Press("@ID_Rad_MainGameList");
    // Each tab shows games of its kind.
    for (const char* tab : {"HotGame", "OutGame", "SteamGame"}) {
        Press(std::string("@ID_Rad_") + tab);
        EXPECT_TRUE(WaitForNames(
            "@ID_LV_" + std::string(tab == std::string("HotGame") ? "HotGame" : "AllGame"),
            [](const std::set<std::string>& names) { return !names.empty(); }))
            << tab;
        Shot(std::string("tab_") + tab);
    }
    Press("@ID_Rad_AllGame");
    const std::set<std::string> all = DisplayNames();
    ASSERT_GE(all.size(), 10u);
    std::set<std::string> seen;
    // Every (game, area) of the service's list is there, scrolled through
    // as a person would.
    EXPECT_TRUE(
        WaitForNames("@ID_LV_AllGame",
                     [&](const std::set<std::string>& names) {
                         seen.insert(names.begin(), names.end());
                         if (!std::includes(seen.begin(), seen.end(), all.begin(), all.end())) {
                             desktop_->Run({"xdotool", "mousemove", "700", "450", "click",
                                            "--repeat", "3", "5"});
                             return false;
                         }
                         return true;
                     }))
        << "seen " << seen.size() << " of " << all.size();
    desktop_->Run({"xdotool", "mousemove", "700", "450", "click", "--repeat", "30", "4"});
    Shot("tab_AllGame");

    // An alias narrows the list to that game's areas.
    const auto typed = Atspi({"type", kApp, "@ID_Edit_SearchGame", "xhzt"});
    ASSERT_EQ(typed.exit_code, 0) << typed.output << typed.errors;
    const std::set<std::string> wanted = DisplayNames("xhzt");
    std::set<std::string> last;
    EXPECT_TRUE(WaitForNames(
        "@ID_LV_AllGame",
        [&](const std::set<std::string>& names) {
            std::set<std::string> games;
            for (const std::string& name : names) {
                if (all.count(name) != 0) games.insert(name);
            }
            return games == wanted;
        },
        &last));
    Shot("search");

    // Add a game that is not in my games yet.
    const std::string game = "铁甲雄心";
    ASSERT_EQ(all.count(game), 1u);
    ASSERT_EQ(Atspi({"type", kApp, "@ID_Edit_SearchGame", "铁甲"}).exit_code, 0);
    const auto added = Atspi({"press-in", kApp, "@ID_LV_AllGame", game, "添加"});
    ASSERT_EQ(added.exit_code, 0) << added.output << added.errors;
    EXPECT_TRUE(WaitForNames("@ID_LV_SelectGame", [&](const std::set<std::string>& names) {
        return names.count(game);
    }));

    // After the client ends and starts again the game is still in my games.
    StopClient();
    StartClient();
    EXPECT_TRUE(WaitForNames(
        "@ID_LV_SelectGame", [&](const std::set<std::string>& names) { return names.count(game); },
        &last))
        << "my games after the restart: " << last.size();
}

TEST_F(ClientJourneyTest, DeletingTheLastGameRunsTheGuide) {
    RememberAccount();
    StartClient();
    std::set<std::string> mine;
    ASSERT_TRUE(WaitForNames("@ID_LV_SelectGame", [&](const std::set<std::string>& names) {
        mine.clear();
        for (const std::string& name : names) {
            if (DisplayNames().count(name) != 0) mine.insert(name);
        }
        return mine.size() == 2;
    })) << "a new user starts with two hot games";
    Shot("my_games");

    // The first delete removes a game; the last one stays and the guide
    // shows where games are added, then closes by itself.
    const std::string first = *mine.begin();
    const std::string second = *mine.rbegin();
    auto removed = Atspi({"press-in", kApp, "@ID_LV_SelectGame", first, "删除"});
    ASSERT_EQ(removed.exit_code, 0) << removed.output << removed.errors;
    EXPECT_TRUE(WaitForNames("@ID_LV_SelectGame", [&](const std::set<std::string>& names) {
        return names.count(first) == 0 && names.count(second) == 1;
    }));
    removed = Atspi({"press-in", kApp, "@ID_LV_SelectGame", second, "删除"});
    ASSERT_EQ(removed.exit_code, 0) << removed.output << removed.errors;
    const auto guide = Atspi({"find", kApp, "@ID_Text_Leader_AddText"});
    EXPECT_NE(guide.output.find("添加游戏"), std::string::npos) << guide.output;
    Shot("guide", /*whole_screen=*/true);
    // Gone after its ten ticks; the catalogue is open on "全部游戏".
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        closed = desktop_
                     ->Run({DesktopSession::AtspiScript(), "--timeout", "0.5", "find", kApp,
                            "@ID_Text_Leader_AddText"})
                     .exit_code == 1;
    }
    EXPECT_TRUE(closed) << "the guide closes by itself";
    const auto all_tab = Atspi({"find", kApp, "@ID_Rad_AllGame"});
    EXPECT_NE(all_tab.output.find("\"checked\""), std::string::npos) << all_tab.output;
    EXPECT_TRUE(WaitForNames("@ID_LV_SelectGame", [&](const std::set<std::string>& names) {
        return names.count(second);
    }));
}

class ClientTrayJourneyTest : public ClientJourneyTest {
  protected:
    ClientTrayJourneyTest() { tray_ = true; }

    // Clicks the client's icon: the tray host's panel holds only it.
    void ClickTrayIcon(const char* button, int times = 1) {
        const auto panel =
            desktop_->Run({"xdotool", "search", "--onlyvisible", "--class", "trayer"});
        const std::string id = panel.output.substr(0, panel.output.find('\n'));
        ASSERT_FALSE(id.empty()) << panel.errors;
        const std::string geometry =
            desktop_->Run({"xdotool", "getwindowgeometry", "--shell", id}).output;
        auto value = [&](const std::string& key) {
            const auto at = geometry.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        const int x = value("X") + value("WIDTH") / 2;
        const int y = value("Y") + value("HEIGHT") / 2;
        desktop_->Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                       "--repeat", std::to_string(times), "--delay", "80", button});
    }
};

TEST_F(ClientTrayJourneyTest, SignedOutCloseHidesToTheTrayAndItsMenuEndsTheProgram) {
    StartClient();
    const auto login = Atspi({"find", kApp, "@ID_Btn_MainLogin"});
    EXPECT_NE(login.output.find("登录"), std::string::npos) << login.output;
    Shot("main_signed_out");

    // With a tray host, closing hides the window; the program goes on.
    Press("@ID_Btn_MainClose");
    bool hidden = false;
    for (int i = 0; i < 60 && !hidden; ++i) {
        hidden = Atspi({"find", kApp, "@ID_Btn_MainLogin"}).output.find("\"showing\"") ==
                 std::string::npos;
    }
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(client_->Running());

    // A double click on the icon brings it back.
    ClickTrayIcon("1", 2);
    bool shown = false;
    for (int i = 0; i < 60 && !shown; ++i) {
        shown = Atspi({"find", kApp, "@ID_Btn_MainLogin"}).output.find("\"showing\"") !=
                std::string::npos;
    }
    EXPECT_TRUE(shown);

    // The icon's menu: "退出" asks, and "确定" ends the program.
    ClickTrayIcon("3");
    const auto item = Atspi({"find", kApp, "205"});
    ASSERT_EQ(item.exit_code, 0) << item.output << item.errors;
    EXPECT_NE(item.output.find("退出"), std::string::npos) << item.output;
    Shot("tray_menu", /*whole_screen=*/true);
    Press("205");
    const auto question = Atspi({"find", kApp, "@ID_Text_PopupTextUp"});
    EXPECT_NE(question.output.find("是否确定退出加速器？"), std::string::npos) << question.output;
    Press("@ID_Btn_PopupLeft");
    EXPECT_EQ(client_->Wait(kGenerous), 0) << client_->Output();
}

}  // namespace
}  // namespace orvane
