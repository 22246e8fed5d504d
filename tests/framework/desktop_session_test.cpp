// A toolkit program on a private X display, found and driven over the
// accessibility bus the way the journey tests drive the client.
#include <gtest/gtest.h>

#include <string>

#include "support/desktop_session.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::DesktopSession;

constexpr int kGenerous = 30000;
const std::string kApp = "a11y_probe";

class DesktopSessionTest : public ::testing::Test {
  protected:
    // Builds the accessibility script's command line with a 20 timeout ahead of the subcommand and
    // its arguments, and runs it inside the session; the result's exit code, output and errors are
    // what the assertions print when they fail.
    test::CommandResult Atspi(std::initializer_list<std::string> args) {
        std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", "20"};
        argv.insert(argv.end(), args);
        return desktop_->Run(argv, kGenerous);
    }
    // Saves a screenshot only when the test has failed and a session was made; desktop_ stays null
    // in a test that never constructs one, so the null check is needed.
    void TearDown() override {
        if (HasFailure() && desktop_ != nullptr) {
            const std::string shot = ::testing::TempDir() + "desktop_session_failure.png";
            if (desktop_->Screenshot(shot)) std::printf("screen at failure: %s\n", shot.c_str());
        }
    }

    // Each test builds its own session, because the tray test needs options that the plain test
    // does not.
    std::unique_ptr<DesktopSession> desktop_;
};

TEST_F(DesktopSessionTest, ButtonIsPressedAndEditTypedIntoByTheirIds) {
    desktop_ = std::make_unique<DesktopSession>();
    // A session that cannot start skips the test instead of failing it, and SkipReason tells why.
    if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();
    auto probe = desktop_->Launch({ORVANE_A11Y_PROBE, test::LayoutFixture("probe.xml")});
    ASSERT_NE(probe, nullptr);
    // The probe prints "ready" once its layout is up; querying the bus before that could miss
    // controls that do not exist yet.
    ASSERT_TRUE(probe->WaitForOutput("ready", kGenerous)) << probe->Output();

    // The script finds the control by its layout id through the application name in kApp, not by
    // screen position.
    const test::CommandResult found = Atspi({"find", kApp, "@ID_Btn_Probe"});
    ASSERT_EQ(found.exit_code, 0) << found.output << found.errors;
    // The output carries the control's name as a quoted "name" member and its role as "push
    // button"; both are searched as plain substrings.
    EXPECT_NE(found.output.find("\"name\": \"按一下\""), std::string::npos) << found.output;
    EXPECT_NE(found.output.find("push button"), std::string::npos) << found.output;

    const test::CommandResult pressed = Atspi({"press", kApp, "@ID_Btn_Probe"});
    ASSERT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
    // Success is judged from the probe's side, by the line it prints when the click reaches it,
    // not only by the script's exit code.
    EXPECT_TRUE(probe->WaitForOutput("clicked @ID_Btn_Probe", kGenerous)) << probe->Output();

    const test::CommandResult typed = Atspi({"type", kApp, "@ID_Edit_Probe", "玩家01"});
    ASSERT_EQ(typed.exit_code, 0) << typed.output << typed.errors;
    // Non-ASCII text must arrive unchanged: the probe echoes the edit's new contents.
    EXPECT_TRUE(probe->WaitForOutput("edit @ID_Edit_Probe 玩家01", kGenerous)) << probe->Output();

    // Collects the names of every control under the probe's window; both the button's name and the
    // edit's label must appear in them.
    const test::CommandResult names = Atspi({"names-under", kApp, "@ID_Wnd_Probe"});
    ASSERT_EQ(names.exit_code, 0) << names.output << names.errors;
    EXPECT_NE(names.output.find("按一下"), std::string::npos) << names.output;
    EXPECT_NE(names.output.find("账号"), std::string::npos) << names.output;

    // Run directly instead of through Atspi so the timeout can be 1 and the search for an id that
    // does not exist ends quickly; exit code 1 is what an absent control gives.
    const test::CommandResult missing = desktop_->Run(
        {DesktopSession::AtspiScript(), "--timeout", "1", "find", kApp, "@ID_None"}, kGenerous);
    EXPECT_EQ(missing.exit_code, 1) << missing.output;
}

TEST_F(DesktopSessionTest, TrayIconUnderATrayHostAndItsMenu) {
    // The tray option gives the session a tray host, and the probe is told with --tray to add its
    // icon and open its menu.
    desktop_ = std::make_unique<DesktopSession>(DesktopSession::Options{.tray = true});
    if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();
    auto probe = desktop_->Launch({ORVANE_A11Y_PROBE, test::LayoutFixture("probe.xml"), "--tray"});
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->WaitForOutput("ready", kGenerous)) << probe->Output();
    // These lines are checked right after "ready" without any wait, so the probe must have printed
    // them before it printed "ready".
    EXPECT_NE(probe->Output().find("tray available 1"), std::string::npos) << probe->Output();
    EXPECT_NE(probe->Output().find("tray added 1"), std::string::npos) << probe->Output();
    EXPECT_NE(probe->Output().find("menu shown 1"), std::string::npos) << probe->Output();

    // The open menu's rows are on the bus, by item id.
    const test::CommandResult row = Atspi({"find", kApp, "203"});
    // Tray menu rows are found by their numeric item id instead of an "@ID_" name.
    ASSERT_EQ(row.exit_code, 0) << row.output << row.errors;
    EXPECT_NE(row.output.find("退出"), std::string::npos) << row.output;
    const test::CommandResult pressed = Atspi({"press", kApp, "203"});
    ASSERT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
    // Pressing the row reaches the probe as a menu command carrying the same id.
    EXPECT_TRUE(probe->WaitForOutput("menu 203", kGenerous)) << probe->Output();
}

}  // namespace
}  // namespace orvane
