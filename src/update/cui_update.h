// The updater's window: one line of progress while the function library
// unpacks a package and starts the program named in it.
#pragma once

#include <string>

#include "framework/modeless_dialog.h"

namespace orvane {

inline constexpr const char* kUpdateInstanceName = "ui_kesmo_update_abcxyz";
inline constexpr const char* kUpdateLayout = "update\\ui_update.xml";
inline constexpr int kUpdateCloseTimer = 1;

class CUi_Update : public CModeless_Dialog {
public:
    // The single-instance check, the toolkit, the font table, "微软雅黑" at
    // 960 / DPI as the default font, then the window, built in code (the
    // layout file is not read).
    int Startup(const std::string& layout_file, const std::string& title, HWINDOW parent,
                int load_resources, int main_window, const std::string& instance_name,
                int console) override;
    void InitWindow() override {}
    // Message 2026: shows the value and text; a success after unpacking
    // closes the window, a failure of it closes it two timer ticks later.
    int Ziruzod_OnProgressIng(WPARAM wparam, LPARAM lparam, bool* handled) override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;

    // The package work for the decoded description: ordinal 5 with its
    // "Zip_Run", "UnZip" and "UnPack" (a box when it is no JSON).
    void StartPackageWork(const std::string& description);

    HELE progress_bar() const { return progress_bar_; }
    HXCGUI percent_text() const { return percent_text_; }
    HXCGUI status_text() const { return status_text_; }
    int GetTimerCount() const { return timer_count; }

private:
    void BuildWindow(const std::string& title);
    HIMAGE Skin(int number, int left, int top, int right, int bottom) const;

    HELE progress_bar_ = nullptr;
    HXCGUI percent_text_ = nullptr;
    HXCGUI status_text_ = nullptr;
    int timer_count = 0;
};

// The updater's start: the whole command line after the program name is
// its parameter. The boxes for a missing or undecodable parameter, then the
// window and its message loop. Returns the exit code (0).
int RunUpdater(const std::string& parameter);

}  // namespace orvane
