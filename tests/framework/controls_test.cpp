// The control wrappers and the element helpers on a small window of every
// control kind.
#include "framework/controls.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "framework/bind_event.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::LayoutFixture;
using test::LayoutFixtureFolder;

// Widens each byte to one char16_t, so it is only right for ASCII text such as IDs and the
// temporary paths. A multi-byte UTF-8 character would become several wrong units.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns the element's background manager, whose layer count LookOf reads.
HBKM BkOf(HELE element) { return XEle_GetBkManager(element); }

// How many background layers a scroll bar and its slider carry.
struct BarLook {
    // The -1 defaults stay only until LookOf measures them.
    int bar_layers = -1;
    int slider_layers = -1;
    bool buttons_shown = true;
};

// buttons_shown is false only when both the up and the down button are hidden.
BarLook LookOf(HELE bar) {
    BarLook look;
    look.bar_layers = XBkM_GetCount(BkOf(bar));
    look.slider_layers = XBkM_GetCount(BkOf(XSBar_GetButtonSlider(bar)));
    look.buttons_shown =
        XEle_IsShow(XSBar_GetButtonUp(bar)) || XEle_IsShow(XSBar_GetButtonDown(bar));
    return look;
}

// Writes the same framed PNG under seven picture names into a fresh temporary folder, then loads,
// lays out and shows controls_window.xml and creates a font. TearDown removes the folder. manager_
// refers to the single instance rather than to a per-test object.
class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane_controls_XXXXXX";
        // mkdtemp replaces the Xs in place to make a unique folder name, so pattern must be a
        // writable array.
        pictures_ = mkdtemp(pattern);
        const auto png = test::FramedPng(40, 15);
        for (const char* name :
             {"slider.png", "back.png", "comb_scoll_slider.png", "comb_scoll_back.png",
              "comb_listbox_normal.png", "comb_listbox_hover.png", "comb_listbox_press.png"}) {
            // Only the file names differ; every picture holds the same image bytes.
            std::ofstream(fs::path(pictures_) / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()),
                       static_cast<std::streamsize>(png.size()));
        }
        window_ = XC_LoadLayout(LayoutFixture("controls_window.xml"));
        ASSERT_NE(window_, nullptr) << XC_GetLastError();
        // Laying out before showing makes the element rectangles final before any test reads them.
        XWnd_AdjustLayout(window_);
        XWnd_ShowWindow(window_, SW_SHOW);
        font_ = XFont_Create2("微软雅黑", 10, XC_FONT_STYLE_REGULAR);
    }
    void TearDown() override { fs::remove_all(pictures_); }

    // Only meaningful for IDs that name elements.
    HELE Element(const char* id) const {
        return reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, id));
    }
    // Builds a path inside the temporary folder, through U16, so it must stay ASCII.
    std::u16string Picture(const char* name) const { return U16(pictures_ + "/" + name); }
    std::u16string Fixtures() const { return U16(LayoutFixtureFolder()); }

    test::UiTest ui_;
    std::string pictures_;
    HWINDOW window_ = nullptr;
    HFONTX font_ = nullptr;
    ControlManager& manager_ = ControlManager::Instance();
};

// ---------------------------------------------------------------------------
// List views

TEST_F(ControlsTest, ListViewSetupSizesScrollBarsAndTemplate) {
    // The checks below show 0 as the group height, 175 by 118 as the item size, 8 as the scroll
    // bar size and 3 as row_space.
    manager_.CreateListView(window_, Fixtures(), u"controls_lv_item.xml", 0, 175, 118, 8,
                            Picture("back.png"), Picture("slider.png"), 3, 0);
    // Binds the wrapper made by the preceding CreateListView to the element of this ID, returning
    // the element and its adapter.
    const auto handles = manager_.BindListView(u"@ID_LV_Test");
    HELE view = Element("@ID_LV_Test");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(handles.element, view);
    ASSERT_NE(handles.adapter, nullptr);
    EXPECT_EQ(XC_GetObjectType(handles.adapter), XC_ADAPTER_LISTVIEW);
    EXPECT_EQ(XListView_GetAdapter(view), handles.adapter);

    int width = 0, height = 0;
    XListView_GetItemSize(view, &width, &height);
    EXPECT_EQ(width, 175);
    EXPECT_EQ(height, 118);
    EXPECT_EQ(XListView_GetGroupHeight(view), 0);
    EXPECT_EQ(XSView_GetScrollBarSize(view), 8);

    // Both bars alike: no buttons, the back picture, the slider for three states.
    for (HELE bar : {XSView_GetScrollBarV(view), XSView_GetScrollBarH(view)}) {
        ASSERT_NE(bar, nullptr);
        const BarLook look = LookOf(bar);
        EXPECT_FALSE(look.buttons_shown);
        EXPECT_EQ(look.bar_layers, 1);
        // One slider layer for each of the slider's three states.
        EXPECT_EQ(look.slider_layers, 3);
    }

    // The template is loaded: an item shows its bound column.
    XAdListView_Group_AddItemText(handles.adapter, "group");
    XAdListView_Item_AddItemTextEx(handles.adapter, 0, "name1", "Alpha");
    XListView_RefreshData(view);
    // Fetches the object with ID 100 from the first item's template. It shows "Alpha" only if the
    // template was loaded and its column bound.
    HXCGUI name = XListView_GetTemplateObject(view, 0, 0, 100);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(XShapeText_GetText(name), "Alpha");

    const CListView_Ctrl* filed = manager_.FindListView(u"@ID_LV_Test");
    ASSERT_NE(filed, nullptr);
    // The stored template path is the folder, a slash and the file name joined.
    EXPECT_EQ(filed->template_path, Fixtures() + u"/controls_lv_item.xml");
    EXPECT_EQ(filed->row_space, 3);
    EXPECT_EQ(filed->handles.adapter, handles.adapter);
    // Wrappers are filed by kind, so a list view ID is not found among lists.
    EXPECT_EQ(manager_.FindList(u"@ID_LV_Test"), nullptr) << "a list view is not a list";
}

// With an empty back picture the bars get no layer of their own, while the slider still gets
// three.
TEST_F(ControlsTest, ListViewWithoutBackPictureHasOnlyTheSlider) {
    manager_.CreateListView(window_, Fixtures(), u"controls_lv_item.xml", 0, 126, 177, 0, u"",
                            Picture("slider.png"), 0, 10);
    HELE view = manager_.BindListView(u"@ID_LV_Plain").element;
    ASSERT_NE(view, nullptr);
    for (HELE bar : {XSView_GetScrollBarV(view), XSView_GetScrollBarH(view)}) {
        const BarLook look = LookOf(bar);
        EXPECT_EQ(look.bar_layers, 0);
        EXPECT_EQ(look.slider_layers, 3);
    }
}

TEST_F(ControlsTest, ListViewBindWithoutWrapperOrElementGivesNullHandles) {
    // Nothing created since the last bind.
    manager_.CreateListView(window_, Fixtures(), u"controls_lv_item.xml", 0, 100, 80, 8, u"", u"",
                            3, 0);
    // This bind uses up the wrapper, so the next bind, with no create in between, returns null
    // handles.
    manager_.BindListView(u"@ID_LV_Plain");
    auto again = manager_.BindListView(u"@ID_LV_Plain");
    EXPECT_EQ(again.element, nullptr);
    EXPECT_EQ(again.adapter, nullptr);

    manager_.CreateListView(window_, Fixtures(), u"controls_lv_item.xml", 0, 100, 80, 8, u"", u"",
                            3, 0);
    // A fresh wrapper whose ID is missing from the layout also yields null handles.
    auto missing = manager_.BindListView(u"@ID_LV_Missing");
    EXPECT_EQ(missing.element, nullptr);
    EXPECT_EQ(missing.adapter, nullptr);
}

TEST_F(ControlsTest, ListViewWrapperDefaults) {
    // A default-constructed wrapper holds these values until a create call replaces them.
    const CListView_Ctrl wrapper;
    EXPECT_EQ(wrapper.group_height, 0);
    EXPECT_EQ(wrapper.item_width, 100);
    EXPECT_EQ(wrapper.item_height, 80);
    EXPECT_EQ(wrapper.row_space, 3);
}

// ---------------------------------------------------------------------------
// Lists

TEST_F(ControlsTest, ListSetupAdaptersHeaderAndHeaderFont) {
    // One of the 40s is the header height checked below, and 8 is the scroll bar size.
    manager_.CreateList(window_, Fixtures(), u"controls_list_module.xml", 40, 40, 40, 8, u"",
                        Picture("slider.png"), 0, 0);
    const auto handles = manager_.BindList(u"@ID_List_Test", font_);
    HELE list = Element("@ID_List_Test");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(handles.element, list);
    EXPECT_EQ(XC_GetObjectType(handles.header_adapter), XC_ADAPTER_MAP);
    EXPECT_EQ(XC_GetObjectType(handles.row_adapter), XC_ADAPTER_TABLE);
    EXPECT_EQ(XList_GetAdapterHeader(list), handles.header_adapter);
    EXPECT_EQ(XList_GetAdapter(list), handles.row_adapter);
    EXPECT_EQ(XList_GetHeaderHeight(list), 40);
    EXPECT_EQ(XSView_GetScrollBarSize(list), 8);
    EXPECT_EQ(LookOf(XSView_GetScrollBarV(list)).slider_layers, 3);

    // The header setup prints a line for each header item; the captured output is checked further
    // down.
    testing::internal::CaptureStdout();
    for (const char* name : {"name0", "name1", "name2"}) {
        XList_AddColumn(list, 90, name);
        // Maps each column name to its header text.
        XAdMap_AddItemText(handles.header_adapter, name, std::string("列") + name);
    }
    XList_RefreshData(list);
    // Header template objects may appear only after events run, so this polls for column 1's
    // object. The short extra run lets the remaining output arrive before the capture ends.
    ASSERT_TRUE(test::WaitFor([&] { return XList_GetHeaderTemplateObject(list, 1, 101); }));
    xcgui_testing::ProcessEventsForTesting(20);
    const std::string console = testing::internal::GetCapturedStdout();

    // Header texts 100..103 take the header font; other objects keep theirs.
    HXCGUI first = XList_GetHeaderTemplateObject(list, 0, 100);
    HXCGUI second = XList_GetHeaderTemplateObject(list, 1, 101);
    ASSERT_EQ(XC_GetObjectType(first), XC_SHAPE_TEXT);
    EXPECT_EQ(XShapeText_GetFont(first), font_);
    EXPECT_EQ(XShapeText_GetFont(second), font_);
    EXPECT_EQ(XShapeText_GetText(first), "列name0");
    // Column 2's object 102 is not a shape text, so the header font is not applied to it.
    HXCGUI not_text = XList_GetHeaderTemplateObject(list, 2, 102);
    ASSERT_NE(not_text, nullptr);
    EXPECT_NE(XEle_GetFont(reinterpret_cast<HELE>(not_text)), font_);
    // The printed line gives the header index and lParam.
    EXPECT_NE(console.find("列表头:0--lParam:0\n"), std::string::npos) << console;

    const CList_Ctrl* filed = manager_.FindList(u"@ID_List_Test");
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->header_font, font_);
    EXPECT_EQ(filed->header_height(), 40);
}

// ---------------------------------------------------------------------------
// Combo boxes

TEST_F(ControlsTest, ComboBoxSetupAndDropDownUnderTheCombo) {
    // The arguments are the window, the combo's ID, the picture folder, the folder and file of the
    // item template, and the font.
    manager_.CreateComboBox(window_, u"@ID_ComboBox_Test", U16(pictures_), Fixtures(),
                            u"controls_combo_item.xml", font_);
    // Takes no ID: it binds the combo box from the last CreateComboBox.
    const auto handles = manager_.BindComboBox();
    HELE combo = Element("@ID_ComboBox_Test");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(handles.element, combo);
    EXPECT_EQ(XComboBox_GetAdapter(combo), handles.adapter);
    EXPECT_EQ(XAdTable_GetCountColumn(handles.adapter), 1);
    EXPECT_EQ(XEle_GetFont(combo), font_);
    // -1 means nothing is selected yet.
    EXPECT_EQ(XComboBox_GetSelItem(combo), -1);

    const CComboBox_Ctrl* filed = manager_.FindComboBox(u"@ID_ComboBox_Test");
    ASSERT_NE(filed, nullptr);
    // Neither value is passed in the create call; both come from the wrapper itself.
    EXPECT_EQ(filed->header_text, u"请选择模式");
    EXPECT_EQ(filed->item_hover_picture, u"comb_listbox_hover.png");

    for (const char* mode : {"智能模式", "进程模式", "路由模式"}) {
        XAdTable_AddItemTextEx(handles.adapter, "name", mode);
    }
    XComboBox_PopupDropList(combo);
    // The drop-down opens through the event loop, so this polls until it shows.
    ASSERT_TRUE(test::WaitFor([&] { return XComboBox_IsDropListShown(combo); }));
    HWINDOW popup = XComboBox_GetDropWindow(combo);
    HELE box = XComboBox_GetDropListBox(combo);
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(box, nullptr);

    // At least one background layer, the white fill.
    EXPECT_GE(XBkM_GetCount(XWnd_GetBkManager(popup)), 1) << "white fill";
    const BarLook look = LookOf(XSView_GetScrollBarV(box));
    EXPECT_FALSE(look.buttons_shown);
    EXPECT_EQ(look.bar_layers, 1);
    EXPECT_EQ(look.slider_layers, 3);
    EXPECT_EQ(XListBox_GetCount(box), 3);

    // Wherever the drop-down was, the handler puts it straight under the combo.
    RECT away{5, 5, 0, 0}, opened{};
    // Records the opened size, moves the popup to (5, 5) with that size, then sends the popup
    // event with the popup and list box. This is how the toolkit sends it, so the handler
    // repositions the window.
    ASSERT_TRUE(XWnd_GetRect(popup, &opened));
    away.right = away.left + (opened.right - opened.left);
    away.bottom = away.top + (opened.bottom - opened.top);
    XWnd_SetRect(popup, &away);
    XEle_SendEvent(combo, XE_COMBOBOX_POPUP_LIST, reinterpret_cast<WPARAM>(popup),
                   reinterpret_cast<LPARAM>(box));

    RECT owner{}, combo_rect{}, placed{};
    ASSERT_TRUE(XWnd_GetRect(window_, &owner));
    ASSERT_TRUE(XEle_GetWndRect(combo, &combo_rect));
    ASSERT_TRUE(XWnd_GetRect(popup, &placed));
    // For example, with the window at (100, 100) and the combo at left 10 and bottom 50 in window
    // coordinates, the popup lands at (110, 150).
    EXPECT_EQ(placed.left, owner.left + combo_rect.left);
    EXPECT_EQ(placed.top, owner.top + combo_rect.bottom);
    EXPECT_EQ(placed.right - placed.left, opened.right - opened.left) << "its own size";

    RECT body{}, box_rect{};
    XWnd_GetClientRect(popup, &body);
    XEle_GetRect(box, &box_rect);
    // The list box must take the popup's whole client area.
    EXPECT_EQ(box_rect.right - box_rect.left, body.right - body.left) << "the list box fills it";
    EXPECT_EQ(box_rect.bottom - box_rect.top, body.bottom - body.top);

    // Closes the drop-down so no popup stays open past the test.
    XComboBox_CloseDropList(combo);
}

// ---------------------------------------------------------------------------
// Edit fields

struct ChangeCounter {
    int count = 0;
    // Counts change events through a two-parameter handler, which receives the edit.
    int OnChange(HELE, bool*) {
        ++count;
        return 0;
    }
};

TEST_F(ControlsTest, EditSetups) {
    struct Case {
        const char* id;
        const char16_t* placeholder;
        bool password;
        bool read_only;
    };
    const Case cases[] = {
        {"@ID_Edit_Password", u"请输入密码", true, false},
        {"@ID_Edit_Plain", u"请输入兑换券", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Returns the edit element, or null when the ID is missing or does not name an edit.
        HELE edit = manager_.CreateEdit(window_, U16(c.id), font_, 0x666666, 0xFFFFFF, 0xFFFFFF, 22,
                                        c.placeholder, c.password, c.read_only);
        ASSERT_EQ(edit, Element(c.id));
        EXPECT_EQ(XEle_GetFont(edit), font_);
        EXPECT_EQ(XEle_GetTextColor(edit), 0xFFFFFFu);

        // Returns the Qt widget behind the edit: a QLineEdit or a QPlainTextEdit, depending on the
        // setup.
        auto* widget = static_cast<QWidget*>(xcgui_testing::WidgetForTesting(edit));
        ASSERT_NE(widget, nullptr);
        auto* line = qobject_cast<QLineEdit*>(widget);
        auto* multi = qobject_cast<QPlainTextEdit*>(widget);
        if (c.password) {
            // A password is one masked line even where the layout said more.
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->echoMode(), QLineEdit::Password);
            EXPECT_EQ(line->placeholderText().toStdU16String(), c.placeholder);
            EXPECT_EQ(line->isReadOnly(), c.read_only);
        } else {
            ASSERT_NE(multi, nullptr) << "an ordinary field keeps its layout's lines";
            EXPECT_EQ(multi->placeholderText().toStdU16String(), c.placeholder);
            EXPECT_EQ(multi->isReadOnly(), c.read_only);
        }

        const CEdit_Ctrl* filed = manager_.FindEdit(U16(c.id));
        ASSERT_NE(filed, nullptr);
        EXPECT_EQ(filed->row_height, 22);
        EXPECT_EQ(filed->element, edit);
    }

    // Change events are on: typing into the field reports each change.
    HELE edit = Element("@ID_Edit_Password");
    ChangeCounter counter;
    ASSERT_EQ(RegisterEvent(edit, XE_RICHEDIT_CHANGE, 1, &counter, &ChangeCounter::OnChange, ""),
              1);
    auto* widget = static_cast<QWidget*>(xcgui_testing::WidgetForTesting(edit));
    // keyClicks types one key at a time, so "ab" fires two change events.
    QTest::keyClicks(widget, "ab");
    EXPECT_EQ(counter.count, 2);
    EXPECT_EQ(XRichEdit_GetText(edit), "ab");
}

// Both an unknown ID and an ID of another type give null.
TEST_F(ControlsTest, EditWithUnknownIdGivesNull) {
    EXPECT_EQ(
        manager_.CreateEdit(window_, u"@ID_Edit_Missing", font_, 0, 0, 0, 22, u"", false, false),
        nullptr);
    EXPECT_EQ(
        manager_.CreateEdit(window_, u"@ID_Text_Sample", font_, 0, 0, 0, 22, u"", false, false),
        nullptr)
        << "a shape text is no edit field";
}

// ---------------------------------------------------------------------------
// Hover buttons

TEST_F(ControlsTest, ButtonTextColourFollowsTheMouse) {
    // The defaults hold until Bind, which applies the normal colour at once. Staying over the
    // button switches to the hover colour, and leaving switches back.
    HELE button = Element("@ID_Btn_Sample");
    CButton_Ctrl hover;
    EXPECT_EQ(hover.normal_color, RGB(0, 0, 0));
    EXPECT_EQ(hover.hover_color, RGB(255, 255, 255));
    const COLORREF orange = RGB(246, 156, 13);
    hover.Bind(button, orange, RGB(255, 255, 255));
    EXPECT_EQ(XEle_GetTextColor(button), orange);
    XEle_SendEvent(button, XE_MOUSESTAY, 0, 0);
    EXPECT_EQ(XEle_GetTextColor(button), RGB(255, 255, 255));
    XEle_SendEvent(button, XE_MOUSELEAVE, 0, 0);
    EXPECT_EQ(XEle_GetTextColor(button), orange);
}

// ---------------------------------------------------------------------------
// Text helpers

TEST_F(ControlsTest, TextHelpersTouchShapeTextsAndButtonsOnly) {
    struct Seen {
        std::string text;
        HFONTX font;
        COLORREF color;
    };
    // Reads text, font and colour with the getters that fit the object's type, so before and after
    // compare like with like.
    auto seen = [](HXCGUI object) -> Seen {
        switch (XC_GetObjectType(object)) {
            case XC_SHAPE_TEXT:
                return {XShapeText_GetText(object), XShapeText_GetFont(object),
                        XShapeText_GetTextColor(object)};
            case XC_BUTTON: {
                HELE button = reinterpret_cast<HELE>(object);
                return {XBtn_GetText(button), XEle_GetFont(button), XEle_GetTextColor(button)};
            }
            case XC_RICHEDIT: {
                HELE edit = reinterpret_cast<HELE>(object);
                return {XRichEdit_GetText(edit), XEle_GetFont(edit), XEle_GetTextColor(edit)};
            }
            default: {
                HELE element = reinterpret_cast<HELE>(object);
                return {XEle_GetText(element), XEle_GetFont(element), XEle_GetTextColor(element)};
            }
        }
    };
    struct Case {
        const char* id;
        int type;
        bool changes;
    };
    // Only shape texts and buttons are changed by the helpers; a plain element and a rich edit
    // keep all three values.
    const Case cases[] = {
        {"@ID_Text_Sample", XC_SHAPE_TEXT, true},
        {"@ID_Btn_Sample", XC_BUTTON, true},
        {"@ID_Ele_Sample", XC_ELE, false},
        {"@ID_Edit_Sample", XC_RICHEDIT, false},
    };
    const COLORREF blue = RGB(0x33, 0x66, 0xCC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HXCGUI object = XC_GetObjectByIDName(window_, c.id);
        ASSERT_EQ(XC_GetObjectType(object), c.type);
        const Seen before = seen(object);

        // All three helpers are called on every kind, and the kinds they do not handle are left
        // alone.
        SetObjectText(object, u"新文本", font_);
        SetObjectTextColor(object, blue);
        SetObjectTextAlign(object, XC_TEXT_ALIGN_CENTER | XC_TEXT_ALIGN_VCENTER);
        const Seen after = seen(object);
        if (c.changes) {
            EXPECT_EQ(after.text, "新文本");
            EXPECT_EQ(after.font, font_);
            EXPECT_EQ(after.color, blue);
            // Without a font only the text changes.
            SetObjectText(object, "再改", nullptr);
            EXPECT_EQ(seen(object).text, "再改");
            EXPECT_EQ(seen(object).font, font_);
        } else {
            EXPECT_EQ(after.text, before.text);
            EXPECT_EQ(after.font, before.font);
            EXPECT_EQ(after.color, before.color);
        }
    }
}

// Builds a window in code with each preset applied, then adds a 40 by 20 shape text and a 50 by 50
// element to the centring layout.
TEST_F(ControlsTest, LayoutAndElementPresetsFillAndCentre) {
    // A window built in code the way the hint window is.
    HWINDOW window = XWnd_Create(0, 0, 200, 100, "preset");
    ApplyWindowPreset(window);
    HXCGUI outer = XLayout_Create();
    XWnd_BindLayoutObject(window, XC_WINDOW_POSITION_BODY, outer);
    ApplyLayoutPreset(outer);
    HELE body = XEle_Create(0, 0, 50, 50, window);
    ApplyElementPreset(body);
    HXCGUI small = XShapeText_Create(0, 0, 40, 20, "x", outer);
    XLayout_AddEle(outer, body);
    XWnd_AdjustLayout(window);

    RECT body_rect{}, small_rect{};
    XEle_GetRect(body, &body_rect);
    XShape_GetRect(small, &small_rect);
    // Items of their own size side by side, the block centred both ways.
    EXPECT_EQ(body_rect.top, 25);
    // With a 200 by 100 body, the row is 40 + 50 = 90 wide, so it starts at (200 - 90) / 2 = 55,
    // and the element follows at 95. Vertically the text is at (100 - 20) / 2 = 40 and the element
    // at (100 - 50) / 2 = 25.
    EXPECT_EQ(small_rect.top, 40);
    EXPECT_EQ(small_rect.left, 55);
    EXPECT_EQ(body_rect.left, 95);
    XWnd_CloseWindow(window);
}

}  // namespace
}  // namespace orvane
