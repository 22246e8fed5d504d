/*
 * Sets up toolkit controls found in a window's layout: text, colour and alignment helpers that act
 * on shape texts and buttons, presets for windows, elements and layouts, and wrappers for list
 * views, lists, combo boxes, edit fields and hover buttons. ControlManager builds list views,
 * lists and combo boxes in two steps: a Create call stores settings as the current wrapper, and
 * the matching Bind call looks the element up by id, configures it and files the wrapper under
 * that id. Edits are created, bound and filed in one call. A filed wrapper replaced under the same
 * id moves to a retired list.
 */
#include "framework/controls.h"

#include <cstdio>

#include "framework/bind_event.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// Height in pixels of each row of a combo box's drop-down, used for both the normal and the
// selected height.
constexpr int kComboItemHeight = 31;

// The toolkit takes UTF-8 strings while the wrappers keep UTF-16 ids and paths, so every id and
// path passes through this conversion.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Joins with a forward slash; for example folder "ui" and file "list.xml" give "ui/list.xml", and
// an empty folder gives "/list.xml".
std::u16string TemplatePath(std::u16string_view folder, std::u16string_view file) {
    std::u16string path(folder);
    path += u'/';
    path += file;
    return path;
}

// An empty path means no picture and returns nullptr without loading; otherwise the picture is
// loaded adaptively with the four values of kScrollPictureEdges.
HIMAGE LoadScrollPicture(std::u16string_view path) {
    if (path.empty()) return nullptr;
    return XImage_LoadFileAdaptive(U8(path), kScrollPictureEdges[0], kScrollPictureEdges[1],
                                   kScrollPictureEdges[2], kScrollPictureEdges[3]);
}

// size < 0 keeps the view's own bar size.
void ApplyBarLook(HELE view, int size, std::u16string_view back_picture,
                  std::u16string_view slider_picture) {
    if (size >= 0) XSView_SetScrollBarSize(view, size);
    // Each picture is loaded once and shared by both bars; a null picture leaves that part of the
    // bar unchanged.
    HIMAGE back = LoadScrollPicture(back_picture);
    HIMAGE slider = LoadScrollPicture(slider_picture);
    // Either bar may be missing; the loop styles whichever of the vertical and horizontal bars
    // exist and hides their arrow buttons.
    for (HELE bar : {XSView_GetScrollBarV(view), XSView_GetScrollBarH(view)}) {
        if (bar == nullptr) continue;
        XSBar_ShowButton(bar, false);
        XEle_EnableBkTransparent(bar, true);
        if (back != nullptr) XEle_AddBkImage(bar, XC_STATE_NORMAL, back);
        HELE thumb = XSBar_GetButtonSlider(bar);
        XEle_EnableBkTransparent(thumb, true);
        if (slider != nullptr) {
            // The thumb gets the same picture for the normal, hover and pressed states.
            for (int state : {XC_STATE_NORMAL, XC_STATE_HOVER, XC_STATE_PRESSED}) {
                XEle_AddBkImage(thumb, state, slider);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Element helpers

void SetObjectText(HXCGUI object, std::u16string_view text, HFONTX font) {
    // Only shape texts and buttons take text; any other object type is ignored. A null font keeps
    // the object's current font.
    switch (XC_GetObjectType(object)) {
        case XC_SHAPE_TEXT:
            if (font != nullptr) XShapeText_SetFont(object, font);
            XShapeText_SetText(object, text);
            break;
        case XC_BUTTON: {
            HELE button = reinterpret_cast<HELE>(object);
            if (font != nullptr) XEle_SetFont(button, font);
            XBtn_SetText(button, text);
            // Only the button branch asks for a redraw.
            XEle_Redraw(button);
            break;
        }
        default:
            break;
    }
}

void SetObjectText(HXCGUI object, std::string_view text, HFONTX font) {
    // The UTF-8 overload converts and forwards to the UTF-16 version.
    SetObjectText(object, platform::Utf8ToUtf16(text), font);
}

// The colour is applied at full opacity (alpha 255); objects other than shape texts and buttons
// are ignored.
void SetObjectTextColor(HXCGUI object, COLORREF color) {
    switch (XC_GetObjectType(object)) {
        case XC_SHAPE_TEXT:
            XShapeText_SetTextColor(object, color, 255);
            break;
        case XC_BUTTON:
            XEle_SetTextColor(reinterpret_cast<HELE>(object), color, 255);
            break;
        default:
            break;
    }
}

void SetObjectTextAlign(HXCGUI object, int align) {
    // The same type dispatch as SetObjectText; align is passed to the toolkit unchanged.
    switch (XC_GetObjectType(object)) {
        case XC_SHAPE_TEXT:
            XShapeText_SetTextAlign(object, align);
            break;
        case XC_BUTTON:
            XBtn_SetTextAlign(reinterpret_cast<HELE>(object), align);
            break;
        default:
            break;
    }
}

// Gives a window no border and no edge resizing, lets it be dragged by its body, and has it draw
// its own background with transparency type 1 at full alpha.
void ApplyWindowPreset(HWINDOW window) {
    XWnd_SetBorderSize(window, 0, 0, 0, 0);
    XWnd_EnableDragBorder(window, false);
    XWnd_EnableDragWindow(window, true);
    XWnd_EnableDrawBk(window, true);
    XWnd_SetTransparentType(window, 1);
    XWnd_SetTransparentAlpha(window, 255);
}

// Makes an element decorative only: it takes no focus, draws no focus frame or border, has a
// transparent background and lets mouse input through.
void ApplyElementPreset(HELE element) {
    XEle_EnableFocus(element, false);
    XEle_EnableDrawFocus(element, false);
    XEle_EnableDrawBorder(element, false);
    XEle_EnableBkTransparent(element, true);
    XEle_EnableMouseThrough(element, true);
}

void SetElementBackgroundPicture(HELE element, HIMAGE picture) {
    // The picture is added for the normal state only.
    XEle_AddBkImage(element, XC_STATE_NORMAL, picture);
}

// Makes the layout fill its parent in both directions, centres its children, and removes padding
// and spacing.
void ApplyLayoutPreset(HXCGUI layout) {
    XLayoutItem_SetWidth(layout, XC_SIZE_FILL, 0);
    XLayoutItem_SetHeight(layout, XC_SIZE_FILL, 0);
    XLayout_SetAlignH(layout, XC_ALIGN_CENTER);
    XLayout_SetAlignV(layout, XC_ALIGN_CENTER);
    XLayout_SetPadding(layout, 0, 0, 0, 0);
    XLayout_SetSpace(layout, 0);
    XLayout_Show(layout, true);
}

// ---------------------------------------------------------------------------
// Lists and list views

void CListDefault_Ctrl::ApplyScrollBarLook(HELE view) const {
    // Uses the bar size and the two pictures that FillWrapper stored in the wrapper.
    ApplyBarLook(view, scroll_bar_size, scroll_back_picture, scroll_slider_picture);
}

// Looks the id up in the wrapper's window; a missing id or an object that is not an element gives
// nullptr.
HELE CListDefault_Ctrl::Lookup(std::u16string_view id) const {
    HXCGUI object = XC_GetObjectByIDName(window, U8(id));
    return XC_IsHELE(object) ? reinterpret_cast<HELE>(object) : nullptr;
}

CListView_Ctrl::Handles CListView_Ctrl::Bind(std::u16string_view id) {
    // Handles are reset first, so a failed lookup returns empty handles rather than those of an
    // earlier bind.
    handles = {};
    HELE view = Lookup(id);
    if (view == nullptr) return handles;
    XListView_SetItemTemplateXML(view, U8(template_path));
    HXCGUI adapter = XListView_CreateAdapter(view);
    // The view gets its spacing, single selection, item size, only a vertical bar and line sizes
    // 10 and 20 before the scroll bar look is applied.
    XListView_SetRowSpace(view, row_space);
    XListView_SetColumnSpace(view, column_space);
    XListView_EnableMultiSel(view, false);
    XListView_SetGroupHeight(view, group_height);
    XListView_SetItemSize(view, item_width, item_height);
    XSView_ShowSBarH(view, false);
    XSView_ShowSBarV(view, true);
    XSView_SetLineSize(view, 10, 20);
    ApplyScrollBarLook(view);
    handles = {view, adapter};
    return handles;
}

CList_Ctrl::Handles CList_Ctrl::Bind(std::u16string_view id, HFONTX font) {
    handles = {};
    // The font is stored before the lookup; OnListHeaderCreateEnd applies it to the header's text
    // shapes.
    header_font = font;
    HELE list = Lookup(id);
    if (list == nullptr) return handles;
    HELE header = XList_GetHeaderHELE(list);
    XEle_EnableBkTransparent(header, true);
    XEle_EnableDrawBorder(header, false);
    XEle_EnableDrawFocus(header, false);
    XEle_EnableFocus(header, false);
    // Both handlers are members of this wrapper, which is bound as the object. Mode 0 leaves out
    // the element; mode 1 passes the list first, as the four-parameter OnListHeaderCreateEnd
    // expects.
    XC_BIND(list, XE_LIST_HEADER_DRAWITEM, 0, &CList_Ctrl::OnListHeaderDrawItem);
    XC_BIND(list, XE_LIST_HEADER_TEMP_CREATE_END, 1, &CList_Ctrl::OnListHeaderCreateEnd);
    XList_SetItemTemplateXML(list, U8(template_path));
    XList_EnableFixedRowBottom(list, false);
    XList_EnableDragChangeColumnWidth(list, false);
    XList_SetRowSpace(list, row_space);
    XList_EnableMultiSel(list, false);
    // Per CreateList, the three sizes given there are read here as the header height and the
    // normal and selected row heights.
    XList_SetHeaderHeight(list, header_height());
    XList_SetItemHeightDefault(list, row_height(), selected_row_height());
    XSView_ShowSBarH(list, false);
    XSView_ShowSBarV(list, true);
    // A map adapter feeds the header and a table adapter feeds the rows.
    HXCGUI header_adapter = XAdMap_Create();
    HXCGUI row_adapter = XAdTable_Create();
    XList_BindAdapterHeader(list, header_adapter);
    XList_BindAdapter(list, row_adapter);
    ApplyScrollBarLook(list);
    handles = {list, header_adapter, row_adapter};
    return handles;
}

int CList_Ctrl::OnListHeaderDrawItem(HDRAW, list_header_item_i*, bool*) {
    // The header draws itself from its template.
    return 0;
}

// Runs once the header template is built: in every column, each text shape with template item id
// 100 to 103 gets header_font, and other ids or object types are skipped.
int CList_Ctrl::OnListHeaderCreateEnd(HELE list, list_header_item_i* item, LPARAM lparam, bool*) {
    const int columns = XList_GetColumnCount(list);
    for (int column = 0; column < columns; ++column) {
        for (int item_id = 100; item_id <= 103; ++item_id) {
            HXCGUI object = XList_GetHeaderTemplateObject(list, column, item_id);
            if (XC_GetObjectType(object) == XC_SHAPE_TEXT) XShapeText_SetFont(object, header_font);
        }
    }
    // snprintf truncates to the 64-byte buffer; the header index is -1 when item is null.
    char line[64];
    std::snprintf(line, sizeof line, "列表头:%d--lParam:%d\n", item != nullptr ? item->index : -1,
                  static_cast<int>(lparam));
    platform::ConsoleWrite(line);
    return 0;
}

// ---------------------------------------------------------------------------
// Combo boxes

CComboBox_Ctrl::Handles CComboBox_Ctrl::Bind() {
    handles = {};
    HXCGUI object = XC_GetObjectByIDName(window, U8(id));
    // Only a combo box is configured; an object of any other type returns empty handles.
    if (XC_GetObjectType(object) != XC_COMBOBOX) return handles;
    HELE combo = reinterpret_cast<HELE>(object);
    XComboBox_SetItemTemplateXML(combo, U8(TemplatePath(template_folder, template_file)));
    XEle_SetFont(combo, font);
    HXCGUI adapter = XComboBox_CreateAdapter(combo);
    // The drop-down's table adapter gets a single column named "name".
    XAdTable_AddColumn(adapter, "name");
    // Read-only with editing off, so the user can only pick an entry from the list.
    XComboBox_EnableReadOnly(combo, true);
    XComboBox_SetHeaderText(combo, U8(header_text));
    XComboBox_SetBorderSize(combo, 15, 5, 3, 3);
    XComboBox_EnableEdit(combo, false);
    // Mode 0 leaves out the combo element, so the handler gets the popup window and the list box
    // and reads the combo from handles.
    XC_BIND(combo, XE_COMBOBOX_POPUP_LIST, 0, &CComboBox_Ctrl::OnComboBoxPopupList);
    handles = {combo, adapter};
    return handles;
}

// Runs each time the drop-down opens. It styles the rows with three state pictures, fills the
// popup with white at full alpha, applies the scroll bar look and places the popup under the combo
// box.
int CComboBox_Ctrl::OnComboBoxPopupList(HWINDOW popup, HELE list_box, bool*) {
    const std::string folder = U8(picture_folder);
    // Picture names are relative to picture_folder and are loaded again on every opening.
    auto picture = [&folder](const std::u16string& name) {
        return XImage_LoadFile(platform::JoinPath(folder, U8(name)));
    };
    XEle_EnableBkTransparent(list_box, true);
    XListBox_SetItemHeightDefault(list_box, kComboItemHeight, kComboItemHeight);
    XListBox_SetRowSpace(list_box, 1);
    XListBox_AddItemBkImage(list_box, XC_STATE_NORMAL, picture(item_normal_picture));
    XListBox_AddItemBkImage(list_box, XC_STATE_HOVER, picture(item_hover_picture));
    XListBox_AddItemBkImage(list_box, XC_STATE_PRESSED, picture(item_pressed_picture));

    XWnd_EnableDrawBk(popup, false);
    XWnd_SetTransparentType(popup, 1);
    XWnd_SetTransparentAlpha(popup, 255);
    XBkM_AddFill(XWnd_GetBkManager(popup), XC_STATE_NORMAL, kWhite, 255);

    // ApplyBarLook takes UTF-16 paths, so the joined UTF-8 path is converted back.
    const auto full = [&folder](const std::u16string& name) {
        return platform::Utf8ToUtf16(platform::JoinPath(folder, U8(name)));
    };
    // -1 keeps the list box's own bar size.
    ApplyBarLook(list_box, -1, full(scroll_back_picture), full(scroll_slider_picture));

    // Straight under the combo box, keeping the drop-down's own size.
    RECT owner{}, combo_rect{}, drop{};
    HELE combo = handles.element;
    // All three rectangles must be read; if one fails the popup keeps the toolkit's placement.
    if (XWnd_GetRect(XEle_GetWindow(combo), &owner) && XEle_GetWndRect(combo, &combo_rect) &&
        XWnd_GetRect(popup, &drop)) {
        const int width = drop.right - drop.left;
        const int height = drop.bottom - drop.top;
        // Example: an owner window at screen (100, 200) and a combo box with left 30 and bottom 60
        // inside it place the popup at (130, 260) with its width and height unchanged.
        RECT placed{owner.left + combo_rect.left, owner.top + combo_rect.bottom, 0, 0};
        placed.right = placed.left + width;
        placed.bottom = placed.top + height;
        XWnd_SetRect(popup, &placed);
    }
    RECT body{};
    // The list box then fills the popup's whole client area from the origin; a client rectangle of
    // 200 by 150 gives a 200 by 150 list box.
    if (XWnd_GetClientRect(popup, &body)) {
        const RECT fill{0, 0, body.right - body.left, body.bottom - body.top};
        XEle_SetRect(list_box, &fill, true);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Edit fields

HELE CEdit_Ctrl::Bind() {
    // Cleared first, so a failed bind leaves no stale element behind.
    element = nullptr;
    HXCGUI object = XC_GetObjectByIDName(window, U8(id));
    // Only a rich edit is accepted; any other object type returns nullptr.
    if (XC_GetObjectType(object) != XC_RICHEDIT) return nullptr;
    HELE edit = reinterpret_cast<HELE>(object);
    XEle_SetFont(edit, font);
    XRichEdit_SetPlaceholderColor(edit, placeholder_color, 255);
    XEle_SetTextColor(edit, text_color, 255);
    XRichEdit_SetCaretColor(edit, caret_color);
    XRichEdit_SetRowHeight(edit, row_height);
    XRichEdit_SetPlaceholder(edit, U8(placeholder));
    XRichEdit_EnableAutoSelAll(edit, true);
    XRichEdit_EnablePassword(edit, password);
    // A password is one line; other fields keep what their layout says.
    if (password) XRichEdit_EnableMultiLine(edit, false);
    XRichEdit_EnableReadOnly(edit, read_only);
    // Change events are enabled for every field, password or not.
    XRichEdit_EnableChangeEvent(edit, true);
    element = edit;
    return edit;
}

// ---------------------------------------------------------------------------
// Hover buttons

void CButton_Ctrl::Bind(HELE target, COLORREF normal, COLORREF hover) {
    // The two colours are kept because the mouse handlers switch between them; the button starts
    // in normal_color.
    button = target;
    normal_color = normal;
    hover_color = hover;
    XEle_SetTextColor(button, normal_color, 255);
    // Mode 1 passes the button first; resting the mouse sets hover_color and leaving restores
    // normal_color, each followed by a redraw.
    XC_BIND(button, XE_MOUSESTAY, 1, &CButton_Ctrl::OnMouseStay);
    XC_BIND(button, XE_MOUSELEAVE, 1, &CButton_Ctrl::OnMouseLeave);
}

int CButton_Ctrl::OnMouseStay(HELE element, WPARAM, LPARAM, bool*) {
    XEle_SetTextColor(element, hover_color, 255);
    XEle_Redraw(element);
    return 0;
}

int CButton_Ctrl::OnMouseLeave(HELE element, WPARAM, LPARAM, bool*) {
    XEle_SetTextColor(element, normal_color, 255);
    XEle_Redraw(element);
    return 0;
}

// ---------------------------------------------------------------------------
// The manager

ControlManager& ControlManager::Instance() {
    // A function-local static, built on first use and shared by every caller.
    static ControlManager manager;
    return manager;
}

// Files a wrapper under its id. A new id is inserted. For a taken id, the old wrapper moves to the
// retired list of its kind and is not destroyed, because its bound handlers are never unbound
// here; the new wrapper then takes the slot.
template <class W>
void ControlManager::File(Map<W>& map, std::u16string_view id, std::unique_ptr<W> wrapper) {
    auto found = map.find(id);
    if (found == map.end()) {
        map.emplace(std::u16string(id), std::move(wrapper));
        return;
    }
    // Lists and list views share lists_ and one retired list; both are filed with W set to
    // CListDefault_Ctrl, so they reach the last branch.
    if constexpr (std::is_same_v<W, CComboBox_Ctrl>) {
        retired_combo_boxes_.push_back(std::move(found->second));
    } else if constexpr (std::is_same_v<W, CEdit_Ctrl>) {
        retired_edits_.push_back(std::move(found->second));
    } else {
        retired_lists_.push_back(std::move(found->second));
    }
    found->second = std::move(wrapper);
}

namespace {

// Copies the settings into the shared base. The three sizes always land in group_height,
// item_width and item_height, whatever the wrapper kind.
void FillWrapper(CListDefault_Ctrl& wrapper, HWINDOW window, std::u16string template_path,
                 int first_size, int second_size, int third_size, int scroll_bar_size,
                 std::u16string_view back_picture, std::u16string_view slider_picture,
                 int row_space, int column_space) {
    wrapper.window = window;
    wrapper.template_path = std::move(template_path);
    wrapper.group_height = first_size;
    wrapper.item_width = second_size;
    wrapper.item_height = third_size;
    wrapper.scroll_bar_size = scroll_bar_size;
    wrapper.scroll_back_picture = back_picture;
    wrapper.scroll_slider_picture = slider_picture;
    wrapper.row_space = row_space;
    wrapper.column_space = column_space;
}

}  // namespace

void ControlManager::CreateListView(HWINDOW window, std::u16string_view template_folder,
                                    std::u16string_view template_file, int group_height,
                                    int item_width, int item_height, int scroll_bar_size,
                                    std::u16string_view back_picture,
                                    std::u16string_view slider_picture, int row_space,
                                    int column_space) {
    // Replaces any list view that was created but not yet bound; the unique_ptr destroys that one.
    current_list_view_ = std::make_unique<CListView_Ctrl>();
    FillWrapper(*current_list_view_, window, TemplatePath(template_folder, template_file),
                group_height, item_width, item_height, scroll_bar_size, back_picture,
                slider_picture, row_space, column_space);
}

CListView_Ctrl::Handles ControlManager::BindListView(std::u16string_view id) {
    // Without an earlier CreateListView there is nothing to bind, so empty handles are returned;
    // each Create is used up by one Bind.
    if (!current_list_view_) return {};
    CListView_Ctrl* wrapper = current_list_view_.get();
    // The wrapper is bound first and filed afterwards, so it is filed under the id even when the
    // lookup failed.
    const CListView_Ctrl::Handles handles = wrapper->Bind(id);
    // Converts the unique_ptr to the base type; afterwards current_list_view_ is empty.
    File<CListDefault_Ctrl>(lists_, id, std::move(current_list_view_));
    return handles;
}

void ControlManager::CreateList(HWINDOW window, std::u16string_view template_folder,
                                std::u16string_view template_file, int header_height,
                                int row_height, int selected_row_height, int scroll_bar_size,
                                std::u16string_view back_picture,
                                std::u16string_view slider_picture, int row_space,
                                int column_space) {
    // A list reads the three sizes as header height and row heights.
    current_list_ = std::make_unique<CList_Ctrl>();
    FillWrapper(*current_list_, window, TemplatePath(template_folder, template_file), header_height,
                row_height, selected_row_height, scroll_bar_size, back_picture, slider_picture,
                row_space, column_space);
}

CList_Ctrl::Handles ControlManager::BindList(std::u16string_view id, HFONTX header_font) {
    // As with list views: nothing to bind without CreateList, and the wrapper is filed even when
    // Bind found no list.
    if (!current_list_) return {};
    CList_Ctrl* wrapper = current_list_.get();
    const CList_Ctrl::Handles handles = wrapper->Bind(id, header_font);
    File<CListDefault_Ctrl>(lists_, id, std::move(current_list_));
    return handles;
}

// Only stores the settings; the window is not touched until BindComboBox.
void ControlManager::CreateComboBox(HWINDOW window, std::u16string_view id,
                                    std::u16string_view picture_folder,
                                    std::u16string_view template_folder,
                                    std::u16string_view template_file, HFONTX font) {
    auto wrapper = std::make_unique<CComboBox_Ctrl>();
    wrapper->window = window;
    wrapper->id = id;
    wrapper->picture_folder = picture_folder;
    wrapper->template_folder = template_folder;
    wrapper->template_file = template_file;
    wrapper->font = font;
    current_combo_box_ = std::move(wrapper);
}

CComboBox_Ctrl::Handles ControlManager::BindComboBox() {
    if (!current_combo_box_) return {};
    CComboBox_Ctrl* wrapper = current_combo_box_.get();
    const CComboBox_Ctrl::Handles handles = wrapper->Bind();
    // The id is copied before ownership moves into File, so the key is not read from the wrapper
    // being filed.
    const std::u16string id = wrapper->id;
    File(combo_boxes_, id, std::move(current_combo_box_));
    return handles;
}

// An edit is created, bound and filed in one call; it is filed even when Bind found no rich edit
// and returned nullptr.
HELE ControlManager::CreateEdit(HWINDOW window, std::u16string_view id, HFONTX font,
                                COLORREF placeholder_color, COLORREF text_color,
                                COLORREF caret_color, int row_height,
                                std::u16string_view placeholder, bool password, bool read_only) {
    auto wrapper = std::make_unique<CEdit_Ctrl>();
    wrapper->window = window;
    wrapper->id = id;
    wrapper->font = font;
    wrapper->placeholder_color = placeholder_color;
    wrapper->text_color = text_color;
    wrapper->caret_color = caret_color;
    wrapper->row_height = row_height;
    wrapper->placeholder = placeholder;
    wrapper->password = password;
    wrapper->read_only = read_only;
    HELE edit = wrapper->Bind();
    File(edits_, id, std::move(wrapper));
    return edit;
}

// Lists and list views share lists_, so dynamic_cast gives nullptr when the id holds the other
// kind; for example FindList on a list view's id returns nullptr.
CListView_Ctrl* ControlManager::FindListView(std::u16string_view id) const {
    auto found = lists_.find(id);
    return found != lists_.end() ? dynamic_cast<CListView_Ctrl*>(found->second.get()) : nullptr;
}

CList_Ctrl* ControlManager::FindList(std::u16string_view id) const {
    auto found = lists_.find(id);
    return found != lists_.end() ? dynamic_cast<CList_Ctrl*>(found->second.get()) : nullptr;
}

CComboBox_Ctrl* ControlManager::FindComboBox(std::u16string_view id) const {
    // nullptr for an id that was never filed.
    auto found = combo_boxes_.find(id);
    return found != combo_boxes_.end() ? found->second.get() : nullptr;
}

CEdit_Ctrl* ControlManager::FindEdit(std::u16string_view id) const {
    // nullptr for an unknown id, including one whose bind failed and was never filed by
    // CreateEdit.
    auto found = edits_.find(id);
    return found != edits_.end() ? found->second.get() : nullptr;
}

}  // namespace orvane
