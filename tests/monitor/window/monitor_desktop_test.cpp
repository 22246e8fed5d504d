// The real monitor on a private X display, read over the accessibility bus
// as a screen reader would: every element a person reads or presses by its
// ID and name, the three hops in the path list, a view button pressed, and
// the close button ending the program. Its own network namespace keeps its
// questions to port 10067 away from any client of this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_test_support.h"
#include "support/desktop_session.h"
#include "support/netns.h"

namespace orvane {
namespace {

using test::DesktopSession;

constexpr int kGenerous = 30000;
const std::string kApp = "monitor";

struct Seen {
    const char* id;
    const char* name;
};

TEST(MonitorDesktopTest, EveryElementIsOnTheBusAndCloseEndsIt) {
    {
        // What a desktop session needs is looked for here, where a skip
        // can still be told.
        DesktopSession probe;
        if (!probe.Start()) GTEST_SKIP() << "no desktop session: " << probe.SkipReason();
    }
    ORVANE_EXPECT_NAMESPACE_PASSED(test::RunInNamespace([] {
        DesktopSession desktop;
        ASSERT_TRUE(desktop.Start()) << desktop.SkipReason();
        // A copy of its own: a client ending the monitors of the build's
        // folder in another test leaves this one alone.
        test::PrivateMonitorFolder copy(ORVANE_BIN_DIR);
        ASSERT_TRUE(copy.ok());
        // And its own runtime folder: one instance per folder and name.
        auto monitor = desktop.Launch(
            {"/usr/bin/env", "XDG_RUNTIME_DIR=" + copy.folder(), copy.program()});
        ASSERT_NE(monitor, nullptr);
        auto atspi = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", "20"};
            argv.insert(argv.end(), args.begin(), args.end());
            return desktop.Run(argv, kGenerous);
        };
        const std::vector<Seen> elements = {
            {"@ID_Text_NetMonitor", "网络监控"},
            {"@ID_Btn_Monitor_Close", "关闭"},
            {"@ID_Rad_Monitor_OneMinute", "1分钟"},
            {"@ID_Rad_Monitor_FiveMinute", "5分钟"},
            {"@ID_Rad_Monitor_TenMinute", "10分钟"},
            {"@ID_Text_Monitor_GameName", "游戏名称：绝地大逃杀"},
            {"@ID_Text_Monitor_GameArea", "游戏区服：美服"},
            {"@ID_Text_Monitor_SpeedMode", "加速模式：驱动模式"},
            {"@ID_Text_Monitor_NowDelayText", "当前延时"},
            {"@ID_Text_Monitor_LossText", "丢包率"},
            {"@ID_Text_Monitor_Server", "游戏服务器"},
            {"@ID_Text_MonitorFirst", "40ms"},
            {"@ID_Pic_Monitor_PingLogo", "延时等级"},
            {"@ID_LV_Monitor", "网络路径"},
        };
        for (const Seen& seen : elements) {
            const auto found = atspi({"find", kApp, seen.id});
            EXPECT_EQ(found.exit_code, 0) << seen.id << ": " << found.output << found.errors;
            EXPECT_NE(found.output.find(std::string("\"name\": \"") + seen.name + "\""),
                      std::string::npos)
                << seen.id << ": " << found.output;
        }
        const auto hops = atspi({"names-under", kApp, "@ID_LV_Monitor"});
        EXPECT_EQ(hops.exit_code, 0) << hops.output << hops.errors;
        for (const char* hop : {"电脑", "路由器", "节点服务器", "本地至路由", "运营商网络", "加速专线"}) {
            EXPECT_NE(hops.output.find(hop), std::string::npos) << hop << " in " << hops.output;
        }
        const auto pressed = atspi({"press", kApp, "@ID_Rad_Monitor_TenMinute"});
        EXPECT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
        EXPECT_NE(atspi({"find", kApp, "@ID_Rad_Monitor_TenMinute"}).output.find("\"checked\""),
                  std::string::npos);

        const auto closed = atspi({"press", kApp, "@ID_Btn_Monitor_Close"});
        EXPECT_EQ(closed.exit_code, 0) << closed.output << closed.errors;
        EXPECT_EQ(monitor->Wait(kGenerous), 0) << monitor->Output();
    }));
}

}  // namespace
}  // namespace orvane
