// The small borderless hint a window shows under the mouse while it is over
// something that explains itself (the client's acceleration-mode hint, the
// monitor's hops); built in code, anew for each showing.
#pragma once

#include <string>
#include <string_view>

#include "framework/modeless_dialog.h"

namespace orvane {

class CUi_ToolTip : public CModeless_Dialog {
  public:
    static constexpr int kWidth = 174;
    static constexpr int kHeight = 67;
    // Where the hint sits relative to the mouse.
    static constexpr int kLeftOfMouse = 150;
    static constexpr int kBelowMouse = 10;

    // Builds the window in code; only the parent is used.
    int CreateWindowFromLayout(const std::string& layout_file, const std::string& title,
                               HWINDOW parent, int load_resources, int main_window,
                               const std::string& instance_name, int console) override;

    // A new hint with that text, its left edge 150 px left of the mouse and
    // its top 10 px below it.
    void ShowTooltip(HWINDOW parent, std::u16string_view text);
    void ShowTooltip(HWINDOW parent, std::string_view text);

    HELE body() const { return body_; }
    HXCGUI text_shape() const { return text_; }

  private:
    HIMAGE background_ = nullptr;
    HXCGUI outer_layout_ = nullptr;
    HXCGUI inner_layout_ = nullptr;
    HELE body_ = nullptr;
    HXCGUI text_ = nullptr;
};

}  // namespace orvane
