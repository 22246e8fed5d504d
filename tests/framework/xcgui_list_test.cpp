// The list family of the toolkit: adapters, list views and lists built from
// item templates, combo boxes with their drop-down, scroll views and bars,
// and the layout tags that make them.
#include "framework/xcgui/xcgui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "framework/bind_event.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::LayoutFixture;
using test::WidgetOf;

// Records what the views send; every handler takes the element first.
struct Recorder {
    // One delivered event as the handler saw it: self is the element the event was raised on, and
    // e2 to e4 are the remaining handler arguments in their order.
    struct Call {
        HELE self;
        XcArg e2, e3, e4;
    };
    // Every event delivered to On, in arrival order; tests compare its size with build counts and
    // read calls.back() for the latest event.
    std::vector<Call> calls;
    // Copies of what the creation events point at (gone after the event).
    std::vector<listView_item_i> items;
    // Filled alongside calls only when keep_headers is set, so its entries match header creation
    // events and not every call.
    std::vector<list_header_item_i> headers;
    // Optional hook run after the call is stored, so it can rely on calls.back(); the header
    // drawing test uses it to paint while the event is still in progress.
    std::function<void(const Call&)> also;
    // When set, On marks the event as handled through the handled pointer; it stays false in every
    // test shown, so events are only observed.
    bool handle = false;
    // Set only for events whose e3 points at a listView_item_i, since On reinterprets e3 as that
    // type and copies it.
    bool keep_items = false;
    bool keep_headers = false;

    // Records the call, then copies whatever e3 points at (the pointee does not outlive the
    // event), then runs the hook, then sets the handled flag; the return value is always 0.
    int On(HELE self, XcArg e2, XcArg e3, XcArg e4, bool* handled) {
        calls.push_back({self, e2, e3, e4});
        if (keep_items) items.push_back(*reinterpret_cast<const listView_item_i*>(e3));
        if (keep_headers) headers.push_back(*reinterpret_cast<const list_header_item_i*>(e3));
        if (also) also(calls.back());
        if (handle) *handled = true;
        return 0;
    }
};

// A fatal assertion in a void helper only returns from the helper, so a failed registration marks
// the test failed while the caller keeps running.
void Listen(HXCGUI object, int event, Recorder* recorder) {
    ASSERT_EQ(RegisterEvent(object, event, 1, recorder, &Recorder::On, "&Recorder::On"), 1);
}

// Elements and shapes have separate rect getters, so XC_IsHELE picks the one that fits the object;
// the rect starts at -1 on every side.
RECT RectOf(HXCGUI object) {
    RECT rect{-1, -1, -1, -1};
    if (XC_IsHELE(object)) {
        XEle_GetRect(static_cast<HELE>(object), &rect);
    } else {
        XShape_GetRect(object, &rect);
    }
    return rect;
}

// The default point (2, 2) lands just inside the widget's top-left corner; a null widget fails the
// test before any event is sent.
void Click(QWidget* widget, QPoint at = QPoint(2, 2)) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// The item root an object of a view sits in.
QWidget* ItemRoot(HXCGUI object) {
    // Null when the object has no widget, so callers get a null root instead of a crash.
    QWidget* widget = WidgetOf(object);
    return widget != nullptr ? widget->parentWidget() : nullptr;
}

// Shared fixture: Load only reports a failed load through EXPECT and still returns null, so each
// caller follows it with an ASSERT of its own.
class XcListTest : public ::testing::Test {
  protected:
    HWINDOW Load(const char* name) {
        HWINDOW window = XC_LoadLayout(LayoutFixture(name));
        EXPECT_NE(window, nullptr) << XC_GetLastError();
        return window;
    }
    // Looks the name up in the given window and casts the result to HELE without checking its
    // type; a missing name gives null.
    static HELE Ele(HWINDOW window, const char* name) {
        return static_cast<HELE>(XC_GetObjectByIDName(window, name));
    }

    test::UiTest ui_;
};

// ---------------------------------------------------------------------------
// Adapters

TEST_F(XcListTest, TableAdapterRowsAndColumns) {
    HXCGUI table = XAdTable_Create();
    ASSERT_NE(table, nullptr);
    // Adding a column whose name is already known returns the existing index 0 instead of adding a
    // second one.
    EXPECT_EQ(XAdTable_AddColumn(table, "name"), 0);
    EXPECT_EQ(XAdTable_AddColumn(table, "name"), 0);  // known already
    EXPECT_EQ(XAdTable_AddItemText(table, "a"), 0);
    // The new column ping is created on first use and the row lands at index 1, after the row
    // holding "a".
    EXPECT_EQ(XAdTable_AddItemTextEx(table, "ping", "12"), 1);  // column added on first use
    // Inserting at 0 shifts the rows down: row 0 is "first", row 1 is "a", row 2 is the ping row
    // with 12.
    EXPECT_EQ(XAdTable_InsertItemTextEx(table, 0, "name", "first"), 0);
    EXPECT_EQ(XAdTable_GetCountColumn(table), 2);
    EXPECT_EQ(XAdTable_GetCount(table), 3);

    struct Case {
        int row;
        const char* column;
        const char* text;
        bool has_int;
        int number;
    };
    // Row 2 has a ping value but no name, so its name reads as ""; row 7 is past the three rows
    // and gives "" with no number. Only the ping row holding "12" reads as an int.
    const Case cases[] = {
        {0, "name", "first", false, 0}, {1, "name", "a", false, 0}, {2, "ping", "12", true, 12},
        {2, "name", "", false, 0},      {7, "name", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.column);
        EXPECT_EQ(XAdTable_GetItemTextEx(table, c.row, c.column), c.text);
        // Starts at -1 and is compared only when the case expects a number.
        int number = -1;
        EXPECT_EQ(XAdTable_GetItemIntEx(table, c.row, c.column, &number), c.has_int);
        if (c.has_int) {
            EXPECT_EQ(number, c.number);
        }
    }
    // An int written through SetItemIntEx reads back as its decimal text.
    EXPECT_TRUE(XAdTable_SetItemIntEx(table, 0, "ping", 7));
    EXPECT_EQ(XAdTable_GetItemTextEx(table, 0, "ping"), "7");
    // Row 3 does not exist while there are three rows (0 to 2), so the write is refused.
    EXPECT_FALSE(XAdTable_SetItemTextEx(table, 3, "name", "x"));
    // Deleting row 1 ("a") moves the ping row up to index 1, which the read two lines down checks;
    // index 5 is out of range and refused.
    EXPECT_TRUE(XAdTable_DeleteItem(table, 1));
    EXPECT_FALSE(XAdTable_DeleteItem(table, 5));
    EXPECT_EQ(XAdTable_GetItemTextEx(table, 1, "ping"), "12");
    // Deleting every row keeps the columns: the count stays 2 until DeleteColumnAll drops them.
    XAdTable_DeleteItemAll(table);
    EXPECT_EQ(XAdTable_GetCount(table), 0);
    EXPECT_EQ(XAdTable_GetCountColumn(table), 2);
    XAdTable_DeleteColumnAll(table);
    EXPECT_EQ(XAdTable_GetCountColumn(table), 0);
    XAd_Destroy(table);
    // Once destroyed, the handle no longer resolves to an object type and reports XC_ERROR.
    EXPECT_EQ(XC_GetObjectType(table), XC_ERROR);
}

TEST_F(XcListTest, TableSortIsNumericOnlyWhenEveryValueIsANumber) {
    struct Case {
        std::vector<std::string> values;
        bool ascending;
        std::vector<std::string> sorted;
    };
    // The first two cases are all numbers and sort by value; in the third, "x" makes the column
    // text, so "10" sorts before "9" because '1' comes before '9'; the fourth shows a negative
    // value and a decimal still count as numbers: -1, 2, 2.5.
    const Case cases[] = {
        {{"10", "9", "100"}, true, {"9", "10", "100"}},
        {{"10", "9", "100"}, false, {"100", "10", "9"}},
        {{"10", "9", "x"}, true, {"10", "9", "x"}},  // text order
        {{"2.5", "-1", "2"}, true, {"-1", "2", "2.5"}},
    };
    for (const Case& c : cases) {
        HXCGUI table = XAdTable_Create();
        // Each value goes into column ping, which the first call creates, so every case starts
        // from a fresh table with one column.
        for (const std::string& value : c.values) XAdTable_AddItemTextEx(table, "ping", value);
        XAdTable_Sort(table, "ping", c.ascending);
        std::vector<std::string> got;
        for (int row = 0; row < XAdTable_GetCount(table); ++row) {
            got.push_back(XAdTable_GetItemTextEx(table, row, "ping"));
        }
        EXPECT_EQ(got, c.sorted);
        XAd_Destroy(table);
    }
}

TEST_F(XcListTest, MapAndListViewAdapters) {
    HXCGUI map = XAdMap_Create();
    EXPECT_TRUE(XAdMap_AddItemText(map, "name1", "节点"));
    EXPECT_TRUE(XAdMap_AddItemText(map, "name2", "延迟"));
    // SetItemText replaces the value of an existing key; a key that is absent is refused instead
    // of added.
    EXPECT_TRUE(XAdMap_SetItemText(map, "name2", "丢包"));
    EXPECT_FALSE(XAdMap_SetItemText(map, "name3", "x"));
    EXPECT_EQ(XAdMap_GetItemText(map, "name2"), "丢包");
    EXPECT_EQ(XAdMap_GetCount(map), 2);
    EXPECT_TRUE(XAdMap_DeleteItem(map, "name1"));
    EXPECT_EQ(XAdMap_GetCount(map), 1);
    XAd_Destroy(map);

    HXCGUI lv = XAdListView_Create();
    // One group at index 0; items added below go into it.
    EXPECT_EQ(XAdListView_Group_AddItemTextEx(lv, "name", "group1"), 0);
    EXPECT_EQ(XAdListView_Item_AddItemTextEx(lv, 0, "name2", "b"), 0);
    // The trailing 0 inserts at position 0, so "a" goes in front of "b" and both calls report
    // index 0.
    EXPECT_EQ(XAdListView_Item_AddItemTextEx(lv, 0, "name2", "a", 0), 0);  // inserted in front
    EXPECT_EQ(XAdListView_Item_AddItemTextEx(lv, 3, "name2", "x"), -1);    // no such group
    // Item 1 is now "b"; setting a column it did not have (name4) succeeds and reads back.
    EXPECT_TRUE(XAdListView_Item_SetTextEx(lv, 0, 1, "name4", "42"));
    EXPECT_EQ(XAdListView_Item_GetTextEx(lv, 0, 0, "name2"), "a");
    EXPECT_EQ(XAdListView_Item_GetTextEx(lv, 0, 1, "name4"), "42");
    EXPECT_EQ(XAdListView_Group_GetTextEx(lv, 0, "name"), "group1");
    EXPECT_EQ(XAdListView_Item_GetCount(lv, 0), 2);
    // Deleting item 0 ("a") leaves "b" at index 0.
    EXPECT_TRUE(XAdListView_Item_DeleteItem(lv, 0, 0));
    EXPECT_EQ(XAdListView_Item_GetTextEx(lv, 0, 0, "name2"), "b");
    // Removes the items but keeps the group; DeleteAll below removes the groups too.
    XAdListView_Item_DeleteItemAll(lv);
    EXPECT_EQ(XAdListView_Group_GetCount(lv), 1);
    EXPECT_EQ(XAdListView_Item_GetCount(lv, 0), 0);
    XAdListView_DeleteAll(lv);
    EXPECT_EQ(XAdListView_Group_GetCount(lv), 0);
    XAd_Destroy(lv);
}

TEST_F(XcListTest, AdaptersHoldTheirPictures) {
    const auto png = test::FramedPng(8, 2);
    HIMAGE image = XImage_LoadMemory(png.data(), png.size());
    ASSERT_NE(image, nullptr);
    // Each adapter holding the picture adds one reference: the count goes from the 1 held here to
    // 3 once both items exist, and back to 1 after the table is destroyed and the list view
    // adapter's items are deleted.
    XImage_AddRef(image);
    HXCGUI table = XAdTable_Create();
    ASSERT_EQ(XAdTable_AddItemImageEx(table, "logo", image), 0);
    HXCGUI lv = XAdListView_Create();
    XAdListView_Group_AddItemText(lv, "g");
    ASSERT_EQ(XAdListView_Item_AddItemImageEx(lv, 0, "name1", image), 0);
    EXPECT_EQ(XImage_GetRefCount(image), 3);
    EXPECT_EQ(XAdTable_GetItemImageEx(table, 0, "logo"), image);
    EXPECT_EQ(XAdListView_Item_GetImageEx(lv, 0, 0, "name1"), image);
    XAd_Destroy(table);
    XAdListView_DeleteAll(lv);
    EXPECT_EQ(XImage_GetRefCount(image), 1);
    XAd_Destroy(lv);
    // Drops the reference this test holds, after both adapters have let go of theirs.
    XImage_Release(image);
}

// ---------------------------------------------------------------------------
// List views

class XcListViewTest : public XcListTest {
  protected:
    // The creation listener is registered before the adapter and data exist, so every build event
    // of each refresh is caught and its item info copied.
    void SetUp() override {
        window_ = Load("list_layout.xml");
        ASSERT_NE(window_, nullptr);
        view_ = Ele(window_, "@ID_LV_Games");
        ASSERT_NE(view_, nullptr);
        created_.keep_items = true;
        Listen(view_, XE_LISTVIEW_TEMP_CREATE_END, &created_);
        adapter_ = XListView_CreateAdapter(view_);
        // One group, so Fill can always add to group 0.
        XAdListView_Group_AddItemTextEx(adapter_, "name", "group1");
    }
    // Adds count items named prefix plus index to group 0, column name2, then RefreshData; the
    // view shows adapter changes only after a refresh or RefreshItem.
    void Fill(int count, const std::string& prefix = "game") {
        for (int i = 0; i < count; ++i) {
            XAdListView_Item_AddItemTextEx(adapter_, 0, "name2", prefix + std::to_string(i));
        }
        XListView_RefreshData(view_);
    }

    // Geometry of the root widget holding item object 104 of the given item; an empty QRect when
    // that item has no widget.
    QRect RootRect(int group, int item) {
        QWidget* root = ItemRoot(XListView_GetTemplateObject(view_, group, item, 104));
        return root != nullptr ? root->geometry() : QRect();
    }

    HWINDOW window_ = nullptr;
    HELE view_ = nullptr;
    HXCGUI adapter_ = nullptr;
    Recorder created_;
};

TEST_F(XcListViewTest, ItemsComeFromTheTemplateWithTheirColumns) {
    const auto png = test::FramedPng(8, 2);
    HIMAGE logo = XImage_LoadMemory(png.data(), png.size());
    Fill(5);
    // The picture is set after Fill's refresh, so a second RefreshData is needed before the view
    // shows it.
    ASSERT_TRUE(XAdListView_Item_SetImageEx(adapter_, 0, 1, "name1", logo));
    XListView_RefreshData(view_);

    // Object 103 of item 1 is a text shape showing that item's name2 value.
    HXCGUI name = XListView_GetTemplateObject(view_, 0, 1, 103);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(XC_GetObjectType(name), XC_SHAPE_TEXT);
    EXPECT_EQ(XShapeText_GetText(name), "game1");
    // Object 101 shows the name1 picture: item 1 has the logo, item 0 has no picture and gives
    // null.
    EXPECT_EQ(XShapePic_GetImage(XListView_GetTemplateObject(view_, 0, 1, 101)), logo);
    EXPECT_EQ(XShapePic_GetImage(XListView_GetTemplateObject(view_, 0, 0, 101)), nullptr);
    // An element bound to a picture column shows it as its background.
    EXPECT_EQ(XBkM_GetCount(XEle_GetBkManager(
                  static_cast<HELE>(XListView_GetTemplateObject(view_, 0, 1, 105)))),
              1);
    // An unknown object id, an item past the five filled, and a group that does not exist all give
    // null.
    EXPECT_EQ(XListView_GetTemplateObject(view_, 0, 1, 999), nullptr);
    EXPECT_EQ(XListView_GetTemplateObject(view_, 0, 9, 103), nullptr);
    EXPECT_EQ(XListView_GetTemplateObject(view_, 2, 0, 103), nullptr);

    // Items wrap by the view's width: 300 wide, 100 per item, no bar needed.
    const QRect first = RootRect(0, 0);
    const QRect fourth = RootRect(0, 3);
    EXPECT_EQ(first.left(), 0);
    // Three items fit the 300 px width, so item 2 sits at x 200 and item 3 wraps to x 0 on the
    // next row.
    EXPECT_EQ(RootRect(0, 2).left(), 200);
    EXPECT_EQ(fourth.left(), 0);
    EXPECT_EQ(fourth.top(), first.top() + 80 + 4);  // item height + row space

    int group = -1;
    int item = -1;
    // Maps a template object back to the group and item it was built for.
    EXPECT_TRUE(XListView_GetItemIDFromHXCGUI(view_, name, &group, &item));
    EXPECT_EQ(group, 0);
    EXPECT_EQ(item, 1);
    // One creation event per built item, with the item's own data.
    EXPECT_EQ(static_cast<int>(created_.calls.size()), XListView_GetBuildCount(view_));
    // The last creation event's copied info: its layout's widget is the same root that holds
    // object 104 of that item, and rcItem.left matches that root's x.
    const listView_item_i& info = created_.items.back();
    EXPECT_EQ(created_.calls.back().self, view_);
    EXPECT_EQ(info.iGroup, 0);
    EXPECT_EQ(WidgetOf(info.hLayout),
              ItemRoot(XListView_GetTemplateObject(view_, 0, info.iItem, 104)));
    EXPECT_EQ(info.rcItem.left, WidgetOf(info.hLayout)->x());
}

TEST_F(XcListViewTest, RefreshItemTouchesOnlyThatItem) {
    Fill(6);
    HXCGUI text1 = XListView_GetTemplateObject(view_, 0, 1, 103);
    HXCGUI text2 = XListView_GetTemplateObject(view_, 0, 2, 103);
    // Baseline of builds; changing the adapter alone must not change the shown text.
    const int built = XListView_GetBuildCount(view_);
    XAdListView_Item_SetTextEx(adapter_, 0, 1, "name2", "renamed");
    XAdListView_Item_SetTextEx(adapter_, 0, 2, "name2", "not yet");
    EXPECT_EQ(XShapeText_GetText(text1), "game1");  // never behind the caller's back

    // RefreshItem reuses the built objects: the build count is unchanged and object 103 of item 1
    // keeps its handle while taking the new text; item 2 was not refreshed and keeps its old text.
    EXPECT_TRUE(XListView_RefreshItem(view_, 0, 1));
    EXPECT_EQ(XListView_GetBuildCount(view_), built);
    EXPECT_EQ(XListView_GetTemplateObject(view_, 0, 1, 103), text1);  // same object
    EXPECT_EQ(XShapeText_GetText(text1), "renamed");
    EXPECT_EQ(XShapeText_GetText(text2), "game2");
    // Only six items exist, so item 40 is refused.
    EXPECT_FALSE(XListView_RefreshItem(view_, 0, 40));

    // A refill builds afresh: the old objects are gone.
    XListView_RefreshData(view_);
    // The count grows past the baseline and the old handle now reports XC_ERROR.
    EXPECT_GT(XListView_GetBuildCount(view_), built);
    EXPECT_EQ(XC_GetObjectType(text1), XC_ERROR);
    EXPECT_EQ(XShapeText_GetText(XListView_GetTemplateObject(view_, 0, 2, 103)), "not yet");
}

TEST_F(XcListViewTest, LongListsBuildOnlyWhatIsInView) {
    const std::string long_name(200, 'n');
    Fill(2000, long_name);
    // 300 x 200 view less an 8 px bar: 2 items a row, 84 px a row; what is
    // in view plus a margin gets built.
    const int built = XListView_GetBuildCount(view_);
    EXPECT_GT(built, 0);
    // The bound of twelve allows six rows of two, far below the 2000 items filled.
    EXPECT_LE(built, 2 * 6);
    EXPECT_EQ(static_cast<int>(created_.calls.size()), built);

    HELE bar = XSView_GetScrollBarV(view_);
    const int rows = 2000 / 2;
    // 1000 rows of 84 px is 84000; the last row has no row space after it (minus 4) and the 200 px
    // view height is subtracted, giving 83796.
    EXPECT_EQ(XSBar_GetRange(bar), rows * 84 - 4 - 200);
    EXPECT_TRUE(XSView_ScrollBottom(view_));
    EXPECT_EQ(XSBar_GetPos(bar), XSBar_GetRange(bar));
    // Scrolling to the bottom builds what is near the bottom, so the total stays within twice the
    // first build.
    EXPECT_LE(XListView_GetBuildCount(view_), 2 * built);
    // The last item was built on the way to the bottom; far away ones were not.
    const int before = XListView_GetBuildCount(view_);
    // Item 1999 was built on the way to the bottom, so reading it builds nothing new.
    EXPECT_EQ(XShapeText_GetText(XListView_GetTemplateObject(view_, 0, 1999, 103)),
              long_name + "1999");
    EXPECT_EQ(XListView_GetBuildCount(view_), before);
    // Asking for an item out of view builds just that one.
    EXPECT_NE(XListView_GetTemplateObject(view_, 0, 1000, 103), nullptr);
    // Item 1000 lies in the middle, out of view; asking for it builds exactly that item.
    EXPECT_EQ(XListView_GetBuildCount(view_), before + 1);
}

TEST_F(XcListViewTest, ClickSelectsAndTemplateObjectsGetTheirEvents) {
    Fill(4);
    Recorder selected;
    Listen(view_, XE_LISTVIEW_SELECT, &selected);
    // The window is shown so the Qt events sent below reach the item widgets.
    XWnd_ShowWindow(window_, SW_SHOW);

    // Object 100 of item 2 gets its own mouse events; an enter event sent straight to its widget
    // raises one XE_MOUSESTAY.
    HXCGUI tile = XListView_GetTemplateObject(view_, 0, 2, 100);
    Recorder stay;
    Recorder up;
    Listen(tile, XE_MOUSESTAY, &stay);
    Listen(tile, XE_LBUTTONUP, &up);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(WidgetOf(tile), &enter);
    EXPECT_EQ(stay.calls.size(), 1u);
    Click(WidgetOf(tile));
    EXPECT_EQ(up.calls.size(), 1u);

    // A click on the item itself (here its name text) selects it.
    Click(ItemRoot(XListView_GetTemplateObject(view_, 0, 3, 104)), QPoint(5, 70));
    ASSERT_EQ(selected.calls.size(), 1u);
    EXPECT_EQ(selected.calls[0].e3, 0);
    EXPECT_EQ(selected.calls[0].e4, 3);
    int group = -1;
    int item = -1;
    EXPECT_TRUE(XListView_GetSelectItem(view_, &group, &item));
    EXPECT_EQ(item, 3);
    EXPECT_TRUE(XListView_SetSelectItem(view_, 0, 1));
    EXPECT_EQ(selected.calls.size(), 1u);  // a caller's choice sends nothing
    // There are four items, so item 9 is refused; cancelling then clears the choice and sets item
    // to -1.
    EXPECT_FALSE(XListView_SetSelectItem(view_, 0, 9));
    XListView_CancelSelectItem(view_);
    EXPECT_FALSE(XListView_GetSelectItem(view_, &group, &item));
    EXPECT_EQ(item, -1);
}

TEST_F(XcListViewTest, GroupHeadersComeFromTheGroupPart) {
    // Set before Fill, whose RefreshData lays the items out under a 24 px header.
    XListView_SetGroupHeight(view_, 24);
    Fill(2);
    // Object 1 of the group template is a text shape showing the group's name value.
    HXCGUI header = XListView_GetTemplateObjectGroup(view_, 0, 1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(XShapeText_GetText(header), "group1");
    // Items start under the header and its row space.
    EXPECT_EQ(RootRect(0, 0).top(), 24 + 4);
}

// ---------------------------------------------------------------------------
// Lists

class XcListRowsTest : public XcListTest {
  protected:
    // Listeners go in before the columns and adapters, so the header and row builds of the first
    // refresh are all caught; header events copy their info.
    void SetUp() override {
        window_ = Load("list_layout.xml");
        ASSERT_NE(window_, nullptr);
        list_ = Ele(window_, "@ID_List_Nodes");
        ASSERT_NE(list_, nullptr);
        header_created_.keep_headers = true;
        Listen(list_, XE_LIST_HEADER_TEMP_CREATE_END, &header_created_);
        Listen(list_, XE_LIST_TEMP_CREATE_END, &row_created_);
        // Columns are 120 and 80 px wide, so column 0 spans x 0 to 120 and column 1 spans 120 to
        // 200.
        EXPECT_EQ(XList_AddColumn(list_, 120, "name1"), 0);
        EXPECT_EQ(XList_AddColumn(list_, 80, "name2"), 1);
        // The header adapter maps column names to header texts; the table adapter holds one row
        // per node.
        header_ = XList_CreateAdapterHeader(list_);
        table_ = XList_CreateAdapter(list_);
        XAdMap_AddItemText(header_, "name1", "节点");
        XAdMap_AddItemText(header_, "name2", "延迟");
        for (int row = 0; row < 3; ++row) {
            // Rows are node0/20ms, node1/21ms, node2/22ms; the returned row index addresses the
            // second column's value.
            const int at = XAdTable_AddItemTextEx(table_, "name1", "node" + std::to_string(row));
            XAdTable_SetItemTextEx(table_, at, "name2", std::to_string(20 + row) + "ms");
        }
        XList_RefreshData(list_);
    }

    // The row's root widget, found through object 200 of column 0.
    QWidget* RowWidget(int row) { return ItemRoot(XList_GetTemplateObject(list_, row, 0, 200)); }
    QRect RowRect(int row) {
        QWidget* root = RowWidget(row);
        return root != nullptr ? root->geometry() : QRect();
    }

    HWINDOW window_ = nullptr;
    HELE list_ = nullptr;
    HXCGUI header_ = nullptr;
    HXCGUI table_ = nullptr;
    Recorder header_created_;
    Recorder row_created_;
};

TEST_F(XcListRowsTest, HeaderAndRowsArePlacedByColumn) {
    EXPECT_EQ(XList_GetColumnCount(list_), 2);
    struct Case {
        HXCGUI object;
        const char* text;
        RECT rect;
    };
    // Header objects span their column at the 30 px header height; row objects 200 and 202 span
    // their columns at the 20 px row height. Column -1 finds an object whichever column holds it,
    // as 201 in column 1 and 203 outside every column show.
    const Case cases[] = {
        {XList_GetHeaderTemplateObject(list_, 0, 100), "节点", {0, 0, 120, 30}},
        {XList_GetHeaderTemplateObject(list_, 1, 101), "延迟", {120, 0, 200, 30}},
        {XList_GetTemplateObject(list_, 1, 0, 200), "node1", {0, 0, 120, 20}},
        {XList_GetTemplateObject(list_, 1, 1, 202), "", {120, 0, 200, 20}},
        // Inside a column object: placed as its x and y say.
        {XList_GetTemplateObject(list_, 1, -1, 201), "21ms", {2, 2, 52, 18}},
        // No column: where the template puts it.
        {XList_GetTemplateObject(list_, 1, -1, 203), nullptr, {1, 1, 6, 6}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.object, nullptr);
        // Texts are compared only for text shapes; the case with a null text is checked by
        // position alone.
        if (c.text != nullptr && XC_GetObjectType(c.object) == XC_SHAPE_TEXT) {
            EXPECT_EQ(XShapeText_GetText(c.object), c.text);
        }
        const RECT got = RectOf(c.object);
        EXPECT_EQ(got.left, c.rect.left);
        EXPECT_EQ(got.top, c.rect.top);
        EXPECT_EQ(got.right, c.rect.right);
        EXPECT_EQ(got.bottom, c.rect.bottom);
    }
    // Object 201 is in column 1, so searching column 0 finds nothing.
    EXPECT_EQ(XList_GetTemplateObject(list_, 1, 0, 201), nullptr);  // in column 1, not 0
    EXPECT_EQ(XList_GetItemIndexFromHXCGUI(list_, XList_GetTemplateObject(list_, 2, 0, 200)), 2);
    // Rows sit under the header, one row height apart.
    EXPECT_EQ(RectOf(XList_GetHeaderHELE(list_)).bottom, 30);
    EXPECT_EQ(RowRect(2).top() - RowRect(1).top(), 20);

    // 111 for each column of the header, 102 for each row.
    ASSERT_GE(header_created_.calls.size(), 2u);
    // The last header event is column 1: name2, starting at x 120 where column 0 ends.
    const list_header_item_i& last = header_created_.headers.back();
    EXPECT_EQ(last.index, 1);
    EXPECT_EQ(last.name, "name2");
    EXPECT_EQ(last.rcItem.left, 120);
    EXPECT_EQ(static_cast<int>(row_created_.calls.size()), XList_GetBuildCount(list_));
}

TEST_F(XcListRowsTest, HeaderCellsAreDrawnThroughTheHandler) {
    Recorder drawn;
    // e3 carries the draw handle and e4 the header cell info; only column 1's cell is filled
    // green, so one header cell changes and the other does not.
    drawn.also = [](const Recorder::Call& call) {
        const auto* info = reinterpret_cast<const list_header_item_i*>(call.e4);
        if (info->index != 1) return;
        RECT cell = info->rcItem;
        XDraw_FillRect(reinterpret_cast<HDRAW>(call.e3), &cell, RGB(0, 255, 0));
    };
    Listen(list_, XE_LIST_HEADER_DRAWITEM, &drawn);
    const auto pixels = xcgui_testing::RenderWindowForTesting(window_);
    ASSERT_GE(drawn.calls.size(), 2u);
    // Both samples are at y 10 inside the 30 px header; the offset 300 is added to 150, which lies
    // in column 1's span 120 to 200, and to 50, which lies in column 0's span 0 to 120. 0xFF00FF00
    // is opaque green in ARGB.
    EXPECT_EQ(pixels.At(300 + 150, 10), 0xFF00FF00u);  // column 1 of the header
    EXPECT_NE(pixels.At(300 + 50, 10), 0xFF00FF00u);
}

TEST_F(XcListRowsTest, SelectionGrowsTheSelectedRow) {
    // Rows are 20 px high, and 40 px while selected.
    XList_SetItemHeightDefault(list_, 20, 40);
    Recorder selected;
    Listen(list_, XE_LIST_SELECT, &selected);
    // The point (130, 10) falls in column 1 of row 1; the select event carries -1 in e3 and row 1
    // in e4.
    Click(RowWidget(1), QPoint(130, 10));
    ASSERT_EQ(selected.calls.size(), 1u);
    EXPECT_EQ(selected.calls[0].e3, -1);
    EXPECT_EQ(selected.calls[0].e4, 1);
    EXPECT_EQ(XList_GetSelectItem(list_), 1);
    EXPECT_EQ(RowRect(1).height(), 40);
    // Row 0 at 20 px plus the selected row 1 at 40 px puts row 2 at 60; after cancelling, row 1
    // shrinks back and row 2 returns to 40.
    EXPECT_EQ(RowRect(2).top(), 20 + 40);
    // The column objects take the row's height too.
    EXPECT_EQ(RectOf(XList_GetTemplateObject(list_, 1, 0, 200)).bottom, 40);
    XList_CancelSelectItem(list_);
    EXPECT_EQ(RowRect(2).top(), 40);
}

// ---------------------------------------------------------------------------
// Combo boxes

TEST_F(XcListTest, ComboBoxChoosesARowFromItsDropDown) {
    HWINDOW window = Load("list_layout.xml");
    ASSERT_NE(window, nullptr);
    XWnd_ShowWindow(window, SW_SHOW);
    HELE combo = Ele(window, "@ID_ComboBox_Mode");
    ASSERT_NE(combo, nullptr);
    // The row template is set before the adapter and its rows exist; nothing is chosen yet, so the
    // selection reads -1.
    ASSERT_TRUE(XComboBox_SetItemTemplateXML(combo, LayoutFixture("controls_combo_item.xml")));
    HXCGUI table = XComboBox_CreateAdapter(combo);
    for (const char* mode : {"模式一", "模式二", "模式三"})
        XAdTable_AddItemTextEx(table, "name", mode);
    QWidget* combo_widget = WidgetOf(combo);
    ASSERT_NE(combo_widget, nullptr);
    EXPECT_EQ(XComboBox_GetSelItem(combo), -1);

    Recorder popup;
    Recorder chosen;
    Listen(combo, XE_COMBOBOX_POPUP_LIST, &popup);
    Listen(combo, XE_COMBOBOX_SELECT, &chosen);
    // Round 0 closes the drop-down with Escape; round 1 clicks the second row. The popup event
    // carries the drop window in e3 and its list box in e4 on each opening.
    for (int round = 0; round < 2; ++round) {  // the event comes each time it opens
        Click(combo_widget);
        ASSERT_TRUE(XComboBox_IsDropListShown(combo));
        ASSERT_EQ(popup.calls.size(), static_cast<std::size_t>(round + 1));
        auto drop = reinterpret_cast<HWINDOW>(popup.calls.back().e3);
        auto box = reinterpret_cast<HELE>(popup.calls.back().e4);
        EXPECT_EQ(drop, XComboBox_GetDropWindow(combo));
        EXPECT_EQ(box, XComboBox_GetDropListBox(combo));
        EXPECT_EQ(XC_GetObjectType(box), XC_LISTBOX);
        EXPECT_EQ(XListBox_GetCount(box), 3);
        // Right under the combo, as wide as it.
        RECT drop_rect;
        XWnd_GetRect(drop, &drop_rect);
        // The combo's bottom-left corner in screen coordinates; the drop window's left and top
        // must equal it.
        const QPoint under = combo_widget->mapToGlobal(QPoint(0, combo_widget->height()));
        EXPECT_EQ(drop_rect.left, under.x());
        EXPECT_EQ(drop_rect.top, under.y());
        EXPECT_EQ(drop_rect.right - drop_rect.left, combo_widget->width());
        if (round == 0) {
            // Escape closes it without a choice.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(test::WidgetOf(box), &escape);
            EXPECT_FALSE(XComboBox_IsDropListShown(combo));
            EXPECT_TRUE(chosen.calls.empty());
            continue;
        }
        QWidget* box_widget = WidgetOf(box);
        // y 36 lies halfway down the second row, which spans 24 to 48.
        QWidget* row = box_widget->childAt(10, 24 + 12);  // second row, default 24 px
        ASSERT_NE(row, nullptr);
        Click(row);
    }
    // Only the round-1 click chose a row, so there is one select event with row 1 in e3; after
    // choosing, the drop-down is closed and its window is released.
    ASSERT_EQ(chosen.calls.size(), 1u);
    EXPECT_EQ(chosen.calls[0].e3, 1);
    EXPECT_EQ(XComboBox_GetSelItem(combo), 1);
    EXPECT_FALSE(XComboBox_IsDropListShown(combo));
    EXPECT_EQ(XComboBox_GetDropWindow(combo), nullptr);
}

TEST_F(XcListTest, ComboBoxShowsHeaderTextUntilARowIsChosen) {
    HWINDOW window = Load("list_layout.xml");
    ASSERT_NE(window, nullptr);
    HELE combo = Ele(window, "@ID_ComboBox_Mode");
    HXCGUI table = XComboBox_CreateAdapter(combo);
    XAdTable_AddItemTextEx(table, "name", "智能模式");
    // The second row holds only a title value, so row 0 is the only row with a name.
    XAdTable_AddItemTextEx(table, "title", "other");
    // Drawn text: compare a rendering with and without the choice.
    const auto before = xcgui_testing::RenderWindowForTesting(window);
    EXPECT_TRUE(XComboBox_SetSelItem(combo, 0));
    // The table has two rows, so row 5 is refused and the selection stays at 0.
    EXPECT_FALSE(XComboBox_SetSelItem(combo, 5));
    EXPECT_EQ(XComboBox_GetSelItem(combo), 0);
    const auto after = xcgui_testing::RenderWindowForTesting(window);
    EXPECT_NE(before.argb, after.argb);
}

// ---------------------------------------------------------------------------
// Scroll views and bars

TEST_F(XcListTest, ScrollViewMovesItsContentByWheelAndSlider) {
    HWINDOW window = Load("list_layout.xml");
    ASSERT_NE(window, nullptr);
    HELE view = Ele(window, "@ID_SView_Page");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(XC_GetObjectType(view), XC_SCROLLVIEW);
    HELE content = XSView_GetContent(view);
    HELE inside = Ele(window, "@ID_Ele_InPage");
    // Children declared inside the scroll view are placed in its content element, not in the view
    // itself.
    EXPECT_EQ(WidgetOf(inside)->parentWidget(), WidgetOf(content));
    XSView_SetTotalSize(view, 150, 500);  // narrower than the view: no horizontal bar
    XSView_SetLineSize(view, 10, 20);
    HELE bar = XSView_GetScrollBarV(view);
    EXPECT_EQ(XC_GetObjectType(bar), XC_SCROLLBAR);
    // With a 500 px total height the vertical bar's range comes out at 400, and the bar is shown.
    EXPECT_EQ(XSBar_GetRange(bar), 400);
    EXPECT_TRUE(XEle_IsShow(bar));

    Recorder scrolled;
    Listen(view, XE_SCROLLVIEW_SCROLL_V, &scrolled);
    // A delta of -120 is one wheel notch down; it moves three lines of the 20 px vertical line
    // size, and the content moves up by the same 60 px.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(WidgetOf(view), &wheel);
    EXPECT_EQ(XSBar_GetPos(bar), 60);  // three lines
    EXPECT_EQ(XSView_GetPosV(view), 60);
    EXPECT_EQ(RectOf(content).top, -60);
    ASSERT_EQ(scrolled.calls.size(), 1u);
    EXPECT_EQ(scrolled.calls[0].e3, 60);

    // The down button steps a line; dragging the slider to the end scrolls to the bottom.
    Click(WidgetOf(XSBar_GetButtonDown(bar)));
    // One click on the down button adds one 20 px line: 60 becomes 80.
    EXPECT_EQ(XSBar_GetPos(bar), 80);
    QWidget* slider = WidgetOf(XSBar_GetButtonSlider(bar));
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Dragging the slider far past the bar's end is clamped at the range, 400.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 500), slider->mapToGlobal(QPointF(2, 500)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, 500));
    EXPECT_EQ(XSBar_GetPos(bar), 400);
    // Scrolling returns false when the position would not change.
    EXPECT_FALSE(XSView_ScrollPosV(view, 999));  // clamped: already at the end
    EXPECT_TRUE(XSView_ScrollTop(view));
    EXPECT_EQ(XSBar_GetPos(bar), 0);

    // The bar's parts are elements the caller can dress.
    XSBar_ShowButton(bar, false);
    EXPECT_FALSE(XEle_IsShow(XSBar_GetButtonUp(bar)));
    EXPECT_FALSE(WidgetOf(XSBar_GetButtonDown(bar))->isVisibleTo(WidgetOf(bar)));
    const auto png = test::FramedPng(8, 2);
    HIMAGE picture = XImage_LoadMemory(png.data(), png.size());
    XEle_AddBkImage(XSBar_GetButtonSlider(bar), XC_STATE_NORMAL, picture);
    EXPECT_EQ(XBkM_GetCount(XEle_GetBkManager(XSBar_GetButtonSlider(bar))), 1);
    XEle_EnableBkTransparent(bar, true);
}

// ---------------------------------------------------------------------------
// Layouts and templates

TEST_F(XcListTest, LayoutTagsMakeEachKind) {
    HWINDOW window = Load("list_layout.xml");
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {{"@ID_LV_Games", XC_LISTVIEW},
                          {"@ID_List_Nodes", XC_LIST},
                          {"@ID_ComboBox_Mode", XC_COMBOBOX},
                          {"@ID_ListBox_Plain", XC_LISTBOX},
                          {"@ID_SView_Page", XC_SCROLLVIEW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HXCGUI object = XC_GetObjectByIDName(window, c.name);
        EXPECT_EQ(XC_GetObjectType(object), c.type);
        // Each kind is an element and also matches the generic XC_ELE type check.
        EXPECT_TRUE(XC_IsHELE(object));
        EXPECT_TRUE(XC_IsHXCGUI(object, c.type));
        EXPECT_TRUE(XC_IsHXCGUI(object, XC_ELE));
    }
    HELE view = Ele(window, "@ID_LV_Games");
    int width = 0;
    int height = 0;
    // Item size, bar size and header height come from the layout; the list view and list tests
    // above rely on 100 by 80, 8 and 30.
    XListView_GetItemSize(view, &width, &height);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 80);
    EXPECT_EQ(XSView_GetScrollBarSize(view), 8);
    EXPECT_EQ(XList_GetHeaderHeight(Ele(window, "@ID_List_Nodes")), 30);
}

TEST_F(XcListTest, BadTemplatesAreRefused) {
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {{"list_bad_part.xml", "<footer> is not a template part"},
                          {"list_bad_itemid.xml", "itemid"},
                          {"popup.xml", "must be a <template>"},
                          {"list_missing.xml", "cannot be read"}};
    HWINDOW window = Load("list_layout.xml");
    ASSERT_NE(window, nullptr);
    HELE view = Ele(window, "@ID_LV_Games");
    // Each bad file is refused by all three template setters; only the list view's error text is
    // checked, while the list and combo box calls just have to refuse.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(XListView_SetItemTemplateXML(view, LayoutFixture(c.file)));
        EXPECT_NE(XC_GetLastError().find(c.says), std::string::npos) << XC_GetLastError();
        EXPECT_FALSE(
            XList_SetItemTemplateXML(Ele(window, "@ID_List_Nodes"), LayoutFixture(c.file)));
        EXPECT_FALSE(
            XComboBox_SetItemTemplateXML(Ele(window, "@ID_ComboBox_Mode"), LayoutFixture(c.file)));
    }
    // A layout whose template has a bad part fails to load as a whole.
    EXPECT_EQ(XC_LoadLayout(LayoutFixture("list_layout_bad_template.xml")), nullptr);
    EXPECT_NE(XC_GetLastError().find("not a template part"), std::string::npos)
        << XC_GetLastError();
}

TEST_F(XcListTest, TemplateReferencesListItemIds) {
    const XcLayoutReferences refs =
        XC_ListLayoutReferences(LayoutFixture("list_item_template.xml"));
    ASSERT_TRUE(refs.ok) << refs.error;
    const std::vector<std::string> ids = {"itemid:100", "itemid:101", "itemid:103",
                                          "itemid:104", "itemid:105", "itemid:1"};
    // Compared as an ordered vector, so the order of the ids in the file counts as well as which
    // ids appear.
    EXPECT_EQ(refs.ids, ids);
}

}  // namespace
}  // namespace orvane
