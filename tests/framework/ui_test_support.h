// Shared helpers of the window tests: every test runs offscreen with one
// toolkit per process (started by the environment in ui_test_support.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_testing.h"

class QTimer;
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
