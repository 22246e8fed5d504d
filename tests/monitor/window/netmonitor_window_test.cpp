// The monitor's window offscreen on the product's own layout: the views show
// the newest 20, 100 and 200 samples, the scale follows them, the samples'
// values and the game reach their elements from the link thread, the hops
// explain themselves, and a monitor that cannot probe says why.
#include "monitor/cui_netmonitor.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accel/probe_service.h"
#include "framework/bind_event.h"
#include "framework/fonts.h"
#include "framework/single_instance.h"
#include "monitor/monitor_context.h"
#include "monitor/monitor_test_support.h"
#include "platform/files.h"
#include "platform/icmp_socket.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using monitor::LatencySample;
using monitor::MonitorContext;

// The folder the window is told it runs from; the game logo in the proxy tests is joined onto it
// too.
const std::string kProgramFolder = ORVANE_BIN_DIR;

// Each test starts from SetUp's window, which does not probe, so the graph holds only the samples
// the test adds. Open can rebuild the window and its context, so one test can switch to a probing
// monitor.
class NetMonitorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(false); }
    // Open calls this first, so it must also work when neither the window nor the context exists
    // yet.
    void TearDown() override {
        if (window_) {
            window_->Close(0);
            // Lets the close run through the event loop before the link stops and the objects go.
            xcgui_testing::ProcessEventsForTesting(10);
        }
        if (context_) context_->StopLink();
        // The window was built over a raw pointer to the context, so the window is destroyed
        // first; the other order would leave it pointing at a freed context.
        window_.reset();
        context_.reset();
    }

    // A window over a context whose client never answers; without probing
    // unless asked, so that only the test adds samples.
    void Open(bool probing) {
        // A second Open replaces the window and context built by the first.
        TearDown();
        ASSERT_TRUE(client_.ok());
        MonitorContext::Options options;
        options.client_port = client_.port();
        if (!probing) {
            // An ICMP socket offered no kinds leaves the engine with nothing to probe with, so the
            // monitor adds no samples of its own.
            options.engine = std::make_shared<EchoEngine>(std::make_unique<platform::IcmpSocket>(
                std::initializer_list<platform::IcmpSocketKind>{}));
        }
        context_ = std::make_unique<MonitorContext>(options);
        window_ = std::make_unique<CUi_NetMonitor>(context_.get());
        window_->SetProgramFolder(kProgramFolder);
        // Fonts are set up before the layout is created, so the layout is built with them already
        // in place.
        window_->Fonts().InitFonts(1, "");
        XC_SetDefaultFont(window_->GetFont(5));
        window_->CreateWindowFromLayout(kNetMonitorLayout, kNetMonitorTitle, nullptr, 1, 0, "", 0);
        // When the layout cannot be built, the library's last error says why.
        ASSERT_NE(window_->GetWindow(), nullptr) << XC_GetLastError();
        // Lets the first layout and drawing settle before any test reads the window.
        xcgui_testing::ProcessEventsForTesting(20);
    }

    // Finds the elements by their ID names within this window only.
    HXCGUI Object(const char* id) { return XC_GetObjectByIDName(window_->GetWindow(), id); }
    HELE Element(const char* id) { return reinterpret_cast<HELE>(Object(id)); }
    std::string Text(const char* id) { return XShapeText_GetText(Object(id)); }

    // Samples through the view from another thread, as the link thread adds
    // them; waits until the window has shown the last one.
    void AddFromLinkThread(const std::vector<LatencySample>& samples) {
        // Calls from a thread other than the UI's, the way the link thread makes them. The lambda
        // captures by reference, so the join must come before the vector can go away.
        std::thread link([&] {
            for (const LatencySample& s : samples) window_->ShowLatency(s.local_ms, s.remote_ms);
        });
        link.join();
        // The current delay shown is local plus remote: for the sample {21, 20} the window must
        // read "41".
        const std::string last =
            std::to_string(static_cast<int64_t>(samples.back().local_ms) + samples.back().remote_ms);
        // The window shows the value only after the thread's calls return, so the text is polled
        // for up to 30 s rather than read at once.
        EXPECT_TRUE(
            test::WaitFor([&] { return Text("@ID_Text_Monitor_NowDelayData") == last; }, 30000))
            << "the window did not show " << last << ", it shows "
            << Text("@ID_Text_Monitor_NowDelayData");
    }

    void ChooseView(const char* id) {
        // Sent as if the button were clicked. The events processed afterwards let the view change
        // take effect.
        XEle_SendEvent(Element(id), XE_BNCLICK, 0, 0);
        xcgui_testing::ProcessEventsForTesting(10);
    }

    // The graph's columns as drawn: for each x of the graph, the number of
    // rows whose colour is a bar's (the bars are yellow to red, the panel
    // below them dark grey).
    std::vector<int> BarHeights() {
        // The red line that says probing is impossible lies over the graph.
        XShape_Show(Object("@ID_Text_Monitor_ProbeState"), false);
        // Lays the window out again after hiding the line, so the render does not show it.
        XWnd_AdjustLayout(window_->GetWindow());
        const xcgui_testing::Pixels pixels =
            xcgui_testing::RenderWindowForTesting(window_->GetWindow());
        RECT graph{};
        // The graph's rectangle is in window coordinates, the same ones the whole-window render
        // uses.
        EXPECT_TRUE(XEle_GetWndRect(Element("@ID_Ele_BarGraph"), &graph));
        std::vector<int> heights;
        for (int x = graph.left; x < graph.right; ++x) {
            int rows = 0;
            for (int y = graph.top; y < graph.bottom; ++y) {
                const uint32_t argb = pixels.At(x, y);
                // A bar pixel has a strong red byte: a yellow one is near 255, while the dark grey
                // panel's is far below 150.
                if (((argb >> 16) & 0xFF) > 150) ++rows;
            }
            heights.push_back(rows);
        }
        return heights;
    }

    test::UiTest ui_;
    // The port the context is given for its client, which never answers.
    test::ScriptedClient client_;
    // Declared before the window, so the default destruction order also ends the window first.
    std::unique_ptr<MonitorContext> context_;
    std::unique_ptr<CUi_NetMonitor> window_;
};

TEST_F(NetMonitorWindowTest, ViewsShowTheNewestSamples) {
    // 250 samples of different heights, all within the 40 ms scale.
    std::vector<LatencySample> samples;
    // Heights run from 2 to 38 ms with no remote part, so every bar is its local value and the
    // scale stays 40. The 250 samples are more than the 200 of the largest view, so even that view
    // must drop the oldest.
    for (int i = 0; i < 250; ++i) samples.push_back({(i * 7) % 37 + 2, 0});
    AddFromLinkThread(samples);

    struct ViewCase {
        const char* button;
        int bars;
    };
    for (const ViewCase& view : {ViewCase{"@ID_Rad_Monitor_OneMinute", 20},
                                 ViewCase{"@ID_Rad_Monitor_FiveMinute", 100},
                                 ViewCase{"@ID_Rad_Monitor_TenMinute", 200}}) {
        SCOPED_TRACE(view.button);
        ChooseView(view.button);
        EXPECT_EQ(window_->bar_count(), view.bars);
        EXPECT_EQ(window_->scale(), 40);
        const std::vector<int> heights = BarHeights();
        const int width = static_cast<int>(heights.size());
        ASSERT_EQ(width, 600);
        const monitor::BarGeometry geometry = window_->geometry();
        ASSERT_GT(geometry.width, 0);
        const int height = window_->graph_rect().bottom - window_->graph_rect().top;
        for (int k = 0; k <= view.bars; ++k) {
            // Bar k counts back from the newest: the newest bar starts gap plus width in from the
            // right edge, and each older bar one more gap plus width to its left. With a gap of 1
            // and a width of 2, bar 0 starts at 597 and bar 1 at 594.
            const int left = width - geometry.gap - geometry.width - k * (geometry.gap + geometry.width);
            // A bar that would start left of the graph is not drawn, so checking stops there.
            if (left < 0) break;
            const int middle = left + geometry.width / 2;
            // The slot one past the view's count must stay empty, which proves the older samples
            // are not drawn.
            if (k == view.bars) {
                EXPECT_EQ(heights[static_cast<std::size_t>(middle)], 0)
                    << "a bar older than the view at x " << middle;
                break;
            }
            const LatencySample& sample = samples[samples.size() - 1 - static_cast<std::size_t>(k)];
            // With integer division, a 20 ms sample in a 100-row graph is 50 rows high.
            EXPECT_EQ(heights[static_cast<std::size_t>(middle)], sample.local_ms * height / 40)
                << "bar " << k << " at x " << middle;
            // The gap beside it stays empty.
            EXPECT_EQ(heights[static_cast<std::size_t>(left + geometry.width)], 0) << "gap " << k;
        }
    }
}

TEST_F(NetMonitorWindowTest, ScaleFollowsTheSamplesInView) {
    // Before any sample the labels have no space before the unit. Once rescaled, the top two
    // labels carry a space, while the bottom one still reads "0ms".
    EXPECT_EQ(Text("@ID_Text_MonitorFirst"), "40ms");
    EXPECT_EQ(Text("@ID_Text_MonitorSecond"), "20ms");
    EXPECT_EQ(Text("@ID_Text_MonitorThird"), "0ms");

    // A largest sum of 41 in view: 80, labels at 40 and 80.
    AddFromLinkThread({{21, 20}});
    // The graph is rendered before its scale and labels are read.
    BarHeights();
    EXPECT_EQ(window_->scale(), 80);
    EXPECT_EQ(Text("@ID_Text_MonitorFirst"), "80 ms");
    EXPECT_EQ(Text("@ID_Text_MonitorSecond"), "40 ms");

    // Out of the 1-minute view the big one no longer counts...
    std::vector<LatencySample> small(20, LatencySample{3, 2});
    // Twenty samples fill the 1-minute view, which pushes the 41 ms sample out of it.
    AddFromLinkThread(small);
    BarHeights();
    EXPECT_EQ(window_->scale(), 40);
    EXPECT_EQ(Text("@ID_Text_MonitorFirst"), "40 ms");
    EXPECT_EQ(Text("@ID_Text_MonitorSecond"), "20 ms");
    // ...in the 5-minute view it does again.
    ChooseView("@ID_Rad_Monitor_FiveMinute");
    BarHeights();
    EXPECT_EQ(window_->scale(), 80);
    EXPECT_EQ(Text("@ID_Text_MonitorFirst"), "80 ms");

    // A lost path beyond the router: 1000.
    AddFromLinkThread({{500, 500}});
    BarHeights();
    EXPECT_EQ(window_->scale(), 1000);
    EXPECT_EQ(Text("@ID_Text_MonitorFirst"), "1000 ms");
    EXPECT_EQ(Text("@ID_Text_MonitorSecond"), "500 ms");
    EXPECT_EQ(Text("@ID_Text_MonitorThird"), "0ms");
}

TEST_F(NetMonitorWindowTest, EachSampleDrawsOnlyWhatChangedAndTheScreenShowsIt) {
    // The red line that says probing is impossible lies over the graph.
    XShape_Show(Object("@ID_Text_Monitor_ProbeState"), false);
    // The graph is see-through: every part of it drawn again paints the
    // panel beneath it there first.
    test::PaintCounter panel;
    // Counts the panel's paints; the graph is drawn again exactly when the panel is painted under
    // it.
    RegisterEvent(Element("@ID_Ele_Monitor_GraphPanel"), XE_PAINT, 0, &panel,
                  &test::PaintCounter::OnPaint, "");
    // Twenty samples are exactly one 1-minute view.
    const std::vector<LatencySample> steady(20, LatencySample{5, 25});
    struct Step {
        const char* name;
        std::vector<LatencySample> samples;
        bool graph_drawn;
    };
    const std::vector<Step> steps = {
        {"the first bars", steady, true},
        {"a full view, the same sample again", {{5, 25}}, false},
        {"the newest bar grows", {{5, 27}}, true},
        {"a new scale", {{30, 30}}, true},
        {"a lost path beyond the router", {{500, 500}}, true},
        {"a full view of the same once more", steady, true},
        {"and again", {{5, 25}}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Handles whatever is still pending before the count is reset, so only this step's paints
        // are counted.
        xcgui_testing::ProcessEventsForTesting(20);
        panel.paints = 0;
        AddFromLinkThread(step.samples);
        // The last request was posted before the link thread ended.
        xcgui_testing::ProcessEventsForTesting(20);
        EXPECT_EQ(panel.paints > 0, step.graph_drawn) << panel.paints << " paints";
        // An empty string means what is on screen matches a fresh drawing of the window.
        EXPECT_EQ(test::ScreenDiffersFromDrawing(window_->GetWindow()), "");
    }
    // The last full view of 5 + 25 ms pushed the 500 ms sample out, so the scale is back to 40.
    EXPECT_EQ(window_->scale(), 40);
}

TEST_F(NetMonitorWindowTest, GraphIsEmptyWithoutSamples) {
    // With no samples at all, every column of the graph is empty.
    const std::vector<int> heights = BarHeights();
    for (std::size_t x = 0; x < heights.size(); ++x) EXPECT_EQ(heights[x], 0) << "x " << x;
}

TEST_F(NetMonitorWindowTest, ViewButtonsColourTheChosenOne) {
    ChooseView("@ID_Rad_Monitor_FiveMinute");
    // The chosen button is blue and the two others grey; the check state and the 100 bars follow
    // the choice.
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Monitor_FiveMinute")), 0x0066CCu);
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Monitor_OneMinute")), 0x666666u);
    EXPECT_EQ(XEle_GetTextColor(Element("@ID_Rad_Monitor_TenMinute")), 0x666666u);
    EXPECT_TRUE(XBtn_IsCheck(Element("@ID_Rad_Monitor_FiveMinute")));
    EXPECT_FALSE(XBtn_IsCheck(Element("@ID_Rad_Monitor_OneMinute")));
    EXPECT_EQ(window_->bar_count(), 100);
}

// For one sample: the current delay, the loss, the delay picture's file, and each of the three
// rows' delay and loss texts.
struct ShownCase {
    LatencySample sample;
    std::string current, loss, picture;
    std::vector<std::string> latencies, losses;
};

TEST_F(NetMonitorWindowTest, SampleValuesReachTheirElements) {
    // The cases run in order on one window. For the lost pair {500, 500}, every row shows 500 and
    // the two far rows show 100% loss. Otherwise the first row shows the local part, and the
    // remote part is split two thirds and one third with truncation: 100 gives 66 and 33, and 30
    // gives 20 and 10.
    const std::vector<ShownCase> cases = {
        {{500, 500}, "1000", "100", "ping_rad.png",
         {"延时：500ms", "延时：500ms", "延时：500ms"}, {"丢包：0%", "丢包：100%", "丢包：100%"}},
        {{5, 30}, "35", "0", "ping_green.png",
         {"延时：5ms", "延时：20ms", "延时：10ms"}, {"丢包：0%", "丢包：0%", "丢包：0%"}},
        {{50, 100}, "150", "0", "ping_yellow.png",
         {"延时：50ms", "延时：66ms", "延时：33ms"}, {"丢包：0%", "丢包：0%", "丢包：0%"}},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.current);
        AddFromLinkThread({c.sample});
        EXPECT_EQ(Text("@ID_Text_Monitor_NowDelayData"), c.current);
        EXPECT_EQ(Text("@ID_Text_Monitor_LossData"), c.loss);
        EXPECT_EQ(XShapePic_GetImage(Object("@ID_Pic_Monitor_PingLogo")), window_->Picture(c.picture));
        EXPECT_NE(window_->Picture(c.picture), nullptr);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(XAdListView_Item_GetTextEx(window_->list_adapter(), 0, row, "name4"),
                      c.latencies[static_cast<std::size_t>(row)]);
            EXPECT_EQ(XAdListView_Item_GetTextEx(window_->list_adapter(), 0, row, "name5"),
                      c.losses[static_cast<std::size_t>(row)]);
        }
    }
    // One stored sample for each case.
    EXPECT_EQ(context_->SampleCount(), cases.size());
}

TEST_F(NetMonitorWindowTest, OnlyProxyBeginShowsTheGame) {
    // Before any record, the texts are the ones the window starts with.
    EXPECT_EQ(Text("@ID_Text_Monitor_GameName"), "游戏名称：绝地大逃杀");
    EXPECT_EQ(Text("@ID_Text_Monitor_GameArea"), "游戏区服：美服");
    EXPECT_EQ(Text("@ID_Text_Monitor_SpeedMode"), "加速模式：驱动模式");
    EXPECT_EQ(Text("@ID_Text_Monitor_LocalNet"), "本地环境：有线连接");

    MonitorLinkRecord record = test::ClientRecord(LinkMessageType::ProxyStopped);
    // A ProxyStopped record leaves the game texts as they were.
    std::thread([&] { window_->ShowProxyInfo(record); }).join();
    xcgui_testing::ProcessEventsForTesting(50);
    EXPECT_EQ(Text("@ID_Text_Monitor_GameName"), "游戏名称：绝地大逃杀");

    record.type = static_cast<int32_t>(LinkMessageType::ProxyBegin);
    SetLinkText(record.logo_path,
                platform::JoinPath(kProgramFolder, "orvane/skin_pic/game_default_logo.png"));
    std::thread([&] { window_->ShowProxyInfo(record); }).join();
    ASSERT_TRUE(test::WaitFor(
        [&] { return Text("@ID_Text_Monitor_GameName") == "游戏名称：英雄竞技(亚服)"; }));
    EXPECT_EQ(Text("@ID_Text_Monitor_GameArea"), "游戏区服：亚服");
    EXPECT_EQ(Text("@ID_Text_Monitor_SpeedMode"), "加速模式：模式四");
    // After ProxyBegin, the local network text is emptied.
    EXPECT_EQ(Text("@ID_Text_Monitor_LocalNet"), "");
    EXPECT_NE(XShapePic_GetImage(Object("@ID_Pic_Monitor_GameLogo")), nullptr);

    // A logo that cannot be loaded empties the picture.
    SetLinkText(record.logo_path, "/nonexistent/logo.png");
    std::thread([&] { window_->ShowProxyInfo(record); }).join();
    ASSERT_TRUE(test::WaitFor(
        [&] { return XShapePic_GetImage(Object("@ID_Pic_Monitor_GameLogo")) == nullptr; }));
}

TEST_F(NetMonitorWindowTest, HopsExplainThemselves) {
    const char* expected[3] = {"本地至路由器", "路由器至加速节点的网络连接",
                               "加速节点至游戏服务器的网络连接"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        auto area = reinterpret_cast<HELE>(
            XListView_GetTemplateObject(window_->list_view(), 0, row, 207));
        ASSERT_NE(area, nullptr);
        // The window prints its enter and leave trace lines to standard output, so it is captured
        // for the check below.
        testing::internal::CaptureStdout();
        XEle_SendEvent(area, XE_MOUSESTAY, 0, 0);
        ASSERT_NE(window_->tooltip().GetWindow(), nullptr);
        EXPECT_EQ(XShapeText_GetText(window_->tooltip().text_shape()), expected[row]);
        XEle_SendEvent(area, XE_MOUSELEAVE, 0, 0);
        // Leaving the area closes the tooltip window.
        EXPECT_EQ(window_->tooltip().GetWindow(), nullptr);
        const std::string trace = testing::internal::GetCapturedStdout();
        const std::size_t entered = trace.find("鼠标进入\n");
        ASSERT_NE(entered, std::string::npos) << trace;
        // The leave line is searched for only after the enter line, so their order is checked too.
        EXPECT_NE(trace.find("鼠标离开\n", entered), std::string::npos) << trace;
    }
    // The captions of the hops are 9-point.
    HXCGUI caption = XListView_GetTemplateObject(window_->list_view(), 0, 1, 202);
    EXPECT_EQ(XShapeText_GetFont(caption), window_->GetFont(3));
    EXPECT_EQ(XShapeText_GetText(caption), "运营商网络");
}

TEST_F(NetMonitorWindowTest, SaysWhyItCannotProbe) {
    HXCGUI line = Object("@ID_Text_Monitor_ProbeState");
    ASSERT_NE(line, nullptr);
    // The window built by SetUp cannot probe, so the red line is shown, and its text names
    // ping_group_range.
    EXPECT_TRUE(XShape_IsShow(line));
    EXPECT_NE(XShapeText_GetText(line).find("无法测量延时"), std::string::npos);
    EXPECT_NE(XShapeText_GetText(line).find("ping_group_range"), std::string::npos);

    // The probing half needs a working ICMP socket on this machine.
    if (!EchoEngine::Shared()->ready()) GTEST_SKIP() << "no ICMP socket on this machine";
    Open(true);
    EXPECT_FALSE(XShape_IsShow(Object("@ID_Text_Monitor_ProbeState")));
}

TEST_F(NetMonitorWindowTest, EverythingToReadOrPressIsOnTheAccessibilityBus) {
    for (const char* id :
         {"@ID_Btn_Monitor_Close", "@ID_Rad_Monitor_OneMinute", "@ID_Rad_Monitor_FiveMinute",
          "@ID_Rad_Monitor_TenMinute", "@ID_Text_NetMonitor", "@ID_Text_MonitorFirst",
          "@ID_Text_MonitorSecond", "@ID_Text_MonitorThird", "@ID_Text_Monitor_GameName",
          "@ID_Text_Monitor_GameArea", "@ID_Text_Monitor_SpeedMode", "@ID_Text_Monitor_LocalNet",
          "@ID_Text_Monitor_NowDelayText", "@ID_Text_Monitor_NowDelayData",
          "@ID_Text_Monitor_NowDelayUnit", "@ID_Text_Monitor_LossText",
          "@ID_Text_Monitor_LossData", "@ID_Text_Monitor_LossUnit", "@ID_Text_Monitor_Server",
          "@ID_Pic_Monitor_GameLogo", "@ID_Pic_Monitor_PingLogo", "@ID_Pic_Monitor_LossLogo",
          "@ID_Pic_Monitor_Server", "@ID_LV_Monitor", "@ID_Text_Monitor_ProbeState"}) {
        SCOPED_TRACE(id);
        HXCGUI object = Object(id);
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(XC_GetAccessibleName(object).empty());
        // Each element carries its own ID as its accessible description, so a screen reader's
        // search by ID finds it.
        EXPECT_EQ(XC_GetAccessibleDescription(object), id);
    }
}

// A picture of the window for people to look at ($ORVANE_SCREENSHOT_DIR).
TEST_F(NetMonitorWindowTest, Screenshot) {
    const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
    // Runs only when a folder for the picture is given.
    if (folder == nullptr) GTEST_SKIP() << "ORVANE_SCREENSHOT_DIR is not set";
    MonitorLinkRecord record = test::ClientRecord(LinkMessageType::ProxyBegin);
    SetLinkText(record.logo_path,
                platform::JoinPath(kProgramFolder, "orvane/skin_pic/game_default_logo.png"));
    std::thread([&] { window_->ShowProxyInfo(record); }).join();
    std::vector<LatencySample> samples;
    for (int i = 0; i < 20; ++i) {
        // Bars of varied height, with one 30 ms spike at the thirteenth sample.
        samples.push_back({4 + (i * 5) % 4, 28 + (i * 13) % 17 + (i == 12 ? 30 : 0)});
    }
    // The last sample sets the current delay to 36.
    samples.push_back({5, 31});
    AddFromLinkThread(samples);
    XShape_Show(Object("@ID_Text_Monitor_ProbeState"), false);
    BarHeights();
    xcgui_testing::ProcessEventsForTesting(100);
    QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window_->GetWindow()));
    ASSERT_NE(widget, nullptr);
    // The widget behind the window is grabbed and saved as monitor.png in that folder.
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(std::string(folder) + "/monitor.png")));
}

}  // namespace
}  // namespace orvane
