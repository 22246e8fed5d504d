// The web view tests: the engine is started before the toolkit, as the
// client does it, and everything runs offscreen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_web.h"
#include "web_test_support.h"

namespace {

class WebEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (*orvane::test::WebEngineUnavailable() != '\0') return;
        ASSERT_TRUE(XWeb_Init([](const std::string& line) {
            orvane::test::RecordWebLog(line);
            std::fprintf(stderr, "%s\n", line.c_str());
        }));
        ASSERT_TRUE(XInitXCGUI(nullptr));
    }
    void TearDown() override {
        if (*orvane::test::WebEngineUnavailable() != '\0') return;
        XWeb_UnInit();
        XExitXCGUI();
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* wanted = std::getenv("ORVANE_TEST_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", wanted != nullptr && *wanted != '\0' ? wanted : "offscreen", 1);
    ::testing::AddGlobalTestEnvironment(new WebEnvironment);
    return RUN_ALL_TESTS();
}
