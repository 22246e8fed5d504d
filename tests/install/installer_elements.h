// The installer's elements a person reads or presses, by ID, with the name
// the accessibility bus gives them and where in the window they are.
#pragma once

#include <vector>

namespace orvane::test {

enum class InstallerPlace {
    kPageOne,    // shown when the window opens
    kPathPanel,  // after "自定义安装路径>>"
    kPageTwo,    // while installing
};

struct InstallerElement {
    const char* id;
    const char* name;
    InstallerPlace place;
};

inline const std::vector<InstallerElement>& InstallerElements() {
    static const std::vector<InstallerElement> elements = {
        {"@ID_BtnClose", "关闭", InstallerPlace::kPageOne},
        {"@ID_BtnMin", "最小化", InstallerPlace::kPageOne},
        {"@ID_Btn_Install", "开始安装", InstallerPlace::kPageOne},
        {"@ID_Cek_Agree", "同意", InstallerPlace::kPageOne},
        {"@ID_Btn_Protocol", "<<orvane加速器用户协议>>", InstallerPlace::kPageOne},
        {"@ID_Btn_InstallPathSelf", "自定义安装路径>>", InstallerPlace::kPageOne},
        {"@ID_Edit_InstallPath", "安装目录", InstallerPlace::kPathPanel},
        {"@ID_Btn_OpenCata", "选择安装目录", InstallerPlace::kPathPanel},
        {"@ID_Btn_DefaultPath", "默认路径", InstallerPlace::kPathPanel},
        {"@ID_Ele_Annulus", "安装进度", InstallerPlace::kPageTwo},
        {"@ID_Text_Percent", "0%", InstallerPlace::kPageTwo},
        {"@ID_Text_FileName", "正在安装...", InstallerPlace::kPageTwo},
    };
    return elements;
}

}  // namespace orvane::test
