// Shared helpers of the window tests: every test runs offscreen with one
// toolkit per process (started by the environment in ui_test_support.cpp).
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialog_ziruzod.h"
#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_testing.h"

class QWidget;

namespace orvane::test {

// A file of tests/fixtures/layouts.
std::string LayoutFixture(const std::string& name);
std::string LayoutFixtureFolder();

// Runs fn from the message loop after ms (also inside modal loops).
void RunLater(int ms, std::function<void()> fn);
// Runs the loop until done() or a few seconds passed.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000);

QWidget* WidgetOf(HXCGUI object);

// True when each channel of the two ARGB pixels differs by at most
// tolerance (anti-aliased edges, blending).
bool NearColour(std::uint32_t pixel, std::uint32_t colour, int tolerance = 24);

// Counts the paints of an element it is bound to (XE_PAINT); the element
// then draws its background as usual.
struct PaintCounter {
    int paints = 0;
    int OnPaint(HDRAW, bool*) {
        ++paints;
        return 0;
    }
};

// Lets pending redraws run, then compares what the screen shows of the
// window with a drawing of it afresh: "" when they agree, else where and how
// they differ. A redraw that left part of a change undrawn shows here.
std::string ScreenDiffersFromDrawing(HWINDOW window);

// Runs fn once, from the message loop, as soon as the dialog's window is up
// (so also inside the dialog's own modal run).
class WhenUp {
public:
    WhenUp(CDialog_ZiruZod& dialog, std::function<void(HWINDOW)> fn) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &dialog, fn] {
            HWINDOW window = dialog.GetWindow();
            if (window == nullptr || !XWnd_IsShow(window)) return;
            timer_.stop();
            ++seen_;
            fn(window);
        });
        timer_.start(10);
    }
    // How often the window was found up (once at most).
    int seen() const { return seen_; }

private:
    QTimer timer_;
    int seen_ = 0;
};

// A PNG of size x size: a red frame edge wide around a blue middle.
std::vector<unsigned char> FramedPng(int size, int edge);

// Closes what a test left open and lets it be freed; a test that fails
// halfway through a modal run must not leave its window for the next one.
class UiTest {
public:
    UiTest();
    ~UiTest();
    UiTest(const UiTest&) = delete;
    UiTest& operator=(const UiTest&) = delete;

private:
    QTimer* watchdog_;
};


}  // namespace orvane::test
