// Hooks for tests of menus and tray icons. Nothing in the programs calls
// these.
#pragma once

#include "framework/xcgui/xcgui.h"

namespace xcgui_testing {

// Offscreen there is no tray host: with this on, XTray_IsAvailable is true
// and icons are kept (not shown) so the windows' tray logic can run.
void PretendTrayHostForTesting(bool on);
// The QSystemTrayIcon* behind the window's icon (null for none), for
// sending it real activations.
void* TrayIconForTesting(HWINDOW window, int icon_id);

}  // namespace xcgui_testing
