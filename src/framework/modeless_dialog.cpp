/*
 * Starts the toolkit for a top-level window and builds that window from a layout file. A second
 * instance stops before the toolkit starts. A main window also gets a process property that a
 * later start can find it by, plus its icon, tray events and a raise request.
 */
#include "framework/modeless_dialog.h"

#include "framework/fonts.h"
#include "framework/single_instance.h"
#include "platform/files.h"

namespace orvane {

namespace {

constexpr const char* kResourceFile = "resource.res";
constexpr int kRegularFontIndex = 5;

// For example, "ui/main.xml" gives "ui", and a path with no slash gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int CModeless_Dialog::Startup(const std::string& layout_file, const std::string& title,
                              HWINDOW parent, int load_resources, int main_window,
                              const std::string& instance_name, int console) {
    // Returns before the toolkit starts, so a second instance creates no window.
    if (!CheckSingleInstance(instance_name)) return 0;
    XInitXCGUI(nullptr);
    XC_EnableDebugFile(false);
    Fonts().InitFonts(1, std::string());
    Palette();
    // Entry 5 of the font table is the 10-point font with style 0.
    XC_SetDefaultFont(GetFont(kRegularFontIndex));
    CreateWindowFromLayout(layout_file, title, parent, load_resources, main_window, instance_name,
                           console);
    return 0;
}

int CModeless_Dialog::CreateWindowFromLayout(const std::string& layout_file,
                                             const std::string& title, HWINDOW parent,
                                             int load_resources, int main_window,
                                             const std::string& instance_name, int console) {
    if (console != 0) OpenDebugConsole();
    const std::string layout_path = platform::JoinPath(program_folder_, layout_file);
    if (load_resources != 0) {
        // A modeless window finds its resources beside its layout file.
        const std::string folder = FolderOf(layout_path);
        XC_LoadResource(platform::JoinPath(folder, kResourceFile), folder);
    }
    HWINDOW window = XC_LoadLayout(layout_path, parent);
    if (window == nullptr) return 0;
    AttachWindow(window);
    // AttachWindow runs InitWindow, which may close the window through Close(0) and clear window_.
    if (window_ == nullptr) return 0;  // the screen closed itself in InitWindow
    XWnd_SetTitle(window_, title);
    window_title_ = title;
    tray_tip_ = title;
    XWnd_AdjustLayout(window_);
    XWnd_AdjustLayoutObject(window_);
    XWnd_RedrawWnd(window_, false);
    XWnd_ShowWindow(window_, SW_SHOW);
    if (main_window != 0) {
        // A second start finds the running main window by this property.
        XWnd_SetProp(window_, instance_name, 1);
        SetWindowIcon(window_, title, kDefaultIconResource);
        BindTrayEvents();
        RaiseIfAskedBeforeTheWindow(instance_name);
    }
    return 0;
}

void CModeless_Dialog::SetWindowIcon(HWINDOW window, const std::string&, int icon_number) {
    // Only the low 16 bits of the number are used as the resource id, and the window keeps its
    // icon if loading fails.
    if (HIMAGE icon = XC_LoadIcon(instance_, icon_number & 0xFFFF)) XWnd_SetIcon(window, icon);
}

}  // namespace orvane
