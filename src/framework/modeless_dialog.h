// An ordinary top-level window built from a layout file; the program's main
// window is one.
#pragma once

#include "framework/dialog_tray.h"

namespace orvane {

class CModeless_Dialog : public CDialog_Tray {
public:
    // Single-instance check, toolkit start, fonts and palette (the table's
    // 10-point regular font becomes the default), then the window. A second
    // instance stops at the check. Returns 0.
    int Startup(const std::string& layout_file, const std::string& title, HWINDOW parent,
                int load_resources, int main_window, const std::string& instance_name,
                int console) override;

    // Appended after the tray's slots, in this order.
    // Loads the layout (program folder + layout file), with "resource.res"
    // beside it when asked; attaches the window (InitWindow runs) and, unless
    // the screen closed itself there, titles, lays out and shows it. A main
    // window gets the instance property, its icon and the tray. Returns 0.
    virtual int CreateWindowFromLayout(const std::string& layout_file, const std::string& title,
                                       HWINDOW parent, int load_resources, int main_window,
                                       const std::string& instance_name, int console);
    // The icon of that resource number from the window's module.
    virtual void SetWindowIcon(HWINDOW window, const std::string& title, int icon_number);
};

}  // namespace orvane
