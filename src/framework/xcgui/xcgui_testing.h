// Hooks for tests of the windows. Nothing in the programs calls these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/xcgui/xcgui.h"

namespace xcgui_testing {

struct MessageBoxRecord {
    std::string text;
    std::string caption;
};

// While recording, XC_MessageBox notes the box and returns 1 at once instead
// of showing it. Turning recording off forgets what was noted.
void RecordMessageBoxesForTesting(bool record);
std::vector<MessageBoxRecord> TakeRecordedMessageBoxesForTesting();

// Runs the message loop until done() is true or timeout_ms passed; also
// frees windows that were closed. Returns done().
bool RunEventsUntilForTesting(const std::function<bool()>& done, int timeout_ms);
// Lets the queued work run for a moment and frees closed windows.
void ProcessEventsForTesting(int ms = 0);

// The Qt widget behind a window or element (a QWidget*; for a rich edit the
// editor inside it), for driving real input events. Null when not found.
void* WidgetForTesting(HXCGUI object);

// The window drawn into an image: ARGB pixels, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t At(int x, int y) const {
        return argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
};
Pixels RenderWindowForTesting(HWINDOW window);
// What the screen shows of the window now: the result of the redraws so
// far, not a drawing afresh (empty before the window was first shown).
Pixels ScreenPixelsForTesting(HWINDOW window);

// Open (not yet closed) windows, and those of them that are visible.
int OpenWindowCountForTesting();
int VisibleWindowCountForTesting();
// Closes every open window (a test that failed halfway leaves none behind).
void CloseAllWindowsForTesting();

// True when the font has a glyph for every character of the text.
bool FontCoversTextForTesting(HFONTX font, const std::string& text);

}  // namespace xcgui_testing
