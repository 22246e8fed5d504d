// Lists of the toolkit: data adapters (list view, table, map), list views and
// lists whose items are built from item template files, combo boxes with
// their drop-down list box, and scroll views with their scroll bars.
// Included by xcgui.h; the same rules hold (user-interface thread, dead
// handles do nothing).
//
// Item templates (docs/layout-format.md, "Item templates"): a file whose
// root is <template>, with an <item> part (list-view item or list row), an
// optional <group> part (list-view group header) and, for lists, a <header>
// part. Objects inside use the layout tags; `itemid="N"` names an object
// within its item (XListView_GetTemplateObject) and `binding="name2"` shows
// the adapter column of that name in it: a text column becomes the text of a
// <text>, <button> or <element>, an image column the picture of a
// <picture> (or the normal background picture of an element).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Handles of this family are HXCGUI (adapters) and HELE (views).

// Object types of this family (XC_GetObjectType).
inline constexpr int XC_LIST = 28;
inline constexpr int XC_LISTBOX = 29;
inline constexpr int XC_LISTVIEW = 30;
inline constexpr int XC_SCROLLVIEW = 31;
inline constexpr int XC_SCROLLBAR = 32;
inline constexpr int XC_COMBOBOX = 33;
inline constexpr int XC_ADAPTER_TABLE = 90;
inline constexpr int XC_ADAPTER_TREE = 91;
inline constexpr int XC_ADAPTER_LISTVIEW = 92;
inline constexpr int XC_ADAPTER_MAP = 93;

// Combo box events: e3 = the selected row.
inline constexpr int XE_COMBOBOX_SELECT = 70;
inline constexpr int XE_COMBOBOX_SELECT_END = 71;
// XE_COMBOBOX_POPUP_LIST (72): e3 = the drop-down's window (HWINDOW), e4 =
// its list box (HELE); sent each time the drop-down opens.
// XE_LIST_TEMP_CREATE_END (102): e3 = list_item_i*, e4 = 0 (new) or 1 (reused).
// XE_LIST_SELECT (106): e3 = previous row, e4 = current row (-1 = none).
// XE_LIST_HEADER_DRAWITEM (107): e3 = HDRAW, e4 = list_header_item_i*.
// XE_LIST_HEADER_TEMP_CREATE_END (111): e3 = list_header_item_i*, e4 = 0.
// XE_LISTVIEW_TEMP_CREATE_END (142): e3 = listView_item_i*, e4 = 0 / 1.
// XE_LISTVIEW_SELECT (146): e3 = group, e4 = item (-1, -1 = none).
// XE_LISTBOX_SELECT: e3 = previous row, e4 = current row.
inline constexpr int XE_LISTBOX_SELECT = 85;
// A scroll view scrolled: e3 = new position.
inline constexpr int XE_SCROLLVIEW_SCROLL_V = 123;

// What the template-created events hand over. hLayout is the item's root
// object (its template objects are inside); rcItem is in the view's
// content coordinates.
struct listView_item_i {
    int iGroup;  // group index
    int iItem;   // item index in the group, -1 for the group header itself
    std::intptr_t nUserData;
    int nState;  // XC_STATE_* of the item
    RECT rcItem;
    HXCGUI hLayout;
};

struct list_item_i {
    int index;   // row
    int iSubItem;
    std::intptr_t nUserData;
    int nState;
    RECT rcItem;
    HXCGUI hLayout;
};

struct list_header_item_i {
    int index;  // column
    std::intptr_t nUserData;
    bool bSort;
    int nSortType;
    int iColumnAdapter;
    int nState;
    RECT rcItem;
    HXCGUI hLayout;
    std::string name;  // the header adapter's column this header column shows
};

// ---------------------------------------------------------------------------
// Adapters. An adapter holds named columns of texts or pictures; views
// bound to it show them through their templates. A change to an adapter is
// shown after XListView_RefreshData / XList_RefreshData (whole view) or
// XListView_RefreshItem / XList_RefreshItem (one item): refilling a view is
// never done behind the caller's back. An adapter holds a reference on each
// picture it holds.

// List-view adapter: groups, each with items; groups and items have their
// own columns.
HXCGUI XAdListView_Create();
int XAdListView_Group_AddColumn(HXCGUI adapter, std::string_view name);
// A new group whose first column gets value; returns its index (-1 on
// failure). pos -1 appends.
int XAdListView_Group_AddItemText(HXCGUI adapter, std::string_view value, int pos = -1);
int XAdListView_Group_AddItemTextEx(HXCGUI adapter, std::string_view name, std::string_view value,
                                    int pos = -1);
int XAdListView_Group_GetCount(HXCGUI adapter);
bool XAdListView_Group_SetTextEx(HXCGUI adapter, int group, std::string_view name,
                                 std::string_view value);
std::string XAdListView_Group_GetTextEx(HXCGUI adapter, int group, std::string_view name);
int XAdListView_Item_AddColumn(HXCGUI adapter, std::string_view name);
// A new item in the group with that column set; returns its index in the
// group (-1 on failure). pos -1 appends. A column name not added yet is
// added on first use.
int XAdListView_Item_AddItemText(HXCGUI adapter, int group, std::string_view value, int pos = -1);
int XAdListView_Item_AddItemTextEx(HXCGUI adapter, int group, std::string_view name,
                                   std::string_view value, int pos = -1);
int XAdListView_Item_AddItemImageEx(HXCGUI adapter, int group, std::string_view name, HIMAGE image,
                                    int pos = -1);
bool XAdListView_Item_SetTextEx(HXCGUI adapter, int group, int item, std::string_view name,
                                std::string_view value);
bool XAdListView_Item_SetImageEx(HXCGUI adapter, int group, int item, std::string_view name,
                                 HIMAGE image);
std::string XAdListView_Item_GetTextEx(HXCGUI adapter, int group, int item, std::string_view name);
HIMAGE XAdListView_Item_GetImageEx(HXCGUI adapter, int group, int item, std::string_view name);
int XAdListView_Item_GetCount(HXCGUI adapter, int group);
bool XAdListView_Item_DeleteItem(HXCGUI adapter, int group, int item);
// Every item of every group (the groups stay).
void XAdListView_Item_DeleteItemAll(HXCGUI adapter);
// Groups and items.
void XAdListView_DeleteAll(HXCGUI adapter);

// Table adapter: rows of named columns (lists, combo boxes).
HXCGUI XAdTable_Create();
int XAdTable_AddColumn(HXCGUI adapter, std::string_view name);
// A new row with that column set; returns the row (-1 on failure).
int XAdTable_AddItemText(HXCGUI adapter, std::string_view value);
int XAdTable_AddItemTextEx(HXCGUI adapter, std::string_view name, std::string_view value);
int XAdTable_AddItemImageEx(HXCGUI adapter, std::string_view name, HIMAGE image);
int XAdTable_InsertItemTextEx(HXCGUI adapter, int row, std::string_view name,
                              std::string_view value);
bool XAdTable_SetItemTextEx(HXCGUI adapter, int row, std::string_view name, std::string_view value);
bool XAdTable_SetItemImageEx(HXCGUI adapter, int row, std::string_view name, HIMAGE image);
// Any value as a number (sorting, user data of a row).
bool XAdTable_SetItemIntEx(HXCGUI adapter, int row, std::string_view name, int value);
std::string XAdTable_GetItemTextEx(HXCGUI adapter, int row, std::string_view name);
HIMAGE XAdTable_GetItemImageEx(HXCGUI adapter, int row, std::string_view name);
bool XAdTable_GetItemIntEx(HXCGUI adapter, int row, std::string_view name, int* value);
int XAdTable_GetCount(HXCGUI adapter);
int XAdTable_GetCountColumn(HXCGUI adapter);
bool XAdTable_DeleteItem(HXCGUI adapter, int row);
void XAdTable_DeleteItemAll(HXCGUI adapter);
void XAdTable_DeleteColumnAll(HXCGUI adapter);
// Stable sort of the rows by a column: numerically when every value of the
// column is a number (ints set with SetItemIntEx, or texts that read as
// one), else by text.
void XAdTable_Sort(HXCGUI adapter, std::string_view name, bool ascending);

// Map adapter: one value per name (a list's header).
HXCGUI XAdMap_Create();
bool XAdMap_AddItemText(HXCGUI adapter, std::string_view name, std::string_view value);
bool XAdMap_AddItemImage(HXCGUI adapter, std::string_view name, HIMAGE image);
bool XAdMap_SetItemText(HXCGUI adapter, std::string_view name, std::string_view value);
std::string XAdMap_GetItemText(HXCGUI adapter, std::string_view name);
bool XAdMap_DeleteItem(HXCGUI adapter, std::string_view name);
int XAdMap_GetCount(HXCGUI adapter);

// Adapters are freed with the last view bound to them, or here when none is.
void XAd_Destroy(HXCGUI adapter);

// ---------------------------------------------------------------------------
// Scroll views and scroll bars. List views, lists and list boxes are scroll
// views: everything here works on them too. A scroll bar is an element
// (XC_SCROLLBAR) with two arrow buttons and a slider, each an element whose
// background the caller may set (XEle_AddBkImage, XEle_EnableBkTransparent).

HELE XSView_Create(int x, int y, int width, int height, HXCGUI parent);
// The size of the scrolled content (a plain scroll view; list kinds size
// theirs from their items).
void XSView_SetTotalSize(HELE view, int width, int height);
void XSView_GetTotalSize(HELE view, int* width, int* height);
// The element that holds the scrolled content (add children to it).
HELE XSView_GetContent(HELE view);
void XSView_SetLineSize(HELE view, int width, int height);
// The width of the vertical bar and the height of the horizontal one.
void XSView_SetScrollBarSize(HELE view, int size);
int XSView_GetScrollBarSize(HELE view);
void XSView_ShowSBarH(HELE view, bool show);
void XSView_ShowSBarV(HELE view, bool show);
HELE XSView_GetScrollBarH(HELE view);
HELE XSView_GetScrollBarV(HELE view);
bool XSView_ScrollPosV(HELE view, int pos);
int XSView_GetPosV(HELE view);
bool XSView_ScrollTop(HELE view);
bool XSView_ScrollBottom(HELE view);
// Scroll so that the rectangle (content coordinates) is in view.
bool XSView_ScrollToRect(HELE view, const RECT* rect);

void XSBar_ShowButton(HELE bar, bool show);
HELE XSBar_GetButtonUp(HELE bar);
HELE XSBar_GetButtonDown(HELE bar);
HELE XSBar_GetButtonSlider(HELE bar);
int XSBar_GetRange(HELE bar);
int XSBar_GetPos(HELE bar);

// ---------------------------------------------------------------------------
// List views: items in rows of a fixed item size, grouped (a group header
// above each group when the group height is above 0).

HELE XListView_Create(int x, int y, int width, int height, HXCGUI parent);
// Loads the item template file; false (and XC_GetLastError) when it cannot
// be read. Items already shown are built again from it.
bool XListView_SetItemTemplateXML(HELE view, std::string_view file);
// Creates a list-view adapter, binds it and returns it.
HXCGUI XListView_CreateAdapter(HELE view);
bool XListView_BindAdapter(HELE view, HXCGUI adapter);
HXCGUI XListView_GetAdapter(HELE view);
void XListView_SetItemSize(HELE view, int width, int height);
void XListView_GetItemSize(HELE view, int* width, int* height);
void XListView_SetGroupHeight(HELE view, int height);
int XListView_GetGroupHeight(HELE view);
void XListView_SetRowSpace(HELE view, int space);
void XListView_SetColumnSpace(HELE view, int space);
void XListView_EnableMultiSel(HELE view, bool enable);
// Builds every item again from the adapter (template objects are new).
void XListView_RefreshData(HELE view);
// Shows the adapter's current values in one item (its objects stay).
bool XListView_RefreshItem(HELE view, int group, int item);
// The object with that template id in an item (item -1: the group header);
// null when the item or the object does not exist.
HXCGUI XListView_GetTemplateObject(HELE view, int group, int item, int item_id);
HXCGUI XListView_GetTemplateObjectGroup(HELE view, int group, int item_id);
// Which item an object of the view belongs to.
bool XListView_GetItemIDFromHXCGUI(HELE view, HXCGUI object, int* group, int* item);
bool XListView_SetSelectItem(HELE view, int group, int item);
bool XListView_GetSelectItem(HELE view, int* group, int* item);
void XListView_CancelSelectItem(HELE view);
// Items built since the view was made (a refill builds all again; a
// refreshed item none): lets tests see that a change touched only one item.
int XListView_GetBuildCount(HELE view);

// ---------------------------------------------------------------------------
// Lists: a header row over rows of columns.

HELE XList_Create(int x, int y, int width, int height, HXCGUI parent);
bool XList_SetItemTemplateXML(HELE list, std::string_view file);
// A column of width pixels whose header shows the header adapter's value
// of name and whose cells show the row adapter's column of the same name.
int XList_AddColumn(HELE list, int width, std::string_view name);
int XList_GetColumnCount(HELE list);
void XList_DeleteColumnAll(HELE list);
// The table adapter of the rows and the map adapter of the header.
HXCGUI XList_CreateAdapter(HELE list);
HXCGUI XList_CreateAdapterHeader(HELE list);
bool XList_BindAdapter(HELE list, HXCGUI table);
bool XList_BindAdapterHeader(HELE list, HXCGUI map);
HXCGUI XList_GetAdapter(HELE list);
HXCGUI XList_GetAdapterHeader(HELE list);
// The header row (an element: background, border, focus as any element).
HELE XList_GetHeaderHELE(HELE list);
void XList_SetHeaderHeight(HELE list, int height);
int XList_GetHeaderHeight(HELE list);
// Default row height and the height of the selected row.
void XList_SetItemHeightDefault(HELE list, int height, int selected_height);
void XList_SetRowSpace(HELE list, int space);
void XList_EnableMultiSel(HELE list, bool enable);
// Whether the user may drag column borders in the header.
void XList_EnableDragChangeColumnWidth(HELE list, bool enable);
// Whether a scroll bar may sit beside the header row (off: it starts below).
void XList_EnableFixedRowBottom(HELE list, bool enable);
void XList_EnablemTemplateReuse(HELE list, bool enable);
void XList_RefreshData(HELE list);
bool XList_RefreshItem(HELE list, int row);
// The object with that template id in a row's cell of a column (column -1:
// any column of the row).
HXCGUI XList_GetTemplateObject(HELE list, int row, int column, int item_id);
HXCGUI XList_GetHeaderTemplateObject(HELE list, int column, int item_id);
int XList_GetItemIndexFromHXCGUI(HELE list, HXCGUI object);
bool XList_SetSelectItem(HELE list, int row);
int XList_GetSelectItem(HELE list);
void XList_CancelSelectItem(HELE list);
int XList_GetBuildCount(HELE list);

// ---------------------------------------------------------------------------
// List boxes: one column of rows (the drop-down of a combo box).

HELE XListBox_Create(int x, int y, int width, int height, HXCGUI parent);
bool XListBox_SetItemTemplateXML(HELE box, std::string_view file);
HXCGUI XListBox_CreateAdapter(HELE box);
bool XListBox_BindAdapter(HELE box, HXCGUI table);
HXCGUI XListBox_GetAdapter(HELE box);
void XListBox_SetItemHeightDefault(HELE box, int height, int selected_height);
void XListBox_SetRowSpace(HELE box, int space);
// A picture drawn under every row in that state (XC_STATE_NORMAL, _HOVER,
// _PRESSED; selected rows draw pressed).
void XListBox_AddItemBkImage(HELE box, int state, HIMAGE image);
bool XListBox_SetSelectItem(HELE box, int row);
int XListBox_GetSelectItem(HELE box);
int XListBox_GetCount(HELE box);
void XListBox_RefreshData(HELE box);

// ---------------------------------------------------------------------------
// Combo boxes: a text part showing the selected row's "name" column, and a
// drop-down list box of the rows (its own top-level window, opened by a click
// and closed by a choice, a click outside or Escape).

HELE XComboBox_Create(int x, int y, int width, int height, HXCGUI parent);
// The drop-down's item template.
bool XComboBox_SetItemTemplateXML(HELE combo, std::string_view file);
HXCGUI XComboBox_CreateAdapter(HELE combo);
bool XComboBox_BindAdapter(HELE combo, HXCGUI table);
HXCGUI XComboBox_GetAdapter(HELE combo);
// Which column the text part shows ("name" by default).
void XComboBox_SetBindName(HELE combo, std::string_view name);
// Shown while nothing is selected.
void XComboBox_SetHeaderText(HELE combo, std::string_view text);
bool XComboBox_SetSelItem(HELE combo, int row);
int XComboBox_GetSelItem(HELE combo);
// Free typing in the text part (off: only choosing from the list).
void XComboBox_EnableEdit(HELE combo, bool enable);
void XComboBox_EnableReadOnly(HELE combo, bool enable);
void XComboBox_SetBorderSize(HELE combo, int left, int top, int right, int bottom);
void XComboBox_SetDropHeight(HELE combo, int height);
void XComboBox_PopupDropList(HELE combo);
void XComboBox_CloseDropList(HELE combo);
bool XComboBox_IsDropListShown(HELE combo);
// The open drop-down's window and list box (null while closed).
HWINDOW XComboBox_GetDropWindow(HELE combo);
HELE XComboBox_GetDropListBox(HELE combo);
