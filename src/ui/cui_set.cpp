/*
 * Builds the settings window from its layout and turns each radio click into a stored setting.
 * InitWindow binds every radio and the close button through BindButton, then checks one radio of
 * each pair from the current Settings. A click on either radio of a pair sets that pair's flag
 * from which radio was hit and writes the settings file straight away through Save. The close
 * button ends the window with -1.
 */
#include "ui/cui_set.h"

#include "core/log.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "framework/controls.h"

namespace orvane {

// Returns null when the layout has no element of that ID, so nothing gets bound; a null text keeps
// the layout's own caption.
HELE CUi_Set::BindButton(const char* id, const char* text) {
    HELE button = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, id));
    if (button == nullptr) return nullptr;
    if (text != nullptr) SetObjectText(button, std::string_view(text));
    XC_BIND(button, XE_BNCLICK, 1, &CUi_Set::Ziruzod_OnBtnClick);
    return button;
}

// Both radios are set, so the pair shows exactly one choice whatever state the layout started in.
void CUi_Set::ShowChoice(HELE on_radio, HELE off_radio, bool on) {
    XBtn_SetCheck(on_radio, on);
    XBtn_SetCheck(off_radio, !on);
}

void CUi_Set::InitWindow() {
    header_ = XC_GetObjectByIDName(window_, "@ID_Text_ModalHeader");
    SetObjectText(header_, std::string_view("设置"));
    SetObjectText(XC_GetObjectByIDName(window_, "@ID_Text_Set_AutoStart"),
                  std::string_view("开机启动"));
    SetObjectText(XC_GetObjectByIDName(window_, "@ID_Text_Set_WhenCloseWnd"),
                  std::string_view("当窗口关闭时"));
    SetObjectText(XC_GetObjectByIDName(window_, "@ID_Text_Set_StartGame"),
                  std::string_view("启动游戏"));

    start_radio_ = BindButton("@ID_Rad_Set_Start", "启动");
    unstart_radio_ = BindButton("@ID_Rad_Set_UnStart", "不启动");
    hide_tray_radio_ = BindButton("@ID_Rad_Set_HideTray", "程序最小化到托盘");
    close_main_radio_ = BindButton("@ID_Rad_Set_CloseMain", "直接退出程序");
    auto_game_radio_ = BindButton("@ID_Rad_Set_AutoStartGame", "加速完成，自动启动游戏");
    manual_game_radio_ = BindButton("@ID_Rad_Set_ManualStartGame", "手动启动游戏");
    close_button_ = BindButton("@ID_Btn_SetClose", nullptr);

    const Settings& settings = Settings::Instance();
    ShowChoice(start_radio_, unstart_radio_, settings.autostart());
    // Here the first radio is the exit one: exit_direct true checks close_main_radio_, false
    // checks hide_tray_radio_.
    ShowChoice(close_main_radio_, hide_tray_radio_, settings.exit_direct());
    ShowChoice(auto_game_radio_, manual_game_radio_, settings.autostart_game());
}

int CUi_Set::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == nullptr) return 0;
    Settings& settings = Settings::Instance();
    if (element == start_radio_ || element == unstart_radio_) {
        const bool on = element == start_radio_;
        settings.set_autostart(on);
        settings.SetAutostart(on);
        Save();
    } else if (element == hide_tray_radio_ || element == close_main_radio_) {
        settings.set_exit_direct(element == close_main_radio_);
        Save();
    } else if (element == auto_game_radio_ || element == manual_game_radio_) {
        settings.set_autostart_game(element == auto_game_radio_);
        Save();
    } else if (element == close_button_) {
        EndModal(-1);
    }
    return 0;
}

void CUi_Set::Save() {
    // A failed write is only logged: the setting already changed in memory stays changed and the
    // window carries on.
    if (!Settings::Instance().SaveSettings(program_folder_)) {
        LogToFile("Save settings failed");
    }
}

}  // namespace orvane
