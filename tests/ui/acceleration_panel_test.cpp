// The acceleration panel offscreen, driven through an engine double: the
// progress and its step texts, results and failures with the mode fallback,
// the live figures, the node page and the panel's buttons.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "client_ui_support.h"
#include "core/settings.h"
#include "framework/single_instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "ui/acceleration_engine.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"

namespace orvane {
namespace {

using test::InstantClock;
using test::PopupPresser;
using test::ProgramFolder;
using test::ScriptedStartup;
using test::TextOf;

// Records what the panel asks of the engine and answers as told.
class FakeEngine : public CUi_Main::AccelerationEngine {
  public:
    // Each call appends the requested mode, so tests can check the whole order of modes the panel
    // asked for. It answers set_mode_answer, which lets a test script a refusal such as 3.
    int SetMode(int mode) override {
        modes.push_back(mode);
        return set_mode_answer;
    }
    // Counts every call and answers start_answer, so a test can make the engine report something
    // other than 0, as StartAnswersOtherThanStarted does with 3.
    int Start() override {
        ++starts;
        return start_answer;
    }
    // Logs the force flag of each call. Tests compare the whole vector, so {true} means exactly
    // one stop, and that stop was forced.
    int Stop(bool force) override {
        stops.push_back(force);
        return stop_answer;
    }
    // Ignores the game and area and answers has_node_list. In standby mode this decides whether a
    // one-click start opens the node page or starts at once.
    bool HasNodeList(int32_t, int32_t) override { return has_node_list; }
    void RequestNodeList() override { ++node_list_requests; }
    void ProbeNodeList() override { ++probes; }
    // SetSelectedIp and GetSelectedIp share selected_ip. A test can seed the address the panel
    // will select, and later read back the address the panel handed over.
    void SetSelectedIp(const std::string& ip) override { selected_ip = ip; }
    std::string GetSelectedIp() override { return selected_ip; }
    // The window pointer is ignored. Only the (game, area) pair is kept, so launches can be
    // compared with a plain vector of pairs.
    void LaunchGame(int32_t game_id, int32_t area_id, void*) override {
        launches.emplace_back(game_id, area_id);
    }
    void ChooseGameProgram(int32_t game_id, int32_t area_id, void*) override {
        picks.emplace_back(game_id, area_id);
    }
    // Remembers the folder it was asked about, so a test can check that the panel passes its
    // program folder before answering driver_usable.
    bool DriverModeUsable(const std::string& folder) override {
        usable_asked_for = folder;
        return driver_usable;
    }

    // Every answer defaults to 0 and driver_usable to true. A test that sets nothing therefore
    // gets an engine that accepts every call and allows driver mode.
    int set_mode_answer = 0;
    int start_answer = 0;
    int stop_answer = 0;
    bool has_node_list = false;
    std::vector<int> modes;
    int starts = 0;
    std::vector<bool> stops;
    int node_list_requests = 0;
    int probes = 0;
    std::string selected_ip;
    std::vector<std::pair<int, int>> launches;
    std::vector<std::pair<int, int>> picks;
    bool driver_usable = true;
    std::string usable_asked_for;
};

// Three nodes with ids 11 to 13 and loopback addresses, in this order. Tests find a row by its id
// in column name103 and the chosen node by its address.
constexpr const char* kNodes =
    R"([{"id": 11, "name": "香港一", "ip": "127.0.0.11"},
        {"id": 12, "name": "东京二", "ip": "127.0.0.12"},
        {"id": 13, "name": "首尔三", "ip": "127.0.0.13"}])";

// Builds the main window against FakeEngine and a scripted startup. Tests then drive timers and
// handlers by direct calls instead of waiting on real time.
class AccelerationPanelTest : public ::testing::Test {
  protected:
    // GetAppState is shared by every test and the tests write its fields directly, so it is reset
    // to a default AppState first. Shell opens report success without doing anything.
    void SetUp() override {
        GetAppState() = AppState{};
        GetAppState().client_version = "8.0.0";
        SetSingleInstanceFolderForTesting(folder_.path());
        platform::SetShellOpenerForTesting([](const std::string&) { return true; });
    }
    // Windows are closed and pending events processed while the hooks are still in place. Only
    // then are the opener and the single-instance folder reset to their empty values.
    void TearDown() override {
        xcgui_testing::CloseAllWindowsForTesting();
        xcgui_testing::ProcessEventsForTesting();
        platform::SetShellOpenerForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
    }

    // Must run before any Element lookup, because window_ stays null until Startup. The engine is
    // attached before Startup because Startup already asks DriverModeUsable. The mode and
    // autostart settings are written after Startup, so every test begins from mode 0 with
    // autostart off.
    void Start() {
        main_.SetProgramFolder(folder_.path());
        main_.SetAccelerationEngine(&engine_);
        main_.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
        window_ = main_.GetWindow();
        ASSERT_NE(window_, nullptr);
        Settings::Instance().set_accel_mode(0);
        Settings::Instance().set_autostart_game(false);
    }

    // Returns null when no element has that ID name. Click asserts on that null, but Shown and
    // Detail do not.
    HELE Element(const char* id) const {
        return reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, id));
    }
    bool Shown(const char* id) const { return XEle_IsShow(Element(id)); }
    // A radio is checked before the click event is sent, so the handler sees the state a real
    // click would leave.
    void Click(const char* id) {
        HELE button = Element(id);
        ASSERT_NE(button, nullptr) << id;
        if (XBtn_GetType(button) == XC_BUTTON_RADIO) XBtn_SetCheck(button, true);
        XEle_SendEvent(button, XE_BNCLICK, 0, 0);
    }
    // Calls the panel's timer handler directly, times times in a row, without a window timer. For
    // example, Timer(1, 91) advances the progress by 91 steps.
    void Timer(unsigned id, int times = 1) {
        for (int i = 0; i < times; ++i) main_.Ziruzod_OnTimer(id, nullptr);
    }
    // Reads group 0 of the detail list view. The tests below use item 0 for the delay, 1 for the
    // duration, 2 for the traffic and 4 for the overall figure, with the value in name1 and the
    // unit in name2.
    std::string Detail(int item, const char* column) const {
        HXCGUI adapter = XListView_GetAdapter(Element("@ID_LV_SpeedUp_Detail"));
        return XAdListView_Item_GetTextEx(adapter, 0, item, column);
    }
    // The node table's adapter. In the tests, column name0 holds the node name, name100 holds "1"
    // for the chosen row and "0" otherwise, and name103 holds the node id.
    HXCGUI Rows() const { return XList_GetAdapter(Element("@ID_List_Nodeline")); }
    std::string Row(int row, const char* column) const {
        return XAdTable_GetItemTextEx(Rows(), row, column);
    }
    // Collects the name column in display order, so a single assertion checks how the rows are
    // sorted.
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < XAdTable_GetCount(Rows()); ++row)
            names.push_back(Row(row, "name0"));
        return names;
    }
    // Template object of a row by item id. The tests use 200 for the row's check button, 203 and
    // 207 for text shapes, and 204 for the latency picture.
    HXCGUI RowObject(int row, int item_id) const {
        return XList_GetTemplateObject(Element("@ID_List_Nodeline"), row, -1, item_id);
    }
    // A start under way with the progress at its wait position.
    void StartAndReachTheWait(int mode) {
        main_.StartAcceleration(mode);
        // StartAcceleration resets the progress, and 91 ticks of timer 1 then raise it from 0 to
        // 91. That is where the progress stops and the connection wait begins.
        Timer(1, 91);
        ASSERT_EQ(GetAppState().progress_value, 91);
    }

    // Members are built in declaration order. ui_ is built first, and services_ and clock_ exist
    // before main_, which takes their addresses and is destroyed before them.
    test::UiTest ui_;
    ProgramFolder folder_;
    ScriptedStartup services_;
    InstantClock clock_;
    CUi_Main main_{&services_, &clock_};
    FakeEngine engine_;
    HWINDOW window_ = nullptr;
};

// Each timer 3 tick shows the current elapsed_seconds and then adds one. Below a day, the clock
// shows minutes:seconds within the hour and the hours column shows whole hours, so 3600 gives
// "00:00" and "1h". From 86400 up, both show zero.
TEST_F(AccelerationPanelTest, DurationAndTrafficTexts) {
    Start();
    struct Duration {
        int seconds;
        const char* clock;
        const char* hours;
    };
    const Duration durations[] = {
        {0, "00:00", "0h"},     {59, "00:59", "0h"},    {60, "01:00", "0h"},
        {3599, "59:59", "0h"},  {3600, "00:00", "1h"},  {86399, "59:59", "23h"},
        {86400, "00:00", "0h"}, {90061, "00:00", "0h"},
    };
    for (const Duration& d : durations) {
        SCOPED_TRACE(d.seconds);
        GetAppState().elapsed_seconds = d.seconds;
        // The text shows d.seconds while the state afterwards holds d.seconds + 1, so the display
        // is written before the count goes up.
        Timer(3);
        EXPECT_EQ(Detail(1, "name1"), d.clock);
        EXPECT_EQ(Detail(1, "name2"), d.hours);
        EXPECT_EQ(GetAppState().elapsed_seconds, d.seconds + 1);
    }

    struct Traffic {
        const char* sent;
        const char* received;
        const char* value;
        const char* unit;
    };
    // The sum of sent and received is shown in kb as total / 8192 below 819200, and in M as total
    // / 8388608 from there up. For example, 819199 / 8192 rounds to 100.00, 819200 / 8388608
    // rounds to 0.10, and 16777216 gives 2.00. A received text that is not a number counts as 0,
    // so 8192 alone gives 1.00 kb.
    const Traffic traffic[] = {
        {"0", "0", "0.00", "kb"},
        {"819199", "0", "100.00", "kb"},
        {"409600", "409600", "0.10", "M"},  // exactly 819200
        {"8388608", "8388608", "2.00", "M"},
        {"8192", "garbage", "1.00", "kb"},
    };
    for (const Traffic& t : traffic) {
        SCOPED_TRACE(std::string(t.sent) + "+" + t.received);
        main_.ShowTraffic(t.sent, t.received);
        EXPECT_EQ(Detail(2, "name1"), t.value);
        EXPECT_EQ(Detail(2, "name2"), t.unit);
    }

    // The delay appears as-is with the unit "ms". Item 4 shows its label and the fixed figure 100
    // without any update call.
    main_.ShowCurrentDelay(57);
    EXPECT_EQ(Detail(0, "name1"), "57");
    EXPECT_EQ(Detail(0, "name2"), "ms");
    EXPECT_EQ(Detail(4, "name4"), "综合提升");
    EXPECT_EQ(Detail(4, "name1"), "100");

    // Sign-out while accelerating: everything back to nothing, stopped.
    GetAppState().accel_state = 1;
    // With accel_state 1, clearing the display sends one non-forced stop to the engine. It also
    // resets the state and the elapsed count, and zeroes every figure.
    main_.StopAccelerationDisplay();
    EXPECT_EQ(engine_.stops, std::vector<bool>{false});
    EXPECT_EQ(GetAppState().accel_state, 0);
    for (int item : {0, 2, 3, 4}) EXPECT_EQ(Detail(item, "name1"), "0") << item;
    EXPECT_EQ(Detail(1, "name1"), "00:00");
    EXPECT_EQ(GetAppState().elapsed_seconds, 0);
}

// Mode 5 goes to the engine unchanged, is saved, and gets a wait limit of 20 ticks, against 50 for
// mode 4 in the tests below. The panel switches to the first step of the second page.
TEST_F(AccelerationPanelTest, StepTextsFollowTheProgressAndTheWaitStartsAt91) {
    Start();
    main_.StartAcceleration(5);
    EXPECT_EQ(engine_.modes, std::vector<int>{5});
    EXPECT_EQ(engine_.starts, 1);
    EXPECT_EQ(Settings::Instance().accel_mode(), 5);
    EXPECT_EQ(GetAppState().wait_limit, 20);
    EXPECT_EQ(GetAppState().accel_starting, 1);
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupSecond"));
    EXPECT_TRUE(Shown("@ID_Ele_SpeedupSecond_First"));
    EXPECT_FALSE(Shown("@ID_Ele_SpeedupSecond_Second"));
    EXPECT_FALSE(Shown("@ID_Ele_MySpeedupFirst"));

    // The step text changes only at these positions and holds between them. Positions 1 to 9 keep
    // the generic text set by the start.
    const std::map<int, std::string> steps = {
        {10, "用户信息验证(驱动模式)..."}, {30, "加载用户配置(驱动模式)..."},
        {50, "服务器初始化(驱动模式)..."}, {70, "尝试握手(驱动模式)..."},
        {90, "连接中(驱动模式)..."},
    };
    std::string expected = "正在加速...";
    // wait_ticks is seeded with 7 so the loop can show that no tick before 91 touches the wait
    // counter.
    GetAppState().wait_ticks = 7;
    for (int position = 1; position <= 90; ++position) {
        Timer(1);
        ASSERT_EQ(XProgBar_GetPos(Element("@ID_Progress_SpeedUp")), position);
        if (auto it = steps.find(position); it != steps.end()) expected = it->second;
        ASSERT_EQ(TextOf(window_, "@ID_Text_SpeedupStep"), expected) << position;
    }
    EXPECT_EQ(GetAppState().wait_ticks, 7) << "no wait before 91";
    // Tick 91 sets the progress to 91 and resets wait_ticks to 0, which starts the wait. Later
    // ticks of timer 1 leave the value at 91.
    Timer(1);
    EXPECT_EQ(GetAppState().progress_value, 91);
    EXPECT_EQ(GetAppState().wait_ticks, 0);
    // The value stops at 91.
    Timer(1, 5);
    EXPECT_EQ(GetAppState().progress_value, 91);
    // Timer 2 really runs: its ticks count up on their own.
    EXPECT_TRUE(test::WaitFor([] { return GetAppState().wait_ticks >= 1; }, 10000));
}

// With the engine answering 3 to Start, a popup appears and is dismissed with Escape. The panel
// stays on the first page and the starting flag stays 0.
TEST_F(AccelerationPanelTest, StartAnswersOtherThanStarted) {
    Start();
    // Already running: the user is told, nothing changes page.
    engine_.start_answer = 3;
    // PopupPresser answers the popup opened inside its scope with the given key and records the
    // popup's text in asked.
    std::string asked;
    {
        PopupPresser presser(main_, Qt::Key_Escape, &asked);
        main_.StartAcceleration(6);
    }
    EXPECT_EQ(asked, "当前正在加速或正在启动加速 ！");
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupFirst"));
    EXPECT_EQ(GetAppState().accel_starting, 0);
    // "自动" is mode 1 and is saved as 1.
    EXPECT_EQ(engine_.modes.back(), 1);
    EXPECT_EQ(Settings::Instance().accel_mode(), 1);
    EXPECT_EQ(GetAppState().mode_name, u"模式一");

    // A mode switch refused while running changes neither name nor setting.
    engine_.set_mode_answer = 3;
    main_.ApplyMode(4);
    // The engine refuses mode 4 with 3, yet the wait limit still becomes mode 4's 50. Only the
    // saved setting and the mode name stay unchanged.
    EXPECT_EQ(GetAppState().wait_limit, 50);
    EXPECT_EQ(Settings::Instance().accel_mode(), 1);
    EXPECT_EQ(GetAppState().mode_name, u"模式一");
    // Values outside 1..6 do nothing.
    const std::size_t asked_modes = engine_.modes.size();
    // Neither 7 nor 0 reaches SetMode; the count of requested modes stays the same.
    main_.ApplyMode(7);
    main_.ApplyMode(0);
    EXPECT_EQ(engine_.modes.size(), asked_modes);
}

// A failure reported at tick 40, before the wait, returns the panel to the first page at once. It
// clears the progress, starting and accelerating flags, and leaves wait_ticks at the 5 set just
// before.
TEST_F(AccelerationPanelTest, AResultBeforeTheWaitIsShownAtOnce) {
    Start();
    main_.StartAcceleration(5);
    Timer(1, 40);
    GetAppState().wait_ticks = 5;
    main_.ShowAccelerationResult(0);
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupFirst"));
    EXPECT_FALSE(Shown("@ID_Ele_MySpeedupSecond"));
    EXPECT_EQ(GetAppState().progress_value, 0);
    EXPECT_EQ(GetAppState().accel_starting, 0);
    EXPECT_EQ(GetAppState().accel_state, 0);
    // Timer 1 is stopped, so the progress never reaches the wait.
    xcgui_testing::ProcessEventsForTesting(300);
    // Processing 300 ms of real events would let any running timer fire. The unchanged progress
    // and wait count show that timers 1 and 2 no longer run, and that no stop was requested.
    EXPECT_EQ(GetAppState().progress_value, 0);
    EXPECT_EQ(GetAppState().wait_ticks, 5);
    EXPECT_TRUE(engine_.stops.empty());
}

// For each popup answer, a successful result resets the elapsed time, fills the progress to 100
// and records the accelerated game. The next timer 2 tick then asks whether to start the game.
TEST_F(AccelerationPanelTest, SuccessShowsTheFiguresAndAsksToStartTheGame) {
    struct Answer {
        const char* name;
        Qt::Key key;
        bool launched;
    };
    const Answer answers[] = {{"确定", Qt::Key_Return, true}, {"取消", Qt::Key_Escape, false}};
    Start();
    GameCatalog::Instance().SetCurrent(1001, 2001);
    GetAppState().current_game_id = 1001;
    GetAppState().current_area_id = 2001;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        engine_.launches.clear();
        StartAndReachTheWait(5);
        main_.ShowAccelerationResult(1);
        EXPECT_EQ(GetAppState().elapsed_seconds, 0);
        EXPECT_EQ(XProgBar_GetPos(Element("@ID_Progress_SpeedUp")), 100);
        EXPECT_EQ(GetAppState().accelerated_game_id, 1001);
        EXPECT_TRUE(Shown("@ID_Ele_MySpeedupSecond"));
        // Driver mode picks its own node.
        EXPECT_FALSE(XEle_IsEnabled(Element("@ID_Btn_NodeChange")));
        std::string asked;
        {
            PopupPresser presser(main_, answer.key, &asked);
            // The popup is raised by the timer 2 tick, not by ShowAccelerationResult, so the
            // presser must be active around this tick.
            Timer(2);
        }
        EXPECT_EQ(asked, "加速成功！是否启动游戏？");
        EXPECT_TRUE(Shown("@ID_Ele_SpeedupSecond_Second"));
        EXPECT_FALSE(Shown("@ID_Ele_SpeedupSecond_First"));
        EXPECT_EQ(GetAppState().accel_starting, 0);
        EXPECT_EQ(engine_.launches.empty(), !answer.launched);
        if (answer.launched) {
            // Return launches the current game and area, the pair set on the catalog and AppState
            // above. Escape launches nothing.
            EXPECT_EQ(engine_.launches, (std::vector<std::pair<int, int>>{{1001, 2001}}));
        }
        // Reporting a failure between rounds returns the panel to its first page, so the next
        // StartAndReachTheWait begins from a progress of 0.
        main_.ShowAccelerationResult(0);
    }

    // "autostartgame" starts the game without asking.
    Settings::Instance().set_autostart_game(true);
    engine_.launches.clear();
    StartAndReachTheWait(6);
    main_.ShowAccelerationResult(1);
    // After a success in mode 6 the node change button is enabled, unlike in mode 5 above. The
    // timer 2 tick then launches once without a popup because autostart is on.
    EXPECT_TRUE(XEle_IsEnabled(Element("@ID_Btn_NodeChange")));
    Timer(2);
    EXPECT_EQ(engine_.launches.size(), 1u);
}

TEST_F(AccelerationPanelTest, FailuresWalkTheModeFallbackList) {
    Start();
    // Saved driver mode: the list becomes [6, 1, 2, 4] and 6 is applied.
    StartAndReachTheWait(5);
    // The failure at the wait position only switches the page. The fallback mode is applied on the
    // following timer 2 tick.
    main_.ShowAccelerationResult(0);
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupFirst"));
    // Clearing the recorded modes leaves only the SetMode call made by the fallback tick.
    engine_.modes.clear();
    Timer(2);
    EXPECT_EQ(engine_.modes, std::vector<int>{1});
    EXPECT_EQ(Settings::Instance().accel_mode(), 1);
    EXPECT_EQ(GetAppState().mode_fallback_list, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(GetAppState().fallback_active, 1);
    EXPECT_EQ(GetAppState().retrying, 1);
    EXPECT_EQ(GetAppState().accel_starting, 0);

    // Each further failure takes the next one; the last clears retrying.
    for (int expected : {1, 2, 4}) {
        // The next start reads the saved mode, so each round restarts in the mode the previous
        // fallback applied and saved. The three rounds apply 1, 2 and 4, which empties the list.
        SCOPED_TRACE(expected);
        StartAndReachTheWait(Settings::Instance().accel_mode());
        main_.ShowAccelerationResult(0);
        engine_.modes.clear();
        Timer(2);
        EXPECT_EQ(engine_.modes, std::vector<int>{expected});
    }
    EXPECT_TRUE(GetAppState().mode_fallback_list.empty());
    EXPECT_EQ(GetAppState().retrying, 0);
    // An empty list: nothing more is applied.
    StartAndReachTheWait(4);
    // A failure with the list already empty applies no mode on the next tick.
    main_.ShowAccelerationResult(0);
    engine_.modes.clear();
    Timer(2);
    EXPECT_TRUE(engine_.modes.empty());
}

// A first failure in mode 1 builds no fallback list and applies nothing. It only sets
// fallback_active and leaves retrying at 0.
TEST_F(AccelerationPanelTest, AFirstFailureInAnotherModeOnlySetsTheFlag) {
    Start();
    StartAndReachTheWait(1);
    ASSERT_EQ(Settings::Instance().accel_mode(), 1);
    main_.ShowAccelerationResult(0);
    engine_.modes.clear();
    Timer(2);
    EXPECT_TRUE(engine_.modes.empty());
    EXPECT_EQ(GetAppState().fallback_active, 1);
    EXPECT_TRUE(GetAppState().mode_fallback_list.empty());
    EXPECT_EQ(GetAppState().retrying, 0);
}

// Mode 4 has a wait limit of 50 ticks. After 49 ticks of timer 2 there is no stop and the counter
// reads 49, so the 50th tick is the one that gives up.
TEST_F(AccelerationPanelTest, NoAnswerWithinTheWaitLimitForcesAStop) {
    Start();
    StartAndReachTheWait(4);
    ASSERT_EQ(GetAppState().wait_limit, 50);
    Timer(2, 49);
    EXPECT_TRUE(engine_.stops.empty());
    EXPECT_EQ(GetAppState().wait_ticks, 49);
    // The timeout line is printed to stdout, so stdout is captured around the 50th tick alone.
    testing::internal::CaptureStdout();
    Timer(2);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("加速连接超时...\n"), std::string::npos) << console;
    // The timeout sends one forced stop, resets the wait counter and marks the fallback as active.
    EXPECT_EQ(engine_.stops, std::vector<bool>{true});
    EXPECT_EQ(GetAppState().wait_ticks, 0);
    EXPECT_EQ(GetAppState().fallback_active, 1);
}

// The node change button opens the third page and asks the engine for a node list once. The table
// is filled later by FillNodeTable.
TEST_F(AccelerationPanelTest, NodeTableSelectsTheChosenNodeAndSortsByDelay) {
    Start();
    Click("@ID_Btn_NodeChange");
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupThird"));
    EXPECT_EQ(engine_.node_list_requests, 1);

    // The chosen address is selected.
    engine_.selected_ip = "127.0.0.12";
    // The rows keep the JSON order until delays arrive. The row whose address equals the engine's
    // selected address, id 12 here, gets the mark, the selection and a checked button, and becomes
    // the chosen node. One probe of the list is requested.
    main_.FillNodeTable(kNodes);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"香港一", "东京二", "首尔三"}));
    EXPECT_EQ(Row(1, "name100"), "1");
    EXPECT_EQ(Row(0, "name100"), "0");
    EXPECT_EQ(Row(1, "name103"), "12");
    EXPECT_EQ(Row(1, "name4"), "20");
    EXPECT_EQ(Row(1, "name5"), "0%");
    EXPECT_EQ(XList_GetSelectItem(Element("@ID_List_Nodeline")), 1);
    EXPECT_EQ(GetAppState().chosen_node_address, u"127.0.0.12");
    EXPECT_EQ(GetAppState().chosen_node_name, u"东京二");
    EXPECT_EQ(engine_.probes, 1);
    EXPECT_TRUE(XBtn_IsCheck(reinterpret_cast<HELE>(RowObject(1, 200))));
    EXPECT_EQ(XShapeText_GetText(RowObject(1, 207)), "空闲");
    EXPECT_EQ(XShapeText_GetText(RowObject(1, 203)), "普通");

    // Delays re-sort the rows; the chosen node keeps its mark.
    main_.UpdateNodeDelay(90, 11);
    // Nodes 11 and 13 get delays of 90 and 5, and the rows re-sort to 13, 12, 11. The chosen node
    // 12 stays marked and selected in its new position, and previous_node_item follows it.
    main_.UpdateNodeDelay(5, 13);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"首尔三", "东京二", "香港一"}));
    EXPECT_EQ(Row(1, "name100"), "1");
    EXPECT_EQ(GetAppState().previous_node_item, 1);
    EXPECT_EQ(XList_GetSelectItem(Element("@ID_List_Nodeline")), 1);
    // An unknown node only re-sorts.
    main_.UpdateNodeDelay(1, 99);
    // Id 99 matches no row, so the order is unchanged and no row gains a mark.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"首尔三", "东京二", "香港一"}));

    // A user's choice moves the mark.
    XList_SetSelectItem(Element("@ID_List_Nodeline"), 2);
    // The handler is called with the old item 1 and the new item 2. The mark and the chosen name
    // move to row 2, which is node 11 after the re-sort.
    main_.Ziruzod_OnListSelectChange(Element("@ID_List_Nodeline"), 1, 2, nullptr);
    EXPECT_EQ(Row(1, "name100"), "0");
    EXPECT_EQ(Row(2, "name100"), "1");
    EXPECT_EQ(GetAppState().chosen_node_name, u"香港一");
    // So does pressing a row's check mark.
    XEle_SendEvent(reinterpret_cast<HELE>(RowObject(0, 200)), XE_BNCLICK, 0, 0);
    // Clicking a row's check button selects that row and moves the mark. Only that row's button
    // stays checked.
    EXPECT_EQ(XList_GetSelectItem(Element("@ID_List_Nodeline")), 0);
    EXPECT_EQ(Row(2, "name100"), "0");
    EXPECT_EQ(Row(0, "name100"), "1");
    EXPECT_TRUE(XBtn_IsCheck(reinterpret_cast<HELE>(RowObject(0, 200))));
    EXPECT_FALSE(XBtn_IsCheck(reinterpret_cast<HELE>(RowObject(2, 200))));
    EXPECT_EQ(GetAppState().chosen_node_name, u"首尔三");

    // No chosen address: the first row.
    engine_.selected_ip.clear();
    // With no selected address, the first row in JSON order, node 11, becomes the chosen node.
    main_.FillNodeTable(kNodes);
    EXPECT_EQ(Row(0, "name100"), "1");
    EXPECT_EQ(GetAppState().chosen_node_address, u"127.0.0.11");

    // Broken or empty answers leave an empty list.
    for (const char* bad : {"", "[]", "{\"id\": 1}", "[{\"id\": \"x\", \"name\": 1}", "not json",
                            R"([{"id": 1, "name": "无地址"}])"}) {
        // A good fill comes first each time, so the empty count proves that a bad answer clears a
        // filled table. The bad answers include a node without an address. previous_node_item
        // returns to -1.
        SCOPED_TRACE(bad);
        main_.FillNodeTable(kNodes);
        main_.FillNodeTable(bad);
        EXPECT_EQ(XAdTable_GetCount(Rows()), 0);
        EXPECT_EQ(GetAppState().previous_node_item, -1);
    }

    // Back: not accelerating, so the choice is handed over and my games show.
    main_.FillNodeTable(kNodes);
    Click("@ID_Btn_BackToSpeedUp");
    EXPECT_EQ(engine_.selected_ip, "127.0.0.11");
    EXPECT_EQ(TextOf(window_, "@ID_Text_NodeInfo"), "香港一");
    EXPECT_EQ(TextOf(window_, "@ID_Text_NodeLaterInfo"), "香港一");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_NodeChange")), "更换>");
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupFirst"));
}

TEST_F(AccelerationPanelTest, LatencyPictures) {
    Start();
    main_.FillNodeTable(kNodes);
    // The green picture is taken from column name3 of row 0 before any delay arrives, and serves
    // as the reference.
    HIMAGE green = XAdTable_GetItemImageEx(Rows(), 0, "name3");
    ASSERT_NE(green, nullptr);
    // The picture the row shows for a delay, by the row of node 11.
    auto picture_for = [&](int delay) {
        // The row of node 11 is looked up by id after each update because re-sorting can move it.
        main_.UpdateNodeDelay(delay, 11);
        for (int row = 0; row < XAdTable_GetCount(Rows()); ++row) {
            if (Row(row, "name103") == "11") return XShapePic_GetImage(RowObject(row, 204));
        }
        return static_cast<HIMAGE>(nullptr);
    };
    const HIMAGE at80 = picture_for(80);
    const HIMAGE at81 = picture_for(81);
    const HIMAGE at160 = picture_for(160);
    const HIMAGE at161 = picture_for(161);
    const HIMAGE at0 = picture_for(0);
    const HIMAGE at1 = picture_for(1);
    // Traced values: delays 1 to 80 show green, 81 to 160 show a second picture, and 161 and up
    // show a third. A delay of 0 shows the same picture as 161.
    EXPECT_EQ(at80, green);
    EXPECT_EQ(at1, green);
    EXPECT_EQ(at81, at160);
    EXPECT_EQ(at161, at0);
    EXPECT_NE(at81, green);
    EXPECT_NE(at161, green);
    EXPECT_NE(at161, at81);
    EXPECT_NE(at161, nullptr);
    EXPECT_NE(at81, nullptr);
}

// With accel_state 1, confirming a node asks first. Escape stops nothing and starts nothing.
TEST_F(AccelerationPanelTest, ConfirmingANodeWhileAcceleratingStopsFirst) {
    Start();
    main_.FillNodeTable(kNodes);
    GetAppState().accel_state = 1;
    std::string asked;
    {
        PopupPresser presser(main_, Qt::Key_Escape, &asked);
        Click("@ID_Btn_BeSureList");
    }
    EXPECT_EQ(asked, "当前正在加速，切换节点可能会导致游戏退出，是否确认切换？");
    EXPECT_TRUE(engine_.stops.empty());
    EXPECT_EQ(engine_.starts, 0);

    asked.clear();
    {
        PopupPresser presser(main_, Qt::Key_Return, &asked);
        Click("@ID_Btn_BeSureList");
    }
    // Return sends one non-forced stop. The restart is left to timer 6 rather than done at once.
    EXPECT_EQ(engine_.stops, std::vector<bool>{false});
    // Still accelerating: timer 6 waits.
    Timer(6, 3);
    // While accel_state is still 1, three ticks of timer 6 start nothing.
    EXPECT_EQ(engine_.starts, 0);
    // The stop arrives: the next tick restarts with the chosen node.
    main_.ShowAccelerationResult(0);
    // The failure result clears accel_state. The next timer 6 tick prints the flag, starts once
    // with the chosen first row's address and mode 1, and shows the first step of the start.
    engine_.modes.clear();
    testing::internal::CaptureStdout();
    Timer(6);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("加速标志:0\n"), std::string::npos) << console;
    EXPECT_EQ(engine_.starts, 1);
    EXPECT_EQ(engine_.selected_ip, "127.0.0.11");
    EXPECT_EQ(engine_.modes.back(), 1);
    EXPECT_TRUE(Shown("@ID_Ele_SpeedupSecond_First"));

    // Not accelerating: confirm starts at once.
    main_.ShowAccelerationResult(0);
    // With the state cleared again, confirming starts at once without a popup, so the start count
    // reaches 2.
    Click("@ID_Btn_BeSureList");
    EXPECT_EQ(engine_.starts, 2);
}

// Where the driver program cannot run, the window starts in standby and the
// driver radio cannot be chosen.
TEST_F(AccelerationPanelTest, StartsInStandbyWhereTheDriverModeCannotRun) {
    // The engine reports driver mode unusable before Start, because Startup asks with the program
    // folder.
    engine_.driver_usable = false;
    Start();
    EXPECT_EQ(engine_.usable_asked_for, folder_.path());
    EXPECT_FALSE(XEle_IsEnabled(Element("@ID_Rad_Driver_Sel")));
    EXPECT_FALSE(XBtn_IsCheck(Element("@ID_Rad_Driver_Sel")));
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_Standby_Sel")));
    // Orange marks the chosen radio and grey marks the disabled one.
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Standby_Sel")), RGB(0xFF, 0x9C, 0x0E));
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Driver_Sel")), RGB(0x6E, 0x6E, 0x6E));
    EXPECT_EQ(TextOf(window_, "@ID_Text_LaterSpeedModeInfo"), "备用模式");

    // A click that still reaches it changes nothing; "一键加速" goes the
    // standby way and never asks for mode 5.
    Click("@ID_Rad_Driver_Sel");
    // The click reached the disabled radio, but standby stays checked and the mode button still
    // reads the standby text.
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_Standby_Sel")));
    EXPECT_FALSE(XBtn_IsCheck(Element("@ID_Rad_Driver_Sel")));
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_SpeedMode")), "备用模式");
    engine_.has_node_list = true;
    // With a node list present, the one-click start begins once and never requests mode 5.
    main_.StartFromMyGames(1001, 2001, "测试游戏");
    EXPECT_EQ(engine_.starts, 1);
    EXPECT_EQ(std::count(engine_.modes.begin(), engine_.modes.end(), 5), 0);
    // The picture is saved only when the screenshot folder variable is set. The layout is adjusted
    // and events processed first, so the grab shows the current state.
    if (const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR")) {
        XWnd_AdjustLayout(window_);
        xcgui_testing::ProcessEventsForTesting(50);
        QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window_));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->grab().save(QString(folder) + "/standby_only.png"));
    }
}

TEST_F(AccelerationPanelTest, ModeRadiosAndOneClickStart) {
    Start();
    // The window starts with the driver radio clicked.
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_Driver_Sel")));
    // In driver mode the chosen radio is orange and the other one white.
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Driver_Sel")), RGB(0xFF, 0x9C, 0x0E));
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Standby_Sel")), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(TextOf(window_, "@ID_Text_LaterSpeedModeInfo"), "驱动模式");

    // Driver: "一键加速" starts mode 5 and never opens the node page.
    engine_.has_node_list = false;
    // The game title is split at the parenthesis into the name and the area button text, while the
    // full title goes to the selection text. Driver mode starts mode 5 without a node list and
    // without opening the node page.
    main_.StartFromMyGames(1001, 2001, "测试游戏(国服)");
    EXPECT_EQ(TextOf(window_, "@ID_Text_LaterGameName"), "测试游戏");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_LaterGameArea")), "国服");
    EXPECT_EQ(TextOf(window_, "@ID_Text_SelectGameName"), "测试游戏(国服)");
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_NodeChange")), "自动>");
    EXPECT_EQ(engine_.modes, std::vector<int>{5});
    EXPECT_EQ(engine_.node_list_requests, 0);
    EXPECT_FALSE(Shown("@ID_Ele_MySpeedupThird"));
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupSecond"));
    main_.ShowAccelerationResult(0);

    // Standby: colours swap; without a node list the node page opens.
    Click("@ID_Rad_Standby_Sel");
    // Choosing standby swaps the colours and resets the node text. Without a node list, a
    // one-click start opens the node page and requests a list instead of applying a mode.
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Standby_Sel")), RGB(0xFF, 0x9C, 0x0E));
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Driver_Sel")), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(XBtn_GetText(Element("@ID_Btn_SpeedMode")), "备用模式");
    EXPECT_EQ(TextOf(window_, "@ID_Text_NodeInfo"), "自动");
    engine_.modes.clear();
    main_.StartFromMyGames(1001, 2001, "测试游戏");
    EXPECT_EQ(engine_.node_list_requests, 1);
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupThird"));
    EXPECT_TRUE(engine_.modes.empty());
    // With a node list it starts "自动".
    engine_.has_node_list = true;
    // Once a node list exists, the same start applies mode 1 and shows the second page.
    main_.StartFromMyGames(1001, 2001, "测试游戏");
    EXPECT_EQ(engine_.modes, std::vector<int>{1});
    EXPECT_TRUE(Shown("@ID_Ele_MySpeedupSecond"));
}

// Both game buttons pass the catalog's current game and area to the engine.
TEST_F(AccelerationPanelTest, GameAndStopButtons) {
    Start();
    GameCatalog::Instance().SetCurrent(1001, 2001);
    Click("@ID_Btn_StartGame");
    EXPECT_EQ(engine_.launches, (std::vector<std::pair<int, int>>{{1001, 2001}}));
    Click("@ID_Btn_OpenFile");
    EXPECT_EQ(engine_.picks, (std::vector<std::pair<int, int>>{{1001, 2001}}));

    struct Stop {
        int answer;
        const char* line;
    };
    // For each stop answer, the expected line, or none for 0, is checked. The find comparison
    // makes sure the first "Not accel" text in the output is that line, and that answer 0 prints
    // none.
    const Stop stops[] = {
        {0, nullptr}, {1, "Not accelerated or disconnected.\n"}, {2, "Not accelerating.\n"}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.answer);
        engine_.stop_answer = stop.answer;
        testing::internal::CaptureStdout();
        Click("@ID_Btn_StopGame");
        const std::string console = testing::internal::GetCapturedStdout();
        // Every press of the stop button sends a non-forced stop.
        EXPECT_EQ(engine_.stops.back(), false);
        if (stop.line) {
            EXPECT_NE(console.find(stop.line), std::string::npos) << console;
        }
        EXPECT_EQ(console.find("Not accel"),
                  stop.line ? console.find(stop.line) : std::string::npos);
    }
}

// Without a monitor program in the folder, the button only prints its name and an error line that
// contains the folder path and code 2. It opens no window and leaves the engine untouched.
TEST_F(AccelerationPanelTest, TheMonitorButtonWithoutAMonitorOnlyWritesALine) {
    Start();
    const int windows = xcgui_testing::OpenWindowCountForTesting();
    testing::internal::CaptureStdout();
    Click("@ID_Btn_NetMonitorDetail");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "网络监控\n" + folder_.path() + "/monitor error \n code: 2\n");
    EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), windows);
    EXPECT_TRUE(engine_.stops.empty());
    EXPECT_EQ(engine_.starts, 0);
}

TEST_F(AccelerationPanelTest, EveryPressableElementOfThePanelIsOnTheAccessibilityBus) {
    Start();
    main_.FillNodeTable(kNodes);
    // Each listed element must exist, have a non-empty accessible name and use its own ID name as
    // its accessible description.
    for (const char* id :
         {"@ID_Btn_LaterGameArea", "@ID_Btn_SpeedMode",       "@ID_Rad_Driver_Sel",
          "@ID_Rad_Standby_Sel",   "@ID_Btn_NodeChange",      "@ID_Btn_NetMonitorDetail",
          "@ID_Btn_StartGame",     "@ID_Btn_OpenFile",        "@ID_Btn_StopGame",
          "@ID_Btn_RefreshList",   "@ID_Btn_BeSureList",      "@ID_Btn_BackToSpeedUp",
          "@ID_Btn_SelNode",       "@ID_ComboBox_ServerArea", "@ID_ComboBox_SpeedMode",
          "@ID_Text_SpeedupStep",  "@ID_Text_NodeInfo",       "@ID_Text_LaterGameName",
          "@ID_List_Nodeline",     "@ID_LV_SpeedUp_Detail",   "@ID_Ele_ModeToolTip"}) {
        SCOPED_TRACE(id);
        HXCGUI object = XC_GetObjectByIDName(window_, id);
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(XC_GetAccessibleName(object).empty());
        EXPECT_EQ(XC_GetAccessibleDescription(object), id);
    }
    // A row's check button, created from the template, also needs a name, so the table is filled
    // first.
    EXPECT_FALSE(XC_GetAccessibleName(RowObject(0, 200)).empty());
}

// Pictures of the panel for people to look at ($ORVANE_SCREENSHOT_DIR).
TEST_F(AccelerationPanelTest, Screenshots) {
    // The test only makes pictures, so it is skipped unless the folder variable is set.
    const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
    if (folder == nullptr) GTEST_SKIP() << "ORVANE_SCREENSHOT_DIR is not set";
    Start();
    auto save = [&](const std::string& name) {
        XWnd_AdjustLayout(window_);
        xcgui_testing::ProcessEventsForTesting(50);
        QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window_));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(std::string(folder) + "/" + name)));
    };
    main_.StartFromMyGames(1001, 2001, "英雄竞技(亚服)");
    // After 62 ticks the window's timer 1 is killed, so processing events for the picture keeps
    // the progress at 62.
    Timer(1, 62);
    XWnd_KillTimer(window_, 1);
    xcgui_testing::ProcessEventsForTesting(300);
    save("starting.png");

    // 29 more ticks reach 91. The state is set to accelerating before the success, and autostart
    // lets the timer 2 tick launch without a popup.
    Timer(1, 29);
    GetAppState().accel_state = 1;
    main_.ShowAccelerationResult(1);
    Settings::Instance().set_autostart_game(true);
    Timer(2);
    // Timer 3 is killed so the elapsed time stays under manual control. The next tick shows 4021
    // seconds as 1h and 07:01, and the traffic 3145728 + 1048576 = 4194304 as 0.50 M.
    XWnd_KillTimer(window_, 3);
    main_.ShowCurrentDelay(36);
    main_.ShowTraffic("3145728", "1048576");
    GetAppState().elapsed_seconds = 4021;
    Timer(3);
    save("accelerating.png");

    main_.ShowAccelerationResult(0);
    Click("@ID_Btn_NodeChange");
    main_.FillNodeTable(
        R"([{"id": 1, "name": "香港BGP-01", "ip": "127.0.0.1"},
            {"id": 2, "name": "东京IPLC-02", "ip": "127.0.0.2"},
            {"id": 3, "name": "新加坡CN2-03", "ip": "127.0.0.3"},
            {"id": 4, "name": "首尔专线-04", "ip": "127.0.0.4"},
            {"id": 5, "name": "洛杉矶-05", "ip": "127.0.0.5"}])");
    // The delays sort the rows as 32, 48, 95, 210 for nodes 1, 3, 2, 4. Their pictures fall in the
    // bands traced in LatencyPictures.
    main_.UpdateNodeDelay(32, 1);
    main_.UpdateNodeDelay(95, 2);
    main_.UpdateNodeDelay(48, 3);
    main_.UpdateNodeDelay(210, 4);
    save("node_page.png");
}

}  // namespace
}  // namespace orvane
