// The settings window: start with the desktop session, what the main
// window's close button does, and whether a game starts by itself once it is
// accelerated. Each click takes effect and is written at once.
#pragma once

#include "framework/modal_dialog.h"

namespace orvane {

inline constexpr const char* kSetLayout = "orvane\\ui_set.xml";

class CUi_Set : public CModal_Dialog {
  public:
    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;

  private:
    HELE BindButton(const char* id, const char* text);
    // Checks the radio of the pair that matches on.
    static void ShowChoice(HELE on_radio, HELE off_radio, bool on);
    // The settings file keeps the choice even when the client does not end
    // in an orderly way.
    void Save();

    HXCGUI header_ = nullptr;
    HELE start_radio_ = nullptr;
    HELE unstart_radio_ = nullptr;
    HELE hide_tray_radio_ = nullptr;
    HELE close_main_radio_ = nullptr;
    HELE auto_game_radio_ = nullptr;
    HELE manual_game_radio_ = nullptr;
    HELE close_button_ = nullptr;
};

}  // namespace orvane
