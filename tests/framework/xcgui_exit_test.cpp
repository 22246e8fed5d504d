// A program may end without XExitXCGUI (an early return, exit() on a fatal
// error): the toolkit's running application must not take the process down
// with it while the statics are torn down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/xcgui/xcgui.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

TEST(XcExitDeathTest, ProcessEndsCleanlyWithoutExitCall) {
    // A fresh process of this program, where the toolkit runs as it does
    // here, with a window open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the process leaves is the system's to take back; under the leak
    // checker that would read as a leak of the font library's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    EXPECT_EXIT(
        {
            HWINDOW window = XC_LoadLayout(test::LayoutFixture("probe.xml"));
            if (window == nullptr) std::_Exit(3);
            XWnd_ShowWindow(window, 5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
