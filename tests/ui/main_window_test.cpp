// The main window's views offscreen: catalogue tabs and search, the user's
// games with their pages, pictures arriving, banners, the header, web page
// calls and closing.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "catalog/game_catalog.h"
#include "client_ui_support.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "framework/single_instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/json_parse.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::InstantClock;
using test::PopupPresser;
using test::ProgramFolder;
using test::ScriptedStartup;
using test::TextOf;

// The game list the views are compared against. The path is resolved from ORVANE_FIXTURES_DIR, out
// to the dev service's fixtures.
const std::string kGamesFixture =
    std::string(ORVANE_FIXTURES_DIR) + "/../../tools/devservice/fixtures/games.json";

// Adds each element of the JSON array to the singleton catalogue. It does not clear the catalogue
// first; SetUp does that before each test.
void LoadGames(const Json::Value& games) {
    for (const Json::Value& game : games) GameCatalog::Instance().AddGame(game);
}

// n games with one area each, names of 200 characters.
Json::Value ManyGames(int n) {
    // Ids run from 50000 and sort equals i, so the tile at index i belongs to game 50000+i. The
    // picture test relies on this for games 50007 and 51500.
    Json::Value games(Json::arrayValue);
    for (int i = 0; i < n; ++i) {
        Json::Value game;
        game["id"] = 50000 + i;
        std::string name = "游戏" + std::to_string(i) + "-";
        while (platform::Utf8ToUtf16(name).size() < 200) name += "长";
        game["name"] = name;
        game["alias"] = "many" + std::to_string(i);
        game["sort"] = i;
        game["platform"] = "pc";
        game["product_name"] = "game.exe";
        // Every picture field gets a path that no other game shares, so a picture arriving for one
        // game cannot match another.
        game["path"] = "/pic/many/p" + std::to_string(i) + ".png";
        game["new_logo"] = "/pic/many/l" + std::to_string(i) + ".png";
        game["img_id"] = "/pic/many/i" + std::to_string(i) + ".png";
        game["detail_img"] = "/pic/many/d" + std::to_string(i) + ".png";
        game["is_hot"] = 0;
        game["is_free"] = 0;
        // Each game has exactly one area with id 1, so each game yields one row in the all-games
        // list: 2000 games give 2000 rows.
        Json::Value area;
        area["id"] = 1;
        area["name"] = "国服";
        area["sort"] = 1;
        area["recommend"] = 1;
        area["is_free"] = 0;
        area["free_end_time"] = 0;
        area["game_img"] = "";
        game["server"].append(area);
        games.append(game);
    }
    return games;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts with only the games it loads itself and a fresh
        // window state (other suites in this program leave theirs behind).
        GameCatalog::Instance().Clear();
        // The shared window state is replaced by a default AppState, so flags such as
        // accel_starting and the current page start from their defaults.
        GetAppState() = AppState{};
        GetAppState().client_version = "8.0.0";
        // Single-instance files go into this test's temporary program folder.
        SetSingleInstanceFolderForTesting(folder_.path());
        // Every target passed to the shell is recorded in opened_ and reported as opened, so tests
        // check what would have been opened without launching anything.
        platform::SetShellOpenerForTesting([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
    }
    void TearDown() override {
        // The window's handlers belong to main_: close it while main_ lives.
        xcgui_testing::CloseAllWindowsForTesting();
        xcgui_testing::ProcessEventsForTesting();
        // The opener and the folder are reset only after the windows have closed, so handlers that
        // still run while closing use the test versions.
        platform::SetShellOpenerForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
    }

    // Starts the window with the catalogue filled by games (the stand-in's
    // fixture unless given).
    void Start(const Json::Value& games = Json::nullValue) {
        // games is captured by value because the argument does not outlive Start. A null value
        // selects the fixture file.
        services_.load_games = [games] {
            LoadGames(games.isNull() ? test::ReadJsonFile(kGamesFixture) : games);
        };
        main_.SetProgramFolder(folder_.path());
        // The ASSERT below stops the test if Startup left no window, since every later lookup goes
        // through window_.
        main_.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
        window_ = main_.GetWindow();
        ASSERT_NE(window_, nullptr);
    }

    // Looks the ID name up in window_, so it only works after Start.
    HELE Element(const char* id) const {
        return reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, id));
    }
    void Click(const char* id) {
        HELE button = Element(id);
        ASSERT_NE(button, nullptr) << id;
        // A radio button is checked before the click event is sent, so the handler sees the state
        // a real click would leave.
        if (XBtn_GetType(button) == XC_BUTTON_RADIO) XBtn_SetCheck(button, true);
        XEle_SendEvent(button, XE_BNCLICK, 0, 0);
    }
    // The display names a list view shows, in order.
    std::vector<std::string> Names(const char* view_id, const char* column = "name2") const {
        HELE view = Element(view_id);
        HXCGUI adapter = XListView_GetAdapter(view);
        std::vector<std::string> names;
        for (int group = 0; group < XAdListView_Group_GetCount(adapter); ++group) {
            for (int item = 0; item < XAdListView_Item_GetCount(adapter, group); ++item) {
                names.push_back(XAdListView_Item_GetTextEx(adapter, group, item, column));
            }
        }
        return names;
    }
    void TypeSearch(const std::string& text) {
        HELE edit = Element("@ID_Edit_SearchGame");
        XRichEdit_SetText(edit, text);
        XEle_SendEvent(edit, XE_RICHEDIT_CHANGE, 0, 0);
    }
    // Returns (game_id, area_id) pairs in the catalogue's order, which is the order the tests
    // expect on screen.
    std::vector<std::pair<int, int>> UserGames() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : GameCatalog::Instance().GetUserGames()) {
            out.emplace_back(e.game_id, e.area_id);
        }
        return out;
    }
    // Removes every current user game, adds the given ones in order, then redraws the my-games
    // view so its tiles match.
    void SetUserGames(const std::vector<std::pair<int, int>>& games) {
        GameCatalog& catalog = GameCatalog::Instance();
        for (const auto& e : catalog.GetUserGames()) catalog.RemoveUserGame(e.game_id, e.area_id);
        for (const auto& [game, area] : games) catalog.AddUserGame(game, area);
        main_.ShowUserGames();
    }
    // Builds the expected names straight from the catalogue: one display name for each entry of
    // the category, looked up by game and area.
    std::vector<std::string> AllDisplayNames(uint32_t category) {
        std::vector<CategoryEntry> list;
        GameCatalog::Instance().GetCategoryList(category, list);
        std::vector<std::string> names;
        for (const CategoryEntry& e : list) {
            GameRecord record;
            GameCatalog::Instance().FindRecord(e.game_id, e.area_id, record);
            names.push_back(record.display_name);
        }
        return names;
    }

    test::UiTest ui_;
    ProgramFolder folder_;
    ScriptedStartup services_;
    InstantClock clock_;
    // Declared after services_ and clock_, whose addresses it takes, so both are built before it
    // and destroyed after it.
    CUi_Main main_{&services_, &clock_};
    HWINDOW window_ = nullptr;
    std::vector<std::string> opened_;
};

TEST_F(MainWindowTest, StartShowsHotGamesAndEveryTabFillsItsView) {
    Start();
    // The catalogue being ready shows the hot tab.
    EXPECT_EQ(Names("@ID_LV_HotGame"), AllDisplayNames(GameCategory::Hot));
    // Stops the comparison above from passing trivially with two empty lists.
    EXPECT_FALSE(Names("@ID_LV_HotGame").empty());

    struct Tab {
        const char* id;
        uint32_t category;
        const char* view;
    };
    // Five tabs share two views: All, Overseas and Steam fill the all-games view, and Hot and
    // LimitedFree fill the hot view.
    const Tab tabs[] = {
        {"@ID_Rad_AllGame", GameCategory::All, "@ID_LV_AllGame"},
        {"@ID_Rad_OutGame", GameCategory::Overseas, "@ID_LV_AllGame"},
        {"@ID_Rad_SteamGame", GameCategory::Steam, "@ID_LV_AllGame"},
        {"@ID_Rad_HotGame", GameCategory::Hot, "@ID_LV_HotGame"},
        {"@ID_Rad_LimitGame", GameCategory::LimitedFree, "@ID_LV_HotGame"},
    };
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.id);
        Click(tab.id);
        EXPECT_EQ(Names(tab.view), AllDisplayNames(tab.category));
        EXPECT_TRUE(XEle_IsShow(Element(tab.view)));
        const char* other =
            std::string(tab.view) == "@ID_LV_AllGame" ? "@ID_LV_HotGame" : "@ID_LV_AllGame";
        EXPECT_FALSE(XEle_IsShow(Element(other)));
        EXPECT_EQ(GetAppState().current_category, static_cast<int>(tab.category));
    }
    // Every (game, area) of the service's list is in "全部游戏".
    Click("@ID_Rad_AllGame");
    // A game with no areas still counts as one row, through max(1, size). A game with three areas
    // adds 3 rows, and one with none adds 1.
    std::size_t areas = 0;
    for (const Json::Value& game : test::ReadJsonFile(kGamesFixture)) {
        areas += std::max<Json::ArrayIndex>(1, game["server"].size());
    }
    EXPECT_EQ(Names("@ID_LV_AllGame").size(), areas);
}

TEST_F(MainWindowTest, NavigationShowsOnePanelAndTheTabsOfItsKind) {
    Start();
    struct Case {
        int n;
        const char* panel;
        bool four_tabs;
        bool limited_tab;
    };
    // For navigation 2 the four catalogue tabs show, with Hot checked. Navigation 4 shows the
    // limited-free tab checked instead. Navigations 3 and 1 only switch the panel.
    const Case cases[] = {
        {2, "@ID_Ele_GameList", true, false},
        {4, "@ID_Ele_GameList", false, true},
        {3, "@ID_Ele_BuyMeal", false, false},
        {1, "@ID_Ele_MySpeedup", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        main_.SelectNavigation(c.n);
        for (const char* panel : {"@ID_Ele_GameList", "@ID_Ele_BuyMeal", "@ID_Ele_MySpeedup"}) {
            EXPECT_EQ(XEle_IsShow(Element(panel)), std::string(panel) == c.panel) << panel;
        }
        if (c.n == 2 || c.n == 4) {
            EXPECT_EQ(XEle_IsShow(Element("@ID_Rad_AllGame")), c.four_tabs);
            EXPECT_EQ(XEle_IsShow(Element("@ID_Rad_LimitGame")), c.limited_tab);
            EXPECT_TRUE(XBtn_IsCheck(Element(c.n == 2 ? "@ID_Rad_HotGame" : "@ID_Rad_LimitGame")));
        }
    }
    // Navigation 5 changes nothing, so the my-speed-up panel from the last case stays shown.
    main_.SelectNavigation(5);  // nothing
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_MySpeedup")));
}

TEST_F(MainWindowTest, SearchFindsByNameOrAliasAndAnEmptyBoxShowsTheLastTab) {
    Start();
    // Typed before "全部游戏" was ever shown: the whole list is searched.
    TypeSearch("xhzt");
    const std::vector<std::string> found = Names("@ID_LV_AllGame");
    ASSERT_FALSE(found.empty());
    for (const std::string& name : found) EXPECT_NE(name.find("星海征途"), std::string::npos);
    EXPECT_TRUE(XEle_IsShow(Element("@ID_LV_AllGame")));

    TypeSearch("征途");
    // Part of a name finds exactly the games the alias found.
    EXPECT_EQ(Names("@ID_LV_AllGame"), found);
    TypeSearch("no such game");
    EXPECT_TRUE(Names("@ID_LV_AllGame").empty());

    // Clearing the box goes back to the last tab shown (hot), not to all.
    TypeSearch("");
    EXPECT_EQ(Names("@ID_LV_HotGame"), AllDisplayNames(GameCategory::Hot));
    EXPECT_TRUE(XEle_IsShow(Element("@ID_LV_HotGame")));

    // The search button searches too.
    XRichEdit_SetText(Element("@ID_Edit_SearchGame"), "xhzt");
    Click("@ID_Btn_SearchGame");
    EXPECT_EQ(Names("@ID_LV_AllGame"), found);
}

TEST_F(MainWindowTest, AddingAGamePutsItFirstSavesItAndShowsMyGames) {
    Start();
    // One user game is already present, so the test can see that the new game is placed before it.
    SetUserGames({{1001, 2001}});
    Click("@ID_Rad_MainGameList");
    Click("@ID_Rad_AllGame");
    HELE view = Element("@ID_LV_AllGame");
    HXCGUI adapter = XListView_GetAdapter(view);
    // The item of a game not in my games yet.
    int item = -1;
    // Column name4 holds the game id and name5 the area id. The loop takes the first row whose
    // game is not 1001 at all.
    for (int i = 0; i < XAdListView_Item_GetCount(adapter, 0); ++i) {
        if (XAdListView_Item_GetTextEx(adapter, 0, i, "name4") != "1001") {
            item = i;
            break;
        }
    }
    ASSERT_GE(item, 0);
    const int game = std::stoi(XAdListView_Item_GetTextEx(adapter, 0, item, "name4"));
    const int area = std::stoi(XAdListView_Item_GetTextEx(adapter, 0, item, "name5"));
    // The view is refreshed before the template object is fetched, so the row's template exists.
    // 104 is the add button of the all-games template.
    XListView_RefreshData(view);
    HELE add = reinterpret_cast<HELE>(XListView_GetTemplateObject(view, 0, item, 104));
    ASSERT_NE(add, nullptr) << "the all-games template has the add button 104";
    XEle_SendEvent(add, XE_BNCLICK, 0, 0);

    // Adding a game puts it first, keeps the earlier game after it, makes it the current selection
    // and switches to the my-games panel.
    EXPECT_EQ(UserGames(), (std::vector<std::pair<int, int>>{{game, area}, {1001, 2001}}));
    EXPECT_TRUE(GameCatalog::Instance().IsCurrent(game, area));
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_MySpeedup")));
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_MainMySpeed")));
    const std::string saved = folder_.Read("orvane.ini");
    EXPECT_NE(saved.find(std::to_string(game)), std::string::npos) << saved;
    // On my-games tiles the column name101 holds the game id.
    EXPECT_EQ(Names("@ID_LV_SelectGame", "name101"),
              (std::vector<std::string>{std::to_string(game), "1001"}));

    // A game already there swaps places with the first one.
    main_.AddToMyGames(1001, 2001);
    EXPECT_EQ(UserGames(), (std::vector<std::pair<int, int>>{{1001, 2001}, {game, area}}));
    main_.AddToMyGames(1001, 2001);
    EXPECT_EQ(UserGames(), (std::vector<std::pair<int, int>>{{1001, 2001}, {game, area}}));
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_MySpeedup")));
}

TEST_F(MainWindowTest, MyGamesComeFourToAPageWithDotsAndArrows) {
    Start();
    std::vector<std::pair<int, int>> all;
    for (const Json::Value& game : test::ReadJsonFile(kGamesFixture)) {
        for (const Json::Value& area : game["server"]) {
            all.emplace_back(game["id"].asInt(), area["id"].asInt());
        }
    }
    // At least five (game, area) pairs are needed to reach a second page.
    ASSERT_GE(all.size(), 5u);

    // Four games fill exactly one page: one dot and no arrow flags.
    SetUserGames({all.begin(), all.begin() + 4});
    EXPECT_EQ(main_.page_dots().size(), 1u);
    EXPECT_EQ(Names("@ID_LV_SelectGame").size(), 4u);
    EXPECT_FALSE(GetAppState().more_than_one_page);
    EXPECT_FALSE(GetAppState().page_before);
    EXPECT_FALSE(GetAppState().page_after);

    // A fifth game opens page 2, which holds only that game, while page 1 still shows four.
    SetUserGames({all.begin(), all.begin() + 5});
    ASSERT_EQ(main_.page_dots().size(), 2u);
    EXPECT_EQ(Names("@ID_LV_SelectGame").size(), 4u);
    EXPECT_TRUE(GetAppState().more_than_one_page);
    EXPECT_TRUE(GetAppState().page_after);

    // The right arrow goes to the last page and hides itself there.
    HELE right = Element("@ID_BtnArrows_Right");
    // The arrow is made visible by hand so the test can watch it hide itself on the last page.
    XEle_Show(right, true);
    XEle_SendEvent(right, XE_BNCLICK, 0, 0);
    // Pages are counted from 1.
    EXPECT_EQ(GetAppState().current_my_games_page, 2);
    EXPECT_EQ(Names("@ID_LV_SelectGame", "name101"),
              (std::vector<std::string>{std::to_string(all[4].first)}));
    EXPECT_FALSE(XEle_IsShow(right));
    EXPECT_TRUE(GetAppState().page_before);
    HELE left = Element("@ID_BtnArrows_Left");
    XEle_Show(left, true);
    XEle_SendEvent(left, XE_BNCLICK, 0, 0);
    EXPECT_EQ(GetAppState().current_my_games_page, 1);
    EXPECT_FALSE(XEle_IsShow(left));

    // A game tile's template: the name, "一键加速", the delete button hidden.
    HELE view = Element("@ID_LV_SelectGame");
    // In the my-games template, 203 is the speed-up button and 206 the delete button.
    HELE speed_up = reinterpret_cast<HELE>(XListView_GetTemplateObject(view, 0, 0, 203));
    ASSERT_NE(speed_up, nullptr);
    EXPECT_EQ(XBtn_GetText(speed_up), "一键加速");
    EXPECT_FALSE(XEle_IsShow(reinterpret_cast<HELE>(XListView_GetTemplateObject(view, 0, 0, 206))));
    // "一键加速" selects the game.
    XEle_SendEvent(speed_up, XE_BNCLICK, 0, 0);
    EXPECT_TRUE(GameCatalog::Instance().IsCurrent(all[0].first, all[0].second));
}

TEST_F(MainWindowTest, DeletingTheOnlyGameRunsTheGuideAndKeepsIt) {
    Start();
    SetUserGames({{1001, 2001}});
    bool guide_seen = false;
    // The delete click brings up the guide and does not return until it closes. The scheduled
    // action therefore notes that the guide is up and closes it.
    test::RunLater(50, [&] {
        guide_seen = main_.leader().GetWindow() != nullptr;
        main_.leader().Close(0);
    });
    HELE remove = reinterpret_cast<HELE>(
        XListView_GetTemplateObject(Element("@ID_LV_SelectGame"), 0, 0, 206));
    ASSERT_NE(remove, nullptr);
    XEle_SendEvent(remove, XE_BNCLICK, 0, 0);
    EXPECT_TRUE(guide_seen);
    // The only game is never deleted, and the view moves to the game list with the all-games tab
    // checked.
    EXPECT_EQ(UserGames(), (std::vector<std::pair<int, int>>{{1001, 2001}}));
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_GameList")));
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_AllGame")));

    // With two games the delete removes one and saves.
    SetUserGames({{1001, 2001}, {1001, 2002}});
    remove = reinterpret_cast<HELE>(
        XListView_GetTemplateObject(Element("@ID_LV_SelectGame"), 0, 1, 206));
    XEle_SendEvent(remove, XE_BNCLICK, 0, 0);
    EXPECT_EQ(UserGames(), (std::vector<std::pair<int, int>>{{1001, 2001}}));

    // Ignored while an acceleration is starting.
    SetUserGames({{1001, 2001}, {1001, 2002}});
    // While accel_starting is nonzero the delete button does nothing, so both games remain.
    GetAppState().accel_starting = 1;
    remove = reinterpret_cast<HELE>(
        XListView_GetTemplateObject(Element("@ID_LV_SelectGame"), 0, 1, 206));
    XEle_SendEvent(remove, XE_BNCLICK, 0, 0);
    EXPECT_EQ(UserGames().size(), 2u);
    GetAppState().accel_starting = 0;
}

TEST_F(MainWindowTest, PicturesFallBackAndAnArrivingOneUpdatesOnlyItsItems) {
    // 2000 games with 200-character names give a large list with long rows.
    Start(ManyGames(2000));
    Click("@ID_Rad_MainGameList");
    Click("@ID_Rad_AllGame");
    HELE view = Element("@ID_LV_AllGame");
    HXCGUI adapter = XListView_GetAdapter(view);
    ASSERT_EQ(XAdListView_Item_GetCount(adapter, 0), 2000);
    // The last row still carries the full name of at least 200 UTF-16 units.
    EXPECT_GE(platform::Utf8ToUtf16(XAdListView_Item_GetTextEx(adapter, 0, 1999, "name2")).size(),
              200u);

    // No picture file yet: every item shows the placeholder.
    HIMAGE placeholder = XAdListView_Item_GetImageEx(adapter, 0, 0, "name1");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(XAdListView_Item_GetImageEx(adapter, 0, 1500, "name1"), placeholder);

    // A file that is no picture keeps the placeholder.
    const fs::path logos = fs::path(folder_.path()) / "temp" / "logo";
    fs::create_directories(logos);
    // The file exists but holds text, not an image.
    std::ofstream(logos / "p7.png") << "not a picture";
    main_.UpdateGameEntry(50007, 1, platform::Utf8ToUtf16((logos / "p7.png").string()),
                          kPicturePath);
    EXPECT_EQ(XAdListView_Item_GetImageEx(adapter, 0, 7, "name1"), placeholder);

    // A real picture reaches that game's item and no view is refilled.
    const int builds = XListView_GetBuildCount(view);
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString((logos / "p1500.png").string())));
    // Game 51500 is row 1500, because ids are 50000+i.
    main_.UpdateGameEntry(50000 + 1500, 1, platform::Utf8ToUtf16((logos / "p1500.png").string()),
                          kPicturePath);
    HIMAGE arrived = XAdListView_Item_GetImageEx(adapter, 0, 1500, "name1");
    ASSERT_NE(arrived, placeholder);
    EXPECT_EQ(XImage_GetWidth(arrived), 16);
    // The neighbouring row 1499 keeps the placeholder.
    EXPECT_EQ(XAdListView_Item_GetImageEx(adapter, 0, 1499, "name1"), placeholder);
    EXPECT_EQ(XListView_GetBuildCount(view), builds) << "no item was built again";

    // Another kind of picture of the same game leaves this view alone.
    main_.UpdateGameEntry(50007, 1, platform::Utf8ToUtf16((logos / "p1500.png").string()),
                          kPictureLogo);
    EXPECT_EQ(XAdListView_Item_GetImageEx(adapter, 0, 7, "name1"), placeholder);
}

TEST_F(MainWindowTest, BannersWithBrokenAddressesStillGetTheirDots) {
    Start();
    ClientConfiguration configuration = Settings::Instance().client_configuration();
    // Each banner is malformed in a different way: a picture name with no slash, an empty link
    // with a path that climbs out, and a file: link. Each one still gets a dot.
    configuration.banners = {{"https://example.test/a", "no-slash.png"},
                             {"", "/pic/../../etc/passwd"},
                             {"file:///etc/passwd", "/pic/banner/b3.png"}};
    Settings::Instance().set_client_configuration(configuration);
    main_.ShowBanners();
    ASSERT_EQ(main_.banner_dots().size(), 3u);
    EXPECT_TRUE(XBtn_IsCheck(main_.banner_dots()[0]));
    EXPECT_EQ(XShapePic_GetImage(XC_GetObjectByIDName(window_, "@ID_Pic_Slideshow")), nullptr);

    // The timer walks the banners and wraps.
    for (int expected : {1, 2, 0}) {
        main_.Ziruzod_OnTimer(kTimerBanner, nullptr);
        EXPECT_EQ(GetAppState().current_banner_index, expected);
    }
    // A click on a banner opens only a web address.
    HELE content = Element("@ID_Ele_Slideshow_Content");
    XEle_SendEvent(content, XE_LBUTTONUP, 0, 0);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.test/a"});
    main_.Ziruzod_OnTimer(kTimerBanner, nullptr);
    main_.Ziruzod_OnTimer(kTimerBanner, nullptr);
    XEle_SendEvent(content, XE_LBUTTONUP, 0, 0);
    EXPECT_EQ(opened_.size(), 1u) << "file: is not opened";

    // One banner: the timer keeps showing banner 0; its picture appears
    // once the file exists.
    const fs::path banners = fs::path(folder_.path()) / "temp" / "banner";
    fs::create_directories(banners);
    QImage picture(40, 10, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString((banners / "b1.png").string())));
    configuration.banners = {{"", "/pic/banner/b1.png"}};
    Settings::Instance().set_client_configuration(configuration);
    main_.ShowBanners();
    ASSERT_EQ(main_.banner_dots().size(), 1u);
    // With a single banner, a tick keeps the index at 0.
    main_.Ziruzod_OnTimer(kTimerBanner, nullptr);
    EXPECT_EQ(GetAppState().current_banner_index, 0);
    HIMAGE shown = XShapePic_GetImage(XC_GetObjectByIDName(window_, "@ID_Pic_Slideshow"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(XImage_GetWidth(shown), 40);
}

TEST_F(MainWindowTest, AccountStateKinds) {
    Start();
    HXCGUI notice = XC_GetObjectByIDName(window_, "@ID_Text_NoticeInfo");
    // Kind 2 puts the given text into the notice.
    main_.ShowAccountState(2, "今晚维护");
    EXPECT_EQ(XShapeText_GetText(notice), "今晚维护");

    SessionValues::Instance().Update([](SessionSnapshot& s) {
        s.account_name = "player1";
        s.vip_time = 1893456000;  // 2030-01-01 00:00:00 UTC
        s.remaining_text = "3天";
        s.unpaid = false;
    });
    main_.ShowAccountState(1, "player1");
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_AccountAndTimeContent")));
    EXPECT_FALSE(XEle_IsShow(Element("@ID_Ele_LoginAndRegisterContent")));
    EXPECT_EQ(TextOf(window_, "@ID_Text_AccountName"), "player1");
    char date[16];
    const std::time_t end = 1893456000;
    // The expected date is formatted in local time with the same format, so the check holds in any
    // time zone. "YYYY-MM-DD" plus its terminator needs 11 of the 16 bytes.
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&end));
    EXPECT_EQ(TextOf(window_, "@ID_Text_YearMonthDay"), date);
    EXPECT_EQ(TextOf(window_, "@ID_Text_ExpireTime"), "3天");
    HIMAGE member = XShapePic_GetImage(XC_GetObjectByIDName(window_, "@ID_Pic_TryOrVipLogo"));
    EXPECT_NE(member, nullptr);

    // Only unpaid changes here, and the badge is expected to change with it.
    SessionValues::Instance().Update([](SessionSnapshot& s) { s.unpaid = true; });
    main_.ShowAccountState(1, "player1");
    HIMAGE trial = XShapePic_GetImage(XC_GetObjectByIDName(window_, "@ID_Pic_TryOrVipLogo"));
    EXPECT_NE(trial, member) << "the trial badge replaces the member badge";

    // Signed out: the account texts stay as they were.
    main_.ShowAccountState(1, "登录");
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_LoginAndRegisterContent")));
    EXPECT_FALSE(XEle_IsShow(Element("@ID_Ele_AccountAndTimeContent")));
    EXPECT_EQ(TextOf(window_, "@ID_Text_AccountName"), "player1");
}

TEST_F(MainWindowTest, WebPageCallsAndAddresses) {
    Start();
    // Key and value travel as pointers to the local strings, which live until the call returns.
    // Events are then processed so any popup gets a chance to appear.
    auto call = [&](const std::string& key, const std::string& value) {
        XWnd_SendMessage(window_, kMsgWebCallback, reinterpret_cast<WPARAM>(&key),
                         reinterpret_cast<LPARAM>(&value));
        xcgui_testing::ProcessEventsForTesting(20);
    };
    // "login" asks first; "确定" runs the sign-in window (closed here again).
    std::string asked;
    bool signing_in = false;
    {
        // The presser answers the message box with Return and records its text in asked. The
        // watcher closes the sign-in window with Escape as soon as it is up. Both are scoped so
        // they stop before the checks.
        PopupPresser presser(main_, Qt::Key_Return, &asked);
        test::WhenUp closer(main_.login_window(), [&](HWINDOW window) {
            signing_in = true;
            test::Press(window, Qt::Key_Escape);
        });
        call("login", "");
        ASSERT_TRUE(test::WaitFor([&] { return signing_in; }));
    }
    EXPECT_EQ(asked, "请先登录后在充值!");
    xcgui_testing::ProcessEventsForTesting(20);
    HWINDOW login = main_.login_window().GetWindow();
    // After Escape, the sign-in window is either gone or hidden.
    EXPECT_TRUE(login == nullptr || !XWnd_IsShow(login));

    // "pay" with anything but "success", and unknown keys, do nothing.
    asked.clear();
    {
        PopupPresser presser(main_, Qt::Key_Return, &asked);
        call("pay", "failed");
        call("back", "");
        xcgui_testing::ProcessEventsForTesting(100);
    }
    EXPECT_TRUE(asked.empty());

    // Only web addresses are loaded into the views.
    main_.OpenWebView(u"file:///etc/passwd", 1);
    main_.OpenWebView(u"javascript:alert(1)", 0);
    EXPECT_EQ(main_.web_view(0), nullptr);
    EXPECT_EQ(main_.web_view(1), nullptr);
    EXPECT_NE(folder_.Read("client.log").find("Web page address refused"), std::string::npos);

    // OpenPurchase: 0 shows the purchase panel, 1 opens the plan address.
    main_.OpenPurchase(0);
    EXPECT_TRUE(XEle_IsShow(Element("@ID_Ele_BuyMeal")));
    ClientConfiguration configuration = Settings::Instance().client_configuration();
    // The plan address is opened exactly as configured, with nothing appended after the empty
    // session parameter.
    configuration.package_url = "https://shop.example.test/plans?session=";
    Settings::Instance().set_client_configuration(configuration);
    main_.OpenPurchase(1);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://shop.example.test/plans?session="});
}

TEST_F(MainWindowTest, ClosingWithoutATrayHostAsksInsteadOfHiding) {
    Start();
    ASSERT_FALSE(main_.HasTray()) << "offscreen there is no notification area";
    std::string asked;
    {
        // Escape answers no to the exit question, so the window must stay shown.
        PopupPresser presser(main_, Qt::Key_Escape, &asked);
        XEle_SendEvent(Element("@ID_Btn_MainClose"), XE_BNCLICK, 0, 0);
        ASSERT_TRUE(test::WaitFor([&] { return !asked.empty(); }));
    }
    EXPECT_EQ(asked, "是否确定退出加速器？");
    EXPECT_TRUE(XWnd_IsShow(window_)) << "answered no: the window stays";

    // The tray menu: its four items, and "退出" asks too.
    HMENUX menu = main_.CreateTrayMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(XMenu_GetItemCount(menu), 4);
    EXPECT_EQ(XMenu_GetItemText(menu, 201), "显示主界面");
    EXPECT_EQ(XMenu_GetItemText(menu, 202), "系统设置");
    EXPECT_EQ(XMenu_GetItemText(menu, 204), "注销");
    EXPECT_EQ(XMenu_GetItemText(menu, 205), "退出");
    // The test destroys the menu it created.
    XMenu_DestroyMenu(menu);
    asked.clear();
    {
        PopupPresser presser(main_, Qt::Key_Escape, &asked);
        // Command 205 leads to the same exit question, and answering no keeps the window.
        main_.OnTrayMenuCommand(205);
        ASSERT_TRUE(test::WaitFor([&] { return !asked.empty(); }));
    }
    EXPECT_EQ(asked, "是否确定退出加速器？");
    EXPECT_NE(main_.GetWindow(), nullptr);
}

TEST_F(MainWindowTest, EveryPressableElementHasANameAndItsIdOnTheAccessibilityBus) {
    Start();
    // A notice is put in place first, since the notice text is one of the checked elements.
    main_.ShowAccountState(2, "公告");
    for (const char* id :
         {"@ID_Btn_MainLogin", "@ID_Btn_MainRegister", "@ID_Btn_MainMin", "@ID_Btn_MainClose",
          "@ID_Btn_MainSet", "@ID_Btn_MainDiscountCoupon", "@ID_Rad_MainMySpeed",
          "@ID_Rad_MainGameList", "@ID_Rad_MainBuyMeal", "@ID_Rad_MainFreeLimit", "@ID_Rad_HotGame",
          "@ID_Rad_AllGame", "@ID_Edit_SearchGame", "@ID_Btn_SearchGame", "@ID_BtnArrows_Left",
          "@ID_BtnArrows_Right", "@ID_Text_NoticeInfo"}) {
        SCOPED_TRACE(id);
        HXCGUI object = XC_GetObjectByIDName(window_, id);
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(XC_GetAccessibleName(object).empty());
        // For each element, the accessible description is its ID name.
        EXPECT_EQ(XC_GetAccessibleDescription(object), id);
    }
    EXPECT_EQ(XC_GetAccessibleName(XC_GetObjectByIDName(window_, "@ID_Btn_MainClose")), "关闭");
}

}  // namespace
}  // namespace orvane
