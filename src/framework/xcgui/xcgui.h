// The window toolkit every program of the product draws with: one top-level
// window per screen, everything inside it an element, a shape or a layout,
// windows built from XML layout files (docs/layout-format.md), events handed
// to handler records (xc_event.h).
//
// Everything here runs on the user-interface thread (the thread that called
// XInitXCGUI) unless its comment says otherwise. Handles are opaque ids: a
// handle whose object is gone (a closed window, its elements) is simply not
// found, so calls with it do nothing and return false / null / 0.
// Texts are UTF-8 unless the parameter is a std::u16string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/xcgui/xc_event.h"

// ---------------------------------------------------------------------------
// Handles and plain types

struct XcObject_ {};
struct XcWindow_ : XcObject_ {};
struct XcElement_ : XcObject_ {};
struct XcImage_ : XcObject_ {};
struct XcFont_ : XcObject_ {};
struct XcBkManager_ : XcObject_ {};
struct XcDraw_ : XcObject_ {};
struct XcMenu_ : XcObject_ {};
struct XcNativeWindow_ {};
struct XcInstance_ {};

// Any toolkit object; shapes and layouts are known by this handle only.
using HXCGUI = XcObject_*;
using HWINDOW = XcWindow_*;
using HELE = XcElement_*;
using HIMAGE = XcImage_*;
using HFONTX = XcFont_*;
using HBKM = XcBkManager_*;
using HDRAW = XcDraw_*;
using HMENUX = XcMenu_*;
// The system window behind a toolkit window (what posting and ownership use).
using HWND = XcNativeWindow_*;
// The program module that owns windows and their icon resources.
using HINSTANCE = XcInstance_*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
// Colours are 0x00BBGGRR; the alpha travels as a separate byte.
using COLORREF = std::uint32_t;

struct POINT {
    int x;
    int y;
};
struct RECT {
    int left;
    int top;
    int right;
    int bottom;
};

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}

// Structures of lists, list views and menus, handed to their handlers.
struct list_item_i;
struct listView_item_i;
struct list_header_item_i;
struct menu_drawBackground_i;

// ---------------------------------------------------------------------------
// Numbers

// Object types (XC_GetObjectType).
inline constexpr int XC_ERROR = -1;
inline constexpr int XC_NOTHING = 0;
inline constexpr int XC_WINDOW = 1;
inline constexpr int XC_ELE = 21;
inline constexpr int XC_BUTTON = 22;
inline constexpr int XC_RICHEDIT = 23;
inline constexpr int XC_PROGRESSBAR = 27;
inline constexpr int XC_LAYOUT = 53;
inline constexpr int XC_SHAPE_TEXT = 62;
inline constexpr int XC_SHAPE_PICTURE = 63;
inline constexpr int XC_DRAW = 80;
inline constexpr int XC_IMAGE = 81;
inline constexpr int XC_FONT = 82;
inline constexpr int XC_BKM = 83;

// Element events and what e2, e3, e4 carry (e1 is the element, e5 the
// handled flag). Unless listed otherwise: e2 = the element itself,
// e3 = wParam, e4 = lParam.
inline constexpr int XE_PAINT = 2;       // e3 = HDRAW; handled skips the default drawing
inline constexpr int XE_MOUSESTAY = 6;   // e3 = mouse flags, e4 = POINT* (element coordinates)
inline constexpr int XE_MOUSELEAVE = 8;  // as XE_MOUSESTAY
// e2 = mouse flags, e3 = POINT*, e4 = 0; sent with XEle_SendEvent, wParam goes to e2 and
// lParam to e3 (so a sent release may carry no point).
inline constexpr int XE_LBUTTONUP = 11;
inline constexpr int XE_BNCLICK = 34;  // e3, e4 = what the sender gave (0, 0 from a click)
inline constexpr int XE_PROGRESSBAR_CHANGE = 64;  // e3 = new position
inline constexpr int XE_COMBOBOX_POPUP_LIST = 72;
inline constexpr int XE_LIST_TEMP_CREATE_END = 102;
inline constexpr int XE_LIST_SELECT = 106;
inline constexpr int XE_LIST_HEADER_DRAWITEM = 107;
inline constexpr int XE_LIST_HEADER_TEMP_CREATE_END = 111;
inline constexpr int XE_LISTVIEW_TEMP_CREATE_END = 142;
inline constexpr int XE_LISTVIEW_SELECT = 146;
inline constexpr int XE_RICHEDIT_CHANGE = 161;  // only after XRichEdit_EnableChangeEvent

// Mouse flags of the mouse events.
inline constexpr int XC_MK_LBUTTON = 0x01;
inline constexpr int XC_MK_RBUTTON = 0x02;
inline constexpr int XC_MK_SHIFT = 0x04;
inline constexpr int XC_MK_CONTROL = 0x08;

// Window messages. A handler of any message gets A4 = wParam, A5 = lParam.
inline constexpr int WM_DESTROY = 2;      // the window is being closed
inline constexpr int WM_SHOWWINDOW = 24;  // wParam 1 shown, 0 hidden
inline constexpr int WM_KEYDOWN = 256;    // wParam = key code (below), lParam = XC_KEY_MOD_* bits
inline constexpr int WM_TIMER = 275;      // wParam = window timer id
inline constexpr int WM_USER = 1024;      // 1024 and above: the programs' own messages
inline constexpr int XWM_MENU_SELECT = 28685;
inline constexpr int XWM_MENU_DRAW_BACKGROUND = 28687;

// Key codes of WM_KEYDOWN: letters and digits are their upper-case ASCII code.
inline constexpr int XC_VK_BACK = 8;
inline constexpr int XC_VK_TAB = 9;
inline constexpr int XC_VK_RETURN = 13;
inline constexpr int XC_VK_SHIFT = 16;
inline constexpr int XC_VK_CONTROL = 17;
inline constexpr int XC_VK_MENU = 18;
inline constexpr int XC_VK_ESCAPE = 27;
inline constexpr int XC_VK_SPACE = 32;
inline constexpr int XC_VK_LEFT = 37;
inline constexpr int XC_VK_UP = 38;
inline constexpr int XC_VK_RIGHT = 39;
inline constexpr int XC_VK_DOWN = 40;
inline constexpr int XC_VK_DELETE = 46;
inline constexpr int XC_VK_F1 = 112;  // F1..F12 follow on

// Modifier bits in the lParam of WM_KEYDOWN.
inline constexpr int XC_KEY_MOD_SHIFT = 1;
inline constexpr int XC_KEY_MOD_CONTROL = 2;
inline constexpr int XC_KEY_MOD_ALT = 4;

// XWnd_ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Window styles (XWnd_Create, XModalWnd_Create, the layout's "style").
inline constexpr int XC_WINDOW_STYLE_DEFAULT = 0;
// A helper window: no task-bar entry, never takes the keyboard focus.
inline constexpr int XC_WINDOW_STYLE_TOOL = 1;
// Stays above the other windows.
inline constexpr int XC_WINDOW_STYLE_TOPMOST = 2;
// Centred on its owner (or the screen) when created.
inline constexpr int XC_WINDOW_STYLE_CENTER = 4;

// Where a layout is bound on a window (XWnd_BindLayoutObject).
inline constexpr int XC_WINDOW_POSITION_BODY = 5;

// Background and picture states (background manager entries). A state
// entry draws when the object is in that state; hover and pressed fall back
// to the normal entries when they have none of their own.
inline constexpr int XC_STATE_NORMAL = 16;
inline constexpr int XC_STATE_HOVER = 32;
inline constexpr int XC_STATE_PRESSED = 64;
inline constexpr int XC_STATE_CHECKED = 128;
inline constexpr int XC_STATE_DISABLED = 256;

// Text alignment flags: horizontal (left 0, centre 1, right 2) or'ed with
// vertical (top 0, vcentre 4, bottom 8), plus wrapping and ellipsis.
inline constexpr int XC_TEXT_ALIGN_LEFT = 0;
inline constexpr int XC_TEXT_ALIGN_TOP = 0;
inline constexpr int XC_TEXT_ALIGN_CENTER = 1;
inline constexpr int XC_TEXT_ALIGN_RIGHT = 2;
inline constexpr int XC_TEXT_ALIGN_VCENTER = 4;
inline constexpr int XC_TEXT_ALIGN_BOTTOM = 8;
inline constexpr int XC_TEXT_ALIGN_WRAP = 16;
inline constexpr int XC_TEXT_ALIGN_ELLIPSIS = 32;

// Layout alignment of the items along an axis.
inline constexpr int XC_ALIGN_LEFT = 0;
inline constexpr int XC_ALIGN_TOP = 1;
inline constexpr int XC_ALIGN_RIGHT = 2;
inline constexpr int XC_ALIGN_BOTTOM = 3;
inline constexpr int XC_ALIGN_CENTER = 4;
inline constexpr int XC_ALIGN_EQUIDISTANT = 5;

// How a layout item is sized along an axis.
inline constexpr int XC_SIZE_FIXED = 0;    // value pixels
inline constexpr int XC_SIZE_FILL = 1;     // an equal share of what is left
inline constexpr int XC_SIZE_AUTO = 2;     // its own size (a layout: its content)
inline constexpr int XC_SIZE_WEIGHT = 3;   // a share of what is left in proportion to value
inline constexpr int XC_SIZE_PERCENT = 4;  // value percent of the layout's inner size

// Button kinds.
inline constexpr int XC_BUTTON_NORMAL = 0;
inline constexpr int XC_BUTTON_CHECK = 1;
inline constexpr int XC_BUTTON_RADIO = 2;

// Font styles (or'ed).
inline constexpr int XC_FONT_STYLE_REGULAR = 0;
inline constexpr int XC_FONT_STYLE_BOLD = 1;
inline constexpr int XC_FONT_STYLE_ITALIC = 2;
inline constexpr int XC_FONT_STYLE_UNDERLINE = 4;
inline constexpr int XC_FONT_STYLE_STRIKEOUT = 8;

// ---------------------------------------------------------------------------
// Life

// The name the program is known by (on the accessibility bus); call before
// XInitXCGUI. Without one, the program file's name.
void XC_SetProgramName(std::string_view name);
// Starts the toolkit once per process (later calls do nothing). The argument
// is not used.
bool XInitXCGUI(const char* unused = nullptr);
// Runs the message loop until the last main window (a window without an
// owner) closes; returns at once when there is none.
void XRunXCGUI();
// Closes every window and frees every object of the toolkit.
void XExitXCGUI();
// With the debug file on, the toolkit's diagnostics (layout errors, pictures
// that cannot be read) are appended to "xcgui_debug.txt" in the program folder.
void XC_EnableDebugFile(bool enable);
// The text of the last layout or resource file that could not be loaded.
std::string XC_GetLastError();
// The font of every text that has none of its own.
void XC_SetDefaultFont(HFONTX font);
HFONTX XC_GetDefaultFont();
// The font a layout means by font="index" (the program's font table).
void XC_SetLayoutFont(int index, HFONTX font);
// The logical pixels per inch of the primary screen (96 without one).
int XC_GetScreenDpi();
// True on the user-interface thread. Any thread.
bool XC_IsUiThread();
// The program module (owner of windows and of the icon resources).
HINSTANCE XC_GetModuleInstance();
void XC_GetCursorPos(POINT* point);

// ---------------------------------------------------------------------------
// Resources and layouts

// Reads a resource file (named colours, fonts, pictures, icons; pictures are
// relative to folder). Names read later replace earlier ones. False when the
// file is missing or not a resource file (nothing changes then).
bool XC_LoadResource(std::string_view file, std::string_view folder);
// Creates a window and its elements from a layout file; the window is owned
// by parent when one is given. Null when the file is missing or invalid
// (XC_GetLastError tells why). The window is not shown.
HWINDOW XC_LoadLayout(std::string_view file, HWINDOW parent = nullptr);
// The icon with that resource number (from an <icon> of a resource file).
HIMAGE XC_LoadIcon(HINSTANCE instance, int number);

// What a layout file refers to, for the layout check of the build.
struct XcLayoutReferences {
    bool ok = false;
    std::string error;
    // Every id="..." in document order.
    std::vector<std::string> ids;
    // Every picture the layout names, resolved against the layout's folder
    // (pictures named from a resource file are not listed).
    std::vector<std::string> pictures;
};
XcLayoutReferences XC_ListLayoutReferences(std::string_view file);

// ---------------------------------------------------------------------------
// Lookup

// The object with that ID name in the window (in every window, newest first,
// when window is null).
HXCGUI XC_GetObjectByIDName(HWINDOW window, std::string_view name);
// The ID name of an object from a layout ("" for none).
std::string XC_GetIDName(HXCGUI object);
// Gives an object built in code an ID name, as a layout's "id" would. False
// when the object has no window or its window uses the name already.
bool XC_SetIDName(HXCGUI object, std::string_view name);
int XC_GetObjectType(HXCGUI object);
// True for a live element (element, button, rich edit, progress bar).
bool XC_IsHELE(HXCGUI object);
bool XC_IsHWINDOW(HXCGUI object);
// True for a live object of that type (XC_ELE matches every element kind).
bool XC_IsHXCGUI(HXCGUI object, int type);

// ---------------------------------------------------------------------------
// Messages, timers, calls across threads

// A message box without owner, with an OK button; returns 1.
int XC_MessageBox(std::string_view text, std::string_view caption);

// Any thread. Posts message msg (>= WM_USER) to the window; its handlers run
// on the user-interface thread, in posting order. False when the window is
// gone or the message number is below WM_USER; the caller then still owns
// whatever lParam/wParam point to.
bool XWnd_PostMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam);
bool XWnd_PostMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam);
// As above; when the message was posted but the window closes before it is
// delivered, release runs (on the user-interface thread) so the payload is
// freed. When the post fails release does not run.
bool XWnd_PostMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam,
                      std::function<void()> release);
bool XWnd_PostMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam,
                      std::function<void()> release);
// Runs the window's handlers of msg now and returns the last handler's
// result (0 without one, or off the user-interface thread).
int XWnd_SendMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam);
int XWnd_SendMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam);

// A timer without a window: callback runs on the user-interface thread every
// period_ms until killed. Returns its id (0 when the toolkit is not started).
unsigned XC_SetThreadTimer(unsigned period_ms, std::function<void()> callback);
bool XC_KillThreadTimer(unsigned id);

// Any thread. Runs fn on the user-interface thread and returns when it has
// run (inline when called there). The user-interface thread must be running
// a message loop (or a modal one). False when the toolkit is not started.
bool XC_CallOnUiThread(const std::function<void()>& fn);

// ---------------------------------------------------------------------------
// Events

// The toolkit owns the record when these return true.
bool _XEle_RegEvent(HELE element, int event, xc_event* record);
bool _XWnd_RegEvent(HWINDOW window, int msg, xc_event* record);
// Removes the first registration of event on the window or element whose
// binding is Equal to the record's. The record stays the caller's.
bool _XEle_RemoveEvent(HXCGUI object, int event, xc_event* record);
// Removes every registration, on any window or element, whose handler
// belongs to object (an object going away while its windows live on).
void XC_RemoveEventsOf(const void* object);
// Runs the element's handlers of the event now (the element-specific
// arguments as listed with the event codes); returns the last result.
int XEle_SendEvent(HELE element, int event, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------
// Windows

HWINDOW XWnd_Create(int x, int y, int width, int height, std::string_view title,
                    HWND owner = nullptr, int style = XC_WINDOW_STYLE_DEFAULT);
bool XWnd_ShowWindow(HWINDOW window, int command);
bool XWnd_IsShow(HWINDOW window);
// Closes the window: WM_DESTROY handlers run, timers stop, owned windows
// close first, a modal run of it ends, its handles die.
void XWnd_CloseWindow(HWINDOW window);
void XWnd_RedrawWnd(HWINDOW window, bool immediate = false);
// Lays out the window's elements and the layouts bound to it and to them.
void XWnd_AdjustLayout(HWINDOW window);
void XWnd_AdjustLayoutObject(HWINDOW window);
// Starts (or restarts) window timer id: WM_TIMER with wParam id every
// period_ms. Returns id, 0 on failure.
unsigned XWnd_SetTimer(HWINDOW window, unsigned id, unsigned period_ms);
bool XWnd_KillTimer(HWINDOW window, unsigned id);
HWND XWnd_GetHWND(HWINDOW window);
HWINDOW XC_hWindowFromHWnd(HWND hwnd);
HINSTANCE XWnd_GetInstance(HWND hwnd);
void XWnd_SetTitle(HWINDOW window, std::string_view title);
std::string XWnd_GetTitle(HWINDOW window);
void XWnd_SetIcon(HWINDOW window, HIMAGE icon);
// Dragging the window by its body (pressing where no element takes the mouse).
void XWnd_EnableDragWindow(HWINDOW window, bool enable);
// Resizing by dragging the border.
void XWnd_EnableDragBorder(HWINDOW window, bool enable);
void XWnd_EnableDrawBk(HWINDOW window, bool enable);
// 0 opaque; 1 the window is see-through where nothing is drawn.
void XWnd_SetTransparentType(HWINDOW window, int type);
void XWnd_SetTransparentAlpha(HWINDOW window, unsigned char alpha);
// The space between the window's edge and its body.
void XWnd_SetBorderSize(HWINDOW window, int left, int top, int right, int bottom);
bool XWnd_BindLayoutObject(HWINDOW window, int position, HXCGUI layout);
HBKM XWnd_GetBkManager(HWINDOW window);
// Screen rectangle of the window; body rectangle in window coordinates.
bool XWnd_GetRect(HWINDOW window, RECT* rect);
bool XWnd_GetClientRect(HWINDOW window, RECT* rect);
// Moves and sizes the window (screen coordinates).
void XWnd_SetRect(HWINDOW window, const RECT* rect);
// Restores a minimised window and brings it to the front.
void XWnd_SetForeground(HWINDOW window);
void XWnd_SetFocusEle(HWINDOW window, HELE element);
HELE XWnd_GetFocusEle(HWINDOW window);
// Named values on a window (the single-instance check finds the running
// main window by one).
void XWnd_SetProp(HWINDOW window, std::string_view name, std::intptr_t value);
std::intptr_t XWnd_GetProp(HWINDOW window, std::string_view name);
HWINDOW XC_FindWindowWithProp(std::string_view name);

// A window meant to run modally.
HWINDOW XModalWnd_Create(int width, int height, std::string_view title, HWND owner = nullptr,
                         int style = XC_WINDOW_STYLE_CENTER);
// Shows the window and runs a message loop until it closes; posted messages,
// timers and queued calls keep running meanwhile. Returns the code given to
// XModalWnd_EndModal (0 when closed otherwise); -1 at once for a null or
// closed window.
int XModalWnd_DoModal(HWINDOW window);
void XModalWnd_EndModal(HWINDOW window, int code);

// ---------------------------------------------------------------------------
// Elements (every element kind: element, button, rich edit, progress bar)

// parent: a window, an element or a layout (the element then belongs to the
// layout's host).
HELE XEle_Create(int x, int y, int width, int height, HXCGUI parent);
void XEle_Destroy(HELE element);
HWINDOW XEle_GetWindow(HELE element);
void XEle_SetText(HELE element, std::string_view text);
void XEle_SetText(HELE element, std::u16string_view text);
std::string XEle_GetText(HELE element);
void XEle_SetTextColor(HELE element, COLORREF color, unsigned char alpha = 255);
COLORREF XEle_GetTextColor(HELE element);
void XEle_SetTextAlign(HELE element, int align);
void XEle_SetFont(HELE element, HFONTX font);
HFONTX XEle_GetFont(HELE element);
void XEle_Show(HELE element, bool show);
bool XEle_IsShow(HELE element);
void XEle_Enable(HELE element, bool enable);
bool XEle_IsEnabled(HELE element);
void XEle_SetFocus(HELE element);
// Rectangle in the parent's coordinates.
void XEle_SetRect(HELE element, const RECT* rect, bool redraw = false);
bool XEle_GetRect(HELE element, RECT* rect);
// Rectangle in the window's body coordinates.
bool XEle_GetWndRect(HELE element, RECT* rect);
void XEle_Redraw(HELE element, bool immediate = false);
// Redraws only that part, in the element's own coordinates.
void XEle_RedrawRect(HELE element, const RECT* rect, bool immediate = false);
bool XEle_BindLayoutObject(HELE element, HXCGUI layout);
void XEle_AdjustLayoutObject(HELE element);
HBKM XEle_GetBkManager(HELE element);
void XEle_AddBkFill(HELE element, int state, COLORREF color, unsigned char alpha = 255);
void XEle_AddBkImage(HELE element, int state, HIMAGE image);
void XEle_AddBkBorder(HELE element, int state, COLORREF color, unsigned char alpha = 255,
                      int width = 1);
// Without the default look (button face, edit field) only the background
// manager's entries are drawn.
void XEle_EnableBkTransparent(HELE element, bool enable);
void XEle_EnableFocus(HELE element, bool enable);
void XEle_EnableDrawFocus(HELE element, bool enable);
void XEle_EnableDrawBorder(HELE element, bool enable);
// The mouse goes through to what lies below.
void XEle_EnableMouseThrough(HELE element, bool enable);
void XEle_SetUserData(HELE element, std::intptr_t data);
std::intptr_t XEle_GetUserData(HELE element);

// Buttons
HELE XBtn_Create(int x, int y, int width, int height, std::string_view text, HXCGUI parent);
void XBtn_SetText(HELE button, std::string_view text);
void XBtn_SetText(HELE button, std::u16string_view text);
std::string XBtn_GetText(HELE button);
void XBtn_SetType(HELE button, int type);
int XBtn_GetType(HELE button);
// Checking a radio button unchecks the others of its group in its window.
void XBtn_SetCheck(HELE button, bool check);
bool XBtn_IsCheck(HELE button);
void XBtn_SetGroupID(HELE button, int group);
int XBtn_GetGroupID(HELE button);
void XBtn_SetTextAlign(HELE button, int align);

// Rich edit
HELE XRichEdit_Create(int x, int y, int width, int height, HXCGUI parent);
void XRichEdit_SetText(HELE edit, std::string_view text);
void XRichEdit_SetText(HELE edit, std::u16string_view text);
std::string XRichEdit_GetText(HELE edit);
std::u16string XRichEdit_GetTextW(HELE edit);
void XRichEdit_SetPlaceholder(HELE edit, std::string_view text);
void XRichEdit_SetPlaceholderColor(HELE edit, COLORREF color, unsigned char alpha = 255);
// The caret's colour (by default the text colour's).
void XRichEdit_SetCaretColor(HELE edit, COLORREF color);
// A single line's height, centred in the field (0: the field's own height).
void XRichEdit_SetRowHeight(HELE edit, int height);
void XRichEdit_EnablePassword(HELE edit, bool enable);
void XRichEdit_EnableReadOnly(HELE edit, bool enable);
void XRichEdit_EnableMultiLine(HELE edit, bool enable);
// Selects everything when the field takes the focus.
void XRichEdit_EnableAutoSelAll(HELE edit, bool enable);
// XE_RICHEDIT_CHANGE is sent only when enabled.
void XRichEdit_EnableChangeEvent(HELE edit, bool enable);
void XRichEdit_SelectAll(HELE edit);
void XRichEdit_CancelSelect(HELE edit);
std::string XRichEdit_GetSelectText(HELE edit);

// Progress bar
HELE XProgBar_Create(int x, int y, int width, int height, HXCGUI parent);
void XProgBar_SetRange(HELE bar, int range);
int XProgBar_GetRange(HELE bar);
// Clamped to 0..range; a change sends XE_PROGRESSBAR_CHANGE.
void XProgBar_SetPos(HELE bar, int pos);
int XProgBar_GetPos(HELE bar);
// Inset of the filled part at its two ends (negative widens it).
void XProgBar_SetSpaceTwo(HELE bar, int left, int right);
void XProgBar_SetColorLoad(HELE bar, COLORREF color, unsigned char alpha = 255);
void XProgBar_SetImageLoad(HELE bar, HIMAGE image);

// ---------------------------------------------------------------------------
// Shapes (drawn, take no mouse)

HXCGUI XShapeText_Create(int x, int y, int width, int height, std::string_view text, HXCGUI parent);
void XShapeText_SetText(HXCGUI shape, std::string_view text);
void XShapeText_SetText(HXCGUI shape, std::u16string_view text);
std::string XShapeText_GetText(HXCGUI shape);
void XShapeText_SetFont(HXCGUI shape, HFONTX font);
HFONTX XShapeText_GetFont(HXCGUI shape);
void XShapeText_SetTextColor(HXCGUI shape, COLORREF color, unsigned char alpha = 255);
COLORREF XShapeText_GetTextColor(HXCGUI shape);
void XShapeText_SetTextAlign(HXCGUI shape, int align);

HXCGUI XShapePic_Create(int x, int y, int width, int height, HXCGUI parent);
void XShapePic_SetImage(HXCGUI shape, HIMAGE image);
HIMAGE XShapePic_GetImage(HXCGUI shape);

void XShape_Show(HXCGUI shape, bool show);
bool XShape_IsShow(HXCGUI shape);
void XShape_SetRect(HXCGUI shape, const RECT* rect);
bool XShape_GetRect(HXCGUI shape, RECT* rect);
void XShape_Redraw(HXCGUI shape);

// ---------------------------------------------------------------------------
// Layouts: a box that places its items in a row (horizontal) or a column.

HXCGUI XLayout_Create();
bool XLayout_AddEle(HXCGUI layout, HELE element);
bool XLayout_AddShape(HXCGUI layout, HXCGUI shape);
bool XLayout_AddLayoutObject(HXCGUI layout, HXCGUI child);
int XLayout_GetChildCount(HXCGUI layout);
HXCGUI XLayout_GetChild(HXCGUI layout, int index);
void XLayout_SetHorizon(HXCGUI layout, bool horizontal);
void XLayout_SetPadding(HXCGUI layout, int left, int top, int right, int bottom);
void XLayout_SetSpace(HXCGUI layout, int space);
void XLayout_SetAlignH(HXCGUI layout, int align);
void XLayout_SetAlignV(HXCGUI layout, int align);
void XLayout_Show(HXCGUI layout, bool show);
void XLayout_AdjustLayout(HXCGUI layout);
// How an item (element, shape or layout) is sized in the layout that holds it.
void XLayoutItem_SetWidth(HXCGUI item, int type, int value);
void XLayoutItem_SetHeight(HXCGUI item, int type, int value);

// ---------------------------------------------------------------------------
// Images. A loaded image is unowned until something takes a reference (an
// element, shape, background manager, or XImage_AddRef); when the last
// reference goes, the image is freed. XExitXCGUI frees whatever is left.

HIMAGE XImage_LoadFile(std::string_view file);
HIMAGE XImage_LoadMemory(const void* data, std::size_t size);
// A nine-grid picture: the edges keep their size, the middle stretches.
HIMAGE XImage_LoadFileAdaptive(std::string_view file, int left, int top, int right, int bottom);
HIMAGE XImage_LoadMemoryAdaptive(const void* data, std::size_t size, int left, int top, int right,
                                 int bottom);
void XImage_AddRef(HIMAGE image);
void XImage_Release(HIMAGE image);
int XImage_GetRefCount(HIMAGE image);
int XImage_GetWidth(HIMAGE image);
int XImage_GetHeight(HIMAGE image);
bool XImage_IsAdaptive(HIMAGE image);

// ---------------------------------------------------------------------------
// Fonts. A font is destroyed automatically once it was given to elements or
// shapes (or made the default) and the last of them lets go of it; with
// automatic destruction off it lives until XFont_Destroy. XExitXCGUI frees
// whatever is left.

// size in points; style XC_FONT_STYLE_* bits. Faces the system lacks are
// replaced by an installed one of the same script ("微软雅黑" by a CJK face).
HFONTX XFont_Create2(std::string_view face, int size, int style);
// The first face of a font file. Null when the file cannot be loaded.
HFONTX XFont_CreateFromFile(std::string_view file, int size, int style);
void XFont_EnableAutoDestroy(HFONTX font, bool enable);
void XFont_Destroy(HFONTX font);
struct XcFontInfo {
    std::string face;           // as asked for
    std::string resolved_face;  // what is actually drawn with
    int size = 0;
    int style = 0;
};
bool XFont_GetInfo(HFONTX font, XcFontInfo* info);

// ---------------------------------------------------------------------------
// Background managers: layers drawn under an element or window by state.

HBKM XBkM_Create();
void XBkM_Destroy(HBKM bkm);
void XBkM_AddFill(HBKM bkm, int state, COLORREF color, unsigned char alpha = 255);
void XBkM_AddImage(HBKM bkm, int state, HIMAGE image);
void XBkM_AddBorder(HBKM bkm, int state, COLORREF color, unsigned char alpha = 255, int width = 1);
void XBkM_Clear(HBKM bkm);
int XBkM_GetCount(HBKM bkm);

// ---------------------------------------------------------------------------
// Drawing inside an XE_PAINT handler (element coordinates).

void XDraw_FillRect(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha = 255);
void XDraw_DrawRect(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha = 255,
                    int width = 1);
void XDraw_DrawText(HDRAW draw, std::string_view text, const RECT* rect, HFONTX font,
                    COLORREF color, int align);
void XDraw_Image(HDRAW draw, HIMAGE image, const RECT* rect);
// The element's own rectangle (0, 0, width, height).
bool XDraw_GetRect(HDRAW draw, RECT* rect);

// ---------------------------------------------------------------------------
// Accessibility. Every element and shape a person can press, type into or
// read is on the accessibility bus: its accessible name is the name set
// here (layout attribute `a11y-name`), else its text; its accessible
// description is its ID name. Buttons, radio buttons and check boxes offer
// the press action; list items are children of their view, named by their
// texts.

void XC_SetAccessibleName(HXCGUI object, std::string_view name);
// The name the bus shows (the set name, else the text; "" for none).
std::string XC_GetAccessibleName(HXCGUI object);
std::string XC_GetAccessibleDescription(HXCGUI object);

// The list, menu and tray families.
#include "framework/xcgui/xcgui_list.h"
#include "framework/xcgui/xcgui_menu.h"
