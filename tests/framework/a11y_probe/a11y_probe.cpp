// A tiny toolkit program for the desktop-session test: shows a layout with a
// button and an edit and prints what happens to them; with --tray also puts
// an icon in the notification area and opens a menu.
//
//   a11y_probe LAYOUT [--tray]
#include <cstdio>
#include <string>

#include "framework/bind_event.h"
#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_testing.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Probe {
    int OnClick(HELE element, WPARAM, LPARAM, bool*) {
        Say("clicked " + XC_GetIDName(element));
        return 0;
    }
    int OnEdit(HELE element, bool*) {
        Say("edit " + XC_GetIDName(element) + " " + XRichEdit_GetText(element));
        return 0;
    }
    int OnMenuSelect(unsigned id, bool*) {
        Say("menu " + std::to_string(id));
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: a11y_probe LAYOUT [--tray]\n");
        return 2;
    }
    const bool tray = argc > 2 && std::string(argv[2]) == "--tray";
    XInitXCGUI(nullptr);
    HWINDOW window = XC_LoadLayout(argv[1]);
    if (window == nullptr) {
        std::fprintf(stderr, "layout: %s\n", XC_GetLastError().c_str());
        return 1;
    }
    Probe probe;
    auto button = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Btn_Probe"));
    auto edit = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Edit_Probe"));
    orvane::RegisterEvent(button, XE_BNCLICK, 1, &probe, &Probe::OnClick, "OnClick");
    XRichEdit_EnableChangeEvent(edit, true);
    orvane::RegisterEvent(edit, XE_RICHEDIT_CHANGE, 1, &probe, &Probe::OnEdit, "OnEdit");
    orvane::RegisterEvent(window, XWM_MENU_SELECT, 0, &probe, &Probe::OnMenuSelect, "OnMenu");
    XWnd_ShowWindow(window, SW_SHOW);

    if (tray) {
        // The host may need a moment to be seen.
        const bool available =
            xcgui_testing::RunEventsUntilForTesting([] { return XTray_IsAvailable(); }, 10000);
        Say(std::string("tray available ") + (available ? "1" : "0"));
        Say(std::string("tray added ") +
            (XTray_Add(window, 100, nullptr, "probe", WM_USER + 1) ? "1" : "0"));
        HMENUX menu = XMenu_Create();
        XMenu_AddItem(menu, 201, "显示");
        XMenu_AddItem(menu, 203, "退出");
        Say(std::string("menu shown ") +
            (XMenu_Popup(menu, XWnd_GetHWND(window), 100, 100) ? "1" : "0"));
    }
    Say("ready");
    XRunXCGUI();
    XExitXCGUI();
    return 0;
}
