// The installer's window "orvane安装": page 1 asks for the agreement and,
// on request, another folder; page 2 shows the installation as a ring and
// a percentage; page 3 shows that it is finished, and the window closes
// once the library reports success.
#pragma once

#include <string>

#include "framework/annulus_ctrl.h"
#include "framework/modeless_dialog.h"
#include "install/cui_popup.h"

namespace orvane::install {

inline constexpr const char* kInstallLayout = "orvane_install\\ui_install.xml";
inline constexpr const char* kInstallTitle = "orvane安装";
inline constexpr const char* kInstallInstanceName = "ui_orvane_install_abcxyz";
// What the library installs and records the folder under.
inline constexpr const char16_t* kProductDisplayName = u"orvane游戏加速器";
inline constexpr const char16_t* kFolderValueName = u"DisplayCata";
inline constexpr const char* kDefaultFolder = "/opt/orvane";
// Window timer of the ring's waiting animation.
inline constexpr unsigned kRingTimer = 1;
inline constexpr unsigned kRingTimerPeriodMs = 200;

class CUi_Install : public CModeless_Dialog {
  public:
    CUi_Install() = default;
    ~CUi_Install() override;

    void InitWindow() override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;
    int Ziruzod_OnTimer(unsigned timer_id, bool* handled) override;
    int Ziruzod_OnProgressIng(WPARAM wparam, LPARAM lparam, bool* handled) override;

    CUi_Popup& popup() { return popup_; }
    const CAnnulus_Ctrl& annulus() const { return annulus_; }
    int ring_count() const { return ring_count_; }

  private:
    void ShowPage(HELE shown);
    // The publisher named to the library (a deployment value).
    std::u16string Publisher() const;

    CUi_Popup popup_;
    int ring_count_ = 1;

    HELE main_ = nullptr;
    HELE first_ = nullptr;
    HELE first_self_ = nullptr;
    HELE first_default_ = nullptr;
    HELE second_ = nullptr;
    HELE third_ = nullptr;
    HELE close_ = nullptr;
    HELE minimize_ = nullptr;
    HELE install_ = nullptr;
    HELE agree_ = nullptr;
    HELE protocol_ = nullptr;
    HELE path_self_ = nullptr;
    HELE default_path_ = nullptr;
    HELE open_folder_ = nullptr;
    HELE path_edit_ = nullptr;
    HXCGUI percent_ = nullptr;
    HXCGUI file_name_ = nullptr;
    CAnnulus_Ctrl annulus_;
};

}  // namespace orvane::install
