// Control wrappers: every list, list view, combo box and edit field of the
// client is set up here so that they all scroll, space and look alike, and
// the small helpers every screen uses for texts, colours and presets.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/xcgui/xcgui.h"

namespace orvane {

// ---------------------------------------------------------------------------
// Element helpers

// Shape text (62): font (when given) and text. Button (22): font (when
// given), button text, redraw. Any other object is left alone.
void SetObjectText(HXCGUI object, std::u16string_view text, HFONTX font = nullptr);
void SetObjectText(HXCGUI object, std::string_view text, HFONTX font = nullptr);
// Text colour (alpha 255) of a shape text or a button.
void SetObjectTextColor(HXCGUI object, COLORREF color);
// Text alignment of a shape text or a button.
void SetObjectTextAlign(HXCGUI object, int align);

// A window built in code: no body margin, fixed size, dragged by its body,
// see-through where nothing is drawn.
void ApplyWindowPreset(HWINDOW window);
// An element that only shows its background: no focus, no border, the mouse
// passes through it.
void ApplyElementPreset(HELE element);
void SetElementBackgroundPicture(HELE element, HIMAGE picture);
// A layout that fills its place and centres its items without gaps.
void ApplyLayoutPreset(HXCGUI layout);

// ---------------------------------------------------------------------------
// Wrappers

// Scroll bar picture edges (left, top, right, bottom).
inline constexpr int kScrollPictureEdges[4] = {2, 15, 2, 15};

// What lists and list views share: their window, template and scrolling.
class CListDefault_Ctrl {
  public:
    virtual ~CListDefault_Ctrl() = default;

    HWINDOW window = nullptr;
    std::u16string template_path;
    // A list reads these two as header height and row heights.
    int group_height = 0;
    int item_width = 100;
    int item_height = 80;
    int scroll_bar_size = 0;
    std::u16string scroll_back_picture;  // empty: the bar has no picture
    std::u16string scroll_slider_picture;
    int row_space = 3;
    int column_space = 0;

    // Size, hidden buttons and pictures of both scroll bars of a view.
    void ApplyScrollBarLook(HELE view) const;

  protected:
    HELE Lookup(std::u16string_view id) const;
};

class CListView_Ctrl : public CListDefault_Ctrl {
  public:
    struct Handles {
        HELE element = nullptr;
        HXCGUI adapter = nullptr;
    };
    // Template, adapter, spacing, item size and scroll bars on the element.
    Handles Bind(std::u16string_view id);

    Handles handles;
};

class CList_Ctrl : public CListDefault_Ctrl {
  public:
    struct Handles {
        HELE element = nullptr;
        HXCGUI header_adapter = nullptr;  // map
        HXCGUI row_adapter = nullptr;     // table
    };
    Handles Bind(std::u16string_view id, HFONTX header_font);

    int header_height() const { return group_height; }
    int row_height() const { return item_width; }
    int selected_row_height() const { return item_height; }

    int OnListHeaderDrawItem(HDRAW draw, list_header_item_i* item, bool* handled);
    // The header texts 100..103 get the header font.
    int OnListHeaderCreateEnd(HELE list, list_header_item_i* item, LPARAM lparam, bool* handled);

    Handles handles;
    HFONTX header_font = nullptr;
};

class CComboBox_Ctrl {
  public:
    struct Handles {
        HELE element = nullptr;
        HXCGUI adapter = nullptr;
    };
    Handles Bind();

    // Shapes the drop-down each time it opens and puts it under the combo.
    int OnComboBoxPopupList(HWINDOW popup, HELE list_box, bool* handled);

    HWINDOW window = nullptr;  // null: the newest window with the ID
    std::u16string id;
    std::u16string picture_folder;
    std::u16string template_folder;
    std::u16string template_file;
    std::u16string scroll_slider_picture = u"comb_scoll_slider.png";
    std::u16string scroll_back_picture = u"comb_scoll_back.png";
    std::u16string item_normal_picture = u"comb_listbox_normal.png";
    std::u16string item_hover_picture = u"comb_listbox_hover.png";
    std::u16string item_pressed_picture = u"comb_listbox_press.png";
    std::u16string header_text = u"请选择模式";
    HFONTX font = nullptr;

    Handles handles;
};

class CEdit_Ctrl {
  public:
    HELE Bind();

    HWINDOW window = nullptr;
    std::u16string id;
    HFONTX font = nullptr;
    COLORREF placeholder_color = 0;
    COLORREF text_color = 0;
    COLORREF caret_color = 0;
    int row_height = 0;
    std::u16string placeholder;
    bool password = false;
    bool read_only = false;

    HELE element = nullptr;
};

// A button whose text changes colour while the mouse is over it.
class CButton_Ctrl {
  public:
    void Bind(HELE button, COLORREF normal, COLORREF hover);

    int OnMouseStay(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);
    int OnMouseLeave(HELE element, WPARAM wparam, LPARAM lparam, bool* handled);

    COLORREF normal_color = RGB(0, 0, 0);
    COLORREF hover_color = RGB(255, 255, 255);
    HELE button = nullptr;
};

// ---------------------------------------------------------------------------
// The process-wide control manager

class ControlManager {
  public:
    static ControlManager& Instance();

    // Builds a list-view wrapper and makes it the current one.
    void CreateListView(HWINDOW window, std::u16string_view template_folder,
                        std::u16string_view template_file, int group_height, int item_width,
                        int item_height, int scroll_bar_size, std::u16string_view back_picture,
                        std::u16string_view slider_picture, int row_space, int column_space);
    // Sets the current list-view wrapper up on that element and files it
    // under the ID. Null handles without a current wrapper.
    CListView_Ctrl::Handles BindListView(std::u16string_view id);

    void CreateList(HWINDOW window, std::u16string_view template_folder,
                    std::u16string_view template_file, int header_height, int row_height,
                    int selected_row_height, int scroll_bar_size, std::u16string_view back_picture,
                    std::u16string_view slider_picture, int row_space, int column_space);
    CList_Ctrl::Handles BindList(std::u16string_view id, HFONTX header_font);

    // The drop-down pictures are read from picture_folder.
    void CreateComboBox(HWINDOW window, std::u16string_view id, std::u16string_view picture_folder,
                        std::u16string_view template_folder, std::u16string_view template_file,
                        HFONTX font);
    CComboBox_Ctrl::Handles BindComboBox();

    HELE CreateEdit(HWINDOW window, std::u16string_view id, HFONTX font, COLORREF placeholder_color,
                    COLORREF text_color, COLORREF caret_color, int row_height,
                    std::u16string_view placeholder, bool password, bool read_only);

    // The wrapper filed under an ID (null for none).
    CListView_Ctrl* FindListView(std::u16string_view id) const;
    CList_Ctrl* FindList(std::u16string_view id) const;
    CComboBox_Ctrl* FindComboBox(std::u16string_view id) const;
    CEdit_Ctrl* FindEdit(std::u16string_view id) const;

  private:
    ControlManager() = default;

    template <class W>
    using Map = std::map<std::u16string, std::unique_ptr<W>, std::less<>>;
    // A wrapper replaced under its ID (its window built anew) may still be
    // bound to live elements, so it is kept rather than freed.
    template <class W>
    void File(Map<W>& map, std::u16string_view id, std::unique_ptr<W> wrapper);

    Map<CComboBox_Ctrl> combo_boxes_;
    Map<CListDefault_Ctrl> lists_;  // lists and list views
    Map<CEdit_Ctrl> edits_;
    std::vector<std::unique_ptr<CComboBox_Ctrl>> retired_combo_boxes_;
    std::vector<std::unique_ptr<CListDefault_Ctrl>> retired_lists_;
    std::vector<std::unique_ptr<CEdit_Ctrl>> retired_edits_;
    std::unique_ptr<CListView_Ctrl> current_list_view_;
    std::unique_ptr<CList_Ctrl> current_list_;
    std::unique_ptr<CComboBox_Ctrl> current_combo_box_;
};

}  // namespace orvane
