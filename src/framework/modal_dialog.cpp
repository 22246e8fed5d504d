/*
 * Runs a layout window in its own modal loop and returns the result that EndModal stored, or -1
 * otherwise.
 */
#include "framework/modal_dialog.h"

#include "framework/fonts.h"
#include "platform/files.h"

namespace orvane {

int CModal_Dialog::Startup(const std::string& layout_file, const std::string&, HWINDOW parent,
                           int load_resources, int, const std::string&, int) {
    XInitXCGUI(nullptr);
    XC_EnableDebugFile(false);
    Fonts().InitFonts(1, std::string());
    Palette();
    return DoModal(layout_file, parent, load_resources);
}

int CModal_Dialog::DoModal(const std::string& layout_file, HWINDOW parent, int load_resources) {
    // Resets the result to -1 and closes any window the object still holds, before a new one is
    // loaded.
    EndModal(-1);
    const std::string layout_path = platform::JoinPath(program_folder_, layout_file);
    if (load_resources != 0) {
        XC_LoadResource(platform::JoinPath(program_folder_, "resource.res"), program_folder_);
    }
    HWINDOW window = XC_LoadLayout(layout_path, parent);
    if (window != nullptr) {
        AttachWindow(window);
        // InitWindow may have closed it again: these then do nothing.
        XWnd_AdjustLayout(window);
        XWnd_AdjustLayoutObject(window);
        XWnd_RedrawWnd(window, false);
        XWnd_ShowWindow(window, SW_SHOW);
    }
    // The modal loop runs until the window closes; the result comes from EndModal if it was called
    // during the loop.
    XModalWnd_DoModal(window);
    return modal_result_;
}

void CModal_Dialog::EndModal(int result) {
    modal_result_ = result;
    Close(0);
}

}  // namespace orvane
