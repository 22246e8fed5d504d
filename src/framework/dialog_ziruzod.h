// The frame every window of the programs is built on: its window, the
// buttons Enter and Escape click, the edit Ctrl+C must not copy from, the
// edition's names, fonts and colours, and the frame's own window messages.
#pragma once

#include <memory>
#include <string>

#include "core/progress_record.h"
#include "framework/xcgui/xcgui.h"

namespace orvane {

class ColorPalette;
class FontTable;
class FunctionLibrary;

// Window messages of the frame (the function library and workers post them).
inline constexpr int kMsgEscape = 2024;
inline constexpr int kMsgPublic = 2025;
inline constexpr int kMsgCommunication = 2027;

inline constexpr int kDefaultIconResource = 101;

// Makes trace lines reach the terminal (developer option of a window).
void OpenDebugConsole();

class CDialog_ZiruZod {
public:
    CDialog_ZiruZod();
    CDialog_ZiruZod(const CDialog_ZiruZod&) = delete;
    CDialog_ZiruZod& operator=(const CDialog_ZiruZod&) = delete;

    // The 22 slots, in this order; window kinds and screens override them.
    virtual int Startup(const std::string& layout_file, const std::string& title, HWINDOW parent,
                        int load_resources, int main_window, const std::string& instance_name,
                        int console);
    virtual void InitWindow();
    // Message 2024: Close(0).
    virtual int Ziruzod_WindowEscape(WPARAM wparam, LPARAM lparam, bool* handled);
    virtual int Ziruzod_OnTimer(unsigned timer_id, bool* handled);
    virtual int Ziruzod_OnPublicMsg(WPARAM wparam, LPARAM lparam, bool* handled);
    // Message 2026: wparam is a ProgressRecord* this handler deletes (an
    // override that does not call this one deletes it itself); lparam the
    // outcome.
    virtual int Ziruzod_OnProgressIng(WPARAM wparam, LPARAM lparam, bool* handled);
    virtual void OnProgressText(int percentage, const std::string& text);
    virtual int Ziruzod_OnProgressCommunication(WPARAM wparam, LPARAM lparam, bool* handled);
    virtual int Ziruzod_OnEleMouseStay(HELE element, unsigned flags, POINT* point, bool* handled);
    virtual int Ziruzod_OnEleMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled);
    virtual int Ziruzod_OnEleMouseUp(HELE element, unsigned flags, POINT* point, LPARAM lparam,
                                     bool* handled);
    virtual int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    virtual int Ziruzod_OnEditChange(HELE element, bool* handled);
    virtual int Ziruzod_OnProgressChange(HELE element, int position, bool* handled);
    virtual int SpareHook15();
    virtual int Ziruzod_OnListSelectChange(HELE element, int previous_row, int current_row,
                                           bool* handled);
    virtual int Ziruzod_OnListTempCreateEnd(HELE element, list_item_i* item, int flag,
                                            bool* handled);
    virtual int SpareHook18();
    virtual int SpareHook19();
    virtual int Ziruzod_OnLVSelectChange(HELE element, int group, int item, bool* handled);
    virtual int Ziruzod_OnLVTempCreateEnd(HELE element, listView_item_i* item, int flag,
                                          bool* handled);
    virtual int SpareHook22();
    virtual ~CDialog_ZiruZod();

    // Takes the window: its native handle and module, the frame's own
    // messages (keys, 2024-2027, timers), the edition's names from the OEM
    // file, then InitWindow.
    void AttachWindow(HWINDOW window);
    // 0 closes the window (nothing without one), 1 hides it; other modes do
    // nothing.
    void Close(int mode);
    // Enter clicks the default button (the key goes on); Escape clicks the
    // close button or sends 2024 to the window; Ctrl+C / Ctrl+X drop the
    // guarded edit's selection so nothing is copied or cut.
    int Ziruzod_OnKeyDown(WPARAM key, LPARAM modifiers, bool* handled);

    // Frame exit of the program's main window: the fonts, then the toolkit.
    void FrameExit();

    void SetCloseButton(HELE button) { close_button_ = button; }
    void SetDefaultButton(HELE button) { default_button_ = button; }
    void SetGuardedEdit(HELE edit) { guarded_edit_ = edit; }
    HELE GetCloseButton() const { return close_button_; }
    HELE GetDefaultButton() const { return default_button_; }
    HELE GetGuardedEdit() const { return guarded_edit_; }

    HWINDOW GetWindow() const { return window_; }
    HWND GetNativeWindow() const { return native_window_; }
    HINSTANCE GetInstance() const { return instance_; }
    int GetIconResource() const { return icon_resource_; }
    const std::string& GetTrayTip() const { return tray_tip_; }
    void SetTrayTip(std::string tip) { tray_tip_ = std::move(tip); }
    const std::string& GetWindowTitle() const { return window_title_; }
    void SetWindowTitle(std::string title) { window_title_ = std::move(title); }
    const std::string& GetProgramFolder() const { return program_folder_; }
    // Where layouts, resources, fonts and the OEM file are looked for.
    void SetProgramFolder(std::string folder) { program_folder_ = std::move(folder); }
    const std::string& GetOemId() const { return oem_id_; }
    const std::string& GetProductDisplayName() const { return product_display_name_; }
    const std::string& GetProductShortName() const { return product_short_name_; }

    // Made on first use.
    FontTable& Fonts();
    ColorPalette& Palette();
    // Entries of the process-wide font table and the palette.
    HFONTX GetFont(int index);
    COLORREF GetColor(int index);

    // The function library the frame decodes the OEM file with and reports
    // successes to (null: the one beside the program). For tests.
    static void UseFunctionLibraryForTesting(const FunctionLibrary* library);

protected:
    const FunctionLibrary& Library() const;
    void ReadOem();

    HWINDOW window_ = nullptr;
    HWND native_window_ = nullptr;
    HINSTANCE instance_ = nullptr;
    void* reserved_ = nullptr;
    HELE guarded_edit_ = nullptr;
    HELE default_button_ = nullptr;
    HELE close_button_ = nullptr;
    std::string program_folder_;
    std::string spare_text1_;
    std::string window_title_ = "Dialog";
    std::string spare_text2_;
    std::string tray_tip_ = "Tray";
    std::string oem_id_ = "0";
    std::string product_display_name_ = "pellix游戏加速器";
    std::string product_short_name_ = "pellix";
    int icon_resource_ = kDefaultIconResource;
    std::unique_ptr<FontTable> font_table_;
    std::unique_ptr<ColorPalette> palette_;
};

}  // namespace orvane
