/*
 * Drives the installer window. InitWindow finds the pages and buttons by ID, binds every button to
 * one click handler and seeds the path edit with the stored folder or the default. Clicking
 * install with the agreement ticked shows the second page and hands the folder to the library's
 * Install, which answers with progress messages; a timer turns the ring until the first one
 * arrives. Ziruzod_OnProgressIng takes each record, shows its percentage or failure text, switches
 * pages at 99, and on success runs AfterInstall and closes the window.
 */
#include "install/cui_install.h"

#include <memory>

#include "core/deployment.h"
#include "core/function_library.h"
#include "core/progress_record.h"
#include "framework/bind_event.h"
#include "framework/controls.h"
#include "platform/console.h"
#include "platform/text.h"

namespace orvane::install {

namespace {

// Font table entries (10 pt, 10 pt underlined, 42 pt).
constexpr int kFontRegular = 5;
constexpr int kFontUnderlined = 6;
constexpr int kFontPercent = 25;
constexpr int kRingInset = 8;

// The path edit's colours: light text on the dark field, the orange caret.
constexpr COLORREF kPathPlaceholder = RGB(0x77, 0x77, 0x79);
constexpr COLORREF kPathText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kPathCaret = RGB(0xFF, 0x9C, 0x0E);

// Looks an element up by its ID name in the window's layout and casts the result to an element
// handle.
HELE Element(HWINDOW window, const char* id) {
    return reinterpret_cast<HELE>(XC_GetObjectByIDName(window, id));
}

}  // namespace

CUi_Install::~CUi_Install() = default;

void CUi_Install::InitWindow() {
    // The confirmation's layout lies beside this window's.
    popup_.SetProgramFolder(program_folder_);
    main_ = Element(window_, "@ID_Ele_Main");
    first_ = Element(window_, "@ID_Ele_MainFirst");
    first_self_ = Element(window_, "@ID_Ele_MainFirst_Self");
    first_default_ = Element(window_, "@ID_Ele_MainFirst_Default");
    second_ = Element(window_, "@ID_Ele_MainSecond");
    third_ = Element(window_, "@ID_Ele_MainThird");
    // The window opens on the first page, with the custom-path button shown and the default-path
    // one hidden.
    XEle_Show(first_self_, true);
    XEle_Show(first_default_, false);
    ShowPage(first_);

    annulus_.Create(Element(window_, "@ID_Ele_Annulus"), kRingInset);

    close_ = Element(window_, "@ID_BtnClose");
    minimize_ = Element(window_, "@ID_BtnMin");
    install_ = Element(window_, "@ID_Btn_Install");
    agree_ = Element(window_, "@ID_Cek_Agree");
    protocol_ = Element(window_, "@ID_Btn_Protocol");
    path_self_ = Element(window_, "@ID_Btn_InstallPathSelf");
    default_path_ = Element(window_, "@ID_Btn_DefaultPath");
    open_folder_ = Element(window_, "@ID_Btn_OpenCata");
    // All eight buttons share one handler, which tells them apart by comparing the element against
    // these fields.
    for (HELE button : {close_, minimize_, install_, agree_, protocol_, path_self_, default_path_,
                        open_folder_}) {
        XC_BIND(button, XE_BNCLICK, 1, &CUi_Install::Ziruzod_OnBtnClick);
    }
    SetObjectText(reinterpret_cast<HXCGUI>(install_), "开始安装", GetFont(kFontRegular));
    SetObjectText(reinterpret_cast<HXCGUI>(agree_), "同意", GetFont(kFontRegular));
    SetObjectText(reinterpret_cast<HXCGUI>(protocol_), "<<orvane加速器用户协议>>",
                  GetFont(kFontUnderlined));
    SetObjectText(reinterpret_cast<HXCGUI>(path_self_), "自定义安装路径>>", GetFont(kFontRegular));
    SetObjectText(reinterpret_cast<HXCGUI>(default_path_), "默认路径", GetFont(kFontRegular));
    // The agreement starts ticked.
    XBtn_SetCheck(agree_, true);

    // The folder stored by the library for this product comes first; kDefaultFolder is used only
    // when none is stored.
    std::u16string folder = Library().StoredFolder(kProductDisplayName, kFolderValueName);
    if (folder.empty()) folder = platform::Utf8ToUtf16(kDefaultFolder);
    path_edit_ = ControlManager::Instance().CreateEdit(
        window_, u"@ID_Edit_InstallPath", GetFont(kFontRegular), kPathPlaceholder, kPathText,
        kPathCaret, 0, u"", false, true);
    XRichEdit_SetText(path_edit_, std::u16string_view(folder));
    SetGuardedEdit(path_edit_);

    percent_ = XC_GetObjectByIDName(window_, "@ID_Text_Percent");
    file_name_ = XC_GetObjectByIDName(window_, "@ID_Text_FileName");
    SetObjectText(percent_, "0%", GetFont(kFontPercent));
    SetObjectText(file_name_, "正在安装...", GetFont(kFontRegular));
}

void CUi_Install::ShowPage(HELE shown) {
    for (HELE page : {first_, second_, third_}) XEle_Show(page, page == shown);
}

std::u16string CUi_Install::Publisher() const {
    return platform::Utf8ToUtf16(Deployment().publisher_name);
}

int CUi_Install::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool* handled) {
    // handled stays false, letting the close go on, only when the first page is shown and the
    // confirmation answers 1; every other case consumes the click.
    if (element == close_) {
        // Only before the installation starts; afterwards the window stays.
        if (XEle_IsShow(first_) &&
            popup_.RunPopup(window_, "确定退出安装吗?") == 1) {
            *handled = false;
        } else {
            *handled = true;
        }
    } else if (element == install_) {
        const std::u16string folder = XRichEdit_GetTextW(path_edit_);
        // The ring timer starts here; the first progress report stops it.
        XWnd_SetTimer(window_, kRingTimer, kRingTimerPeriodMs);
        if (XBtn_IsCheck(agree_)) {
            ShowPage(second_);
            XEle_Redraw(main_);
            Library().Install(native_window_, u"orvane", u"orvane", folder, kProductDisplayName,
                              u"8.0.0", 596, Publisher());
        } else if (popup_.RunPopup(window_, "需要先同意orvane加速器用户协议") == 1) {
            XBtn_SetCheck(agree_, true);
            XEle_Redraw(agree_);
        }
    } else if (element == protocol_) {
        // The agreement button only writes a line to the console.
        platform::ConsoleWrite("协议地址跳转\n");
    } else if (element == path_self_) {
        // Swaps which of the two path buttons is visible; the default-path branch below swaps them
        // back.
        XEle_Show(first_self_, false);
        XEle_Show(first_default_, true);
        XEle_Redraw(first_);
    } else if (element == default_path_) {
        XEle_Show(first_self_, true);
        XEle_Show(first_default_, false);
        XEle_Redraw(first_);
    } else if (element == open_folder_) {
        // The picked folder replaces the edit's text, whatever it held.
        const std::u16string folder = Library().PickFolder(native_window_);
        platform::ConsoleWrite("选中目录..." + platform::Utf16ToUtf8(folder) + "\n");
        XRichEdit_SetText(path_edit_, std::u16string_view(folder));
        XEle_Redraw(path_edit_);
    }
    return 0;
}

int CUi_Install::Ziruzod_OnTimer(unsigned timer_id, bool* handled) {
    *handled = false;
    if (timer_id != kRingTimer) return 0;
    // Each tick moves the ring one step, so it keeps turning until a progress report sets its real
    // value.
    ++ring_count_;
    annulus_.SetValue(static_cast<float>(ring_count_));
    annulus_.Redraw();
    return 0;
}

int CUi_Install::Ziruzod_OnProgressIng(WPARAM wparam, LPARAM lparam, bool* handled) {
    *handled = false;
    // The record posted through wparam is owned here and deleted on every return path, the failure
    // path included.
    std::unique_ptr<ProgressRecord> record(reinterpret_cast<ProgressRecord*>(wparam));
    if (record == nullptr) return 0;
    XWnd_KillTimer(window_, kRingTimer);
    platform::ConsoleWrite("show:" + record->text + "--progress:" +
                           std::to_string(record->value) + "\n");
    if (lparam == kOutcomeFailure) {
        // The value is an error code, not a share of the work: the ring
        // and the percentage keep the last progress, and the status line
        // says what went wrong.
        SetObjectText(file_name_, "安装失败：" + record->text);
        return 0;
    }
    SetObjectText(percent_, std::to_string(record->value) + "%");
    annulus_.SetValue(static_cast<float>(record->value));
    annulus_.Redraw();
    // At 99 the main area is hidden and the third page shown in its place.
    if (record->value == 99) {
        XEle_Show(main_, false);
        XEle_Show(third_, true);
        XWnd_RedrawWnd(window_);
    }
    // On success, AfterInstall runs before the window closes with result 0.
    if (lparam == kOutcomeSuccess) {
        Library().AfterInstall();
        Close(0);
    }
    return 0;
}

}  // namespace orvane::install
