// A window run in its own message loop until it closes, giving back a result.
#pragma once

#include "framework/dialog_ziruzod.h"

namespace orvane {

class CModal_Dialog : public CDialog_ZiruZod {
public:
    // Toolkit start, fonts and palette, then DoModal.
    int Startup(const std::string& layout_file, const std::string& title, HWINDOW parent,
                int load_resources, int main_window, const std::string& instance_name,
                int console) override;

    // Appended after the frame's slots. Closes a window the object still has,
    // loads the layout (program folder + layout file; "resource.res" from the
    // program folder when asked), attaches, lays out and shows it, and runs it
    // until it closes. Returns the result given to EndModal, -1 when the
    // window closed otherwise or could not be loaded.
    virtual int DoModal(const std::string& layout_file, HWINDOW parent, int load_resources);

    // Stores the result and closes the window.
    void EndModal(int result);
    int GetModalResult() const { return modal_result_; }

protected:
    int modal_result_ = -1;
};

}  // namespace orvane
