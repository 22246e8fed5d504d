#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_deployment.h"

namespace orvane::test {
namespace {

// Before the toolkit starts: no display in tests, unless a run asks for a
// real one (ORVANE_TEST_QPA_PLATFORM=xcb under Xvfb, for instance).
[[maybe_unused]] const bool kPlatform = [] {
    const char* wanted = std::getenv("ORVANE_TEST_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", wanted != nullptr && *wanted != '\0' ? wanted : "offscreen", 1);
    return true;
}();

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The process-wide cipher takes its key on first use: whichever
        // suite of the program enciphers first (a window's request, say),
        // it is the tests' key, as every stand-in of the program expects.
        InstallTestDeployment();
        ASSERT_TRUE(XInitXCGUI(nullptr));
    }
    void TearDown() override { XExitXCGUI(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);


}  // namespace

std::string LayoutFixtureFolder() { return std::string(ORVANE_FIXTURES_DIR) + "/layouts"; }

std::string LayoutFixture(const std::string& name) { return LayoutFixtureFolder() + "/" + name; }

void RunLater(int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); }

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    return xcgui_testing::RunEventsUntilForTesting(done, timeout_ms);
}

QWidget* WidgetOf(HXCGUI object) {
    return static_cast<QWidget*>(xcgui_testing::WidgetForTesting(object));
}

bool NearColour(std::uint32_t pixel, std::uint32_t colour, int tolerance) {
    for (int shift : {0, 8, 16, 24}) {
        const int a = static_cast<int>((pixel >> shift) & 0xFF);
        const int b = static_cast<int>((colour >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

std::string ScreenDiffersFromDrawing(HWINDOW window) {
    xcgui_testing::ProcessEventsForTesting(20);
    const xcgui_testing::Pixels screen = xcgui_testing::ScreenPixelsForTesting(window);
    const xcgui_testing::Pixels drawn = xcgui_testing::RenderWindowForTesting(window);
    if (screen.width != drawn.width || screen.height != drawn.height) {
        return "the screen holds " + std::to_string(screen.width) + "x" +
               std::to_string(screen.height) + ", the window is " + std::to_string(drawn.width) +
               "x" + std::to_string(drawn.height);
    }
    int wrong = 0;
    std::string first;
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            // The screen has no transparency to show; pictures blended into
            // it may round a unit apart.
            const std::uint32_t shown = screen.At(x, y) & 0xFFFFFF;
            const std::uint32_t fresh = drawn.At(x, y) & 0xFFFFFF;
            if (NearColour(shown, fresh, 2)) continue;
            if (wrong++ == 0) {
                char where[96];
                std::snprintf(where, sizeof(where), "at %d,%d the screen shows %06X, not %06X", x,
                              y, shown, fresh);
                first = where;
            }
        }
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, first " + first;
}

std::vector<unsigned char> FramedPng(int size, int edge) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0));
    for (int y = edge; y < size - edge; ++y) {
        for (int x = edge; x < size - edge; ++x) image.setPixelColor(x, y, QColor(0, 0, 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

UiTest::UiTest() : watchdog_(new QTimer) {
    // A modal run that went wrong must end instead of waiting forever.
    watchdog_->setSingleShot(true);
    QObject::connect(watchdog_, &QTimer::timeout,
                     [] { xcgui_testing::CloseAllWindowsForTesting(); });
    watchdog_->start(20000);
}

UiTest::~UiTest() {
    delete watchdog_;
    xcgui_testing::CloseAllWindowsForTesting();
    xcgui_testing::RecordMessageBoxesForTesting(false);
    xcgui_testing::ProcessEventsForTesting();
}

}  // namespace orvane::test
