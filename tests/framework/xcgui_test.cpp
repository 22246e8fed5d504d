// The toolkit facade: layouts, the layout engine, pictures, fonts, messages
// across threads, timers and calls carried to the user-interface thread.
#include "framework/xcgui/xcgui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/temp_folder.h"
#include "framework/bind_event.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::LayoutFixture;
using test::TempFolder;
using test::WaitFor;

// Opaque red in the 0xAARRGGBB form that pixels.At returns; the nine-grid and state tests compare
// against it.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// Elements report their rectangle through the element getter, and every other object (shapes,
// layouts) through the shape getter. The -1 corners stay only if the chosen getter writes nothing,
// so a failed lookup shows up as "-1,-1,-1,-1" in the failure message.
RECT RectOf(HXCGUI object) {
    RECT rect{-1, -1, -1, -1};
    if (XC_IsHELE(object)) {
        XEle_GetRect(static_cast<HELE>(object), &rect);
    } else {
        XShape_GetRect(object, &rect);
    }
    return rect;
}

// RECT has no equality operator here, so the four corners are compared field by field.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle as "left,top,right,bottom" for failure messages, e.g. {10,35,60,55} becomes
// "10,35,60,55".
std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// name is copied into the lambda because the caller's string is gone by the time the timer fires.
// order is captured by reference, so the caller's vector must outlive the delayed call. In the
// main-window test it stays alive across XRunXCGUI.
void RunLaterClose(int ms, HWINDOW window, std::string name, std::vector<std::string>& order) {
    test::RunLater(ms, [window, name, &order] {
        order.push_back(name);
        XWnd_CloseWindow(window);
    });
}

// Each test gets its own test::UiTest member, built before the test body runs and destroyed after
// it.
class XcguiTest : public ::testing::Test {
protected:
    test::UiTest ui_;
};

// ---------------------------------------------------------------------------
// Layout files

TEST_F(XcguiTest, LayoutCreatesNamedObjectsOfEachKind) {
    // Loading builds the whole window tree from the fixture, and a null result leaves the reason
    // in XC_GetLastError.
    HWINDOW window = XC_LoadLayout(LayoutFixture("kinds.xml"));
    ASSERT_NE(window, nullptr) << XC_GetLastError();
    EXPECT_FALSE(XWnd_IsShow(window));  // shown by its screen, not by loading

    // Maps each ID name in the fixture to the object type it must load as. One entry covers each
    // kind the loader knows: element, layout box, picture, text, button, rich edit and progress
    // bar.
    const std::map<std::string, int> kinds = {{"@ID_Ele_Panel", XC_ELE},
                                              {"@ID_Layout_Panel", XC_LAYOUT},
                                              {"@ID_Pic_Logo", XC_SHAPE_PICTURE},
                                              {"@ID_Text_Name", XC_SHAPE_TEXT},
                                              {"@ID_Btn_Check", XC_BUTTON},
                                              {"@ID_Edit_Name", XC_RICHEDIT},
                                              {"@ID_Progress_Load", XC_PROGRESSBAR}};
    // Each lookup must find the object, report the expected type, and give back the same ID name
    // it was found by.
    for (const auto& [name, type] : kinds) {
        HXCGUI object = XC_GetObjectByIDName(window, name);
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(XC_GetObjectType(object), type) << name;
        EXPECT_EQ(XC_GetIDName(object), name);
    }
    // An ID name absent from the layout gives null, not an error object.
    EXPECT_EQ(XC_GetObjectByIDName(window, "@ID_Btn_Missing"), nullptr);
    // Without a window the newest window holding the name answers.
    EXPECT_EQ(XC_GetObjectByIDName(nullptr, "@ID_Edit_Name"),
              XC_GetObjectByIDName(window, "@ID_Edit_Name"));

    // Element handles are cast to HELE because the lookup returns the generic HXCGUI.
    auto* edit = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Edit_Name"));
    EXPECT_EQ(XRichEdit_GetText(edit), "初始");
    EXPECT_EQ(XShapeText_GetText(XC_GetObjectByIDName(window, "@ID_Text_Name")), "游戏加速器");
    auto* check = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Btn_Check"));
    EXPECT_TRUE(XBtn_IsCheck(check));
    auto* bar = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Progress_Load"));
    // Range 50 and position 20 are the values set in the layout file, read back unchanged.
    EXPECT_EQ(XProgBar_GetRange(bar), 50);
    EXPECT_EQ(XProgBar_GetPos(bar), 20);

    // Shapes and layouts are objects but not elements.
    EXPECT_TRUE(XC_IsHELE(check));
    EXPECT_FALSE(XC_IsHELE(XC_GetObjectByIDName(window, "@ID_Text_Name")));
    // The type check accepts a base kind: a button passes as XC_ELE and as XC_BUTTON, but not as
    // an unrelated element kind such as XC_RICHEDIT.
    EXPECT_TRUE(XC_IsHXCGUI(check, XC_ELE));
    EXPECT_TRUE(XC_IsHXCGUI(check, XC_BUTTON));
    EXPECT_FALSE(XC_IsHXCGUI(check, XC_RICHEDIT));

    // Closing the window kills every handle in it.
    XWnd_CloseWindow(window);
    // The window handle, the element handle and the lookup all fail once the window is closed. The
    // test then checks the type query answers XC_ERROR rather than the old type.
    EXPECT_FALSE(XC_IsHWINDOW(window));
    EXPECT_FALSE(XC_IsHELE(check));
    EXPECT_EQ(XC_GetObjectType(check), XC_ERROR);
    EXPECT_EQ(XC_GetObjectByIDName(window, "@ID_Btn_Check"), nullptr);
    // Calling a setter on the dead handle is the check here: it must neither crash nor revive the
    // object.
    XBtn_SetCheck(check, false);  // a dead handle does nothing
}

// The two radio buttons share a group in the fixture. @ID_Rad_One starts checked, and checking
// @ID_Rad_Two clears it.
TEST_F(XcguiTest, RadioButtonsOfAGroupExcludeEachOther) {
    HWINDOW window = XC_LoadLayout(LayoutFixture("kinds.xml"));
    ASSERT_NE(window, nullptr);
    auto* one = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Rad_One"));
    auto* two = static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Rad_Two"));
    EXPECT_TRUE(XBtn_IsCheck(one));
    XBtn_SetCheck(two, true);
    EXPECT_TRUE(XBtn_IsCheck(two));
    EXPECT_FALSE(XBtn_IsCheck(one));
}

// Every case must return null, leave a non-empty error, and leave no window open once pending
// events are processed. A rejected file must not leave a half-built window behind.
TEST_F(XcguiTest, BadLayoutsGiveNoWindow) {
    TempFolder folder;
    // Each pair is a label for failure messages and the XML text that triggers the failure. The
    // "missing file" entry carries no XML because it loads a file that is never written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing file", ""},
        {"empty", " "},
        {"not XML", "<window width=\"10\""},
        {"wrong root", "<resource/>"},
        {"unknown kind", "<window><slider/></window>"},
        {"unknown attribute", "<window><element colour=\"#FFFFFF\"/></window>"},
        {"bad number", "<window width=\"wide\"/>"},
        {"bad colour", "<window><element background=\"red\"/></window>"},
        {"bad size", "<window><element width=\"-3\"/></window>"},
        {"ID twice", "<window><element id=\"@ID_X\"/><button id=\"@ID_X\"/></window>"},
        {"child of a shape", "<window><text><element/></text></window>"},
        {"two host layouts", "<window><layout/><layout/></window>"},
        {"stray text", "<window>hello</window>"},
        {"nested window", "<window><window/></window>"},
    };
    // Every case overwrites the same bad.xml. A leftover from the previous case cannot hide a
    // failure, because each case writes its own text first.
    for (const auto& [what, xml] : cases) {
        const std::string file = folder.File("bad.xml");
        // none.xml is never written, so this case loads a path that does not exist.
        if (what == "missing file") {
            EXPECT_EQ(XC_LoadLayout(folder.File("none.xml")), nullptr) << what;
        } else {
            folder.Write("bad.xml", xml);
            EXPECT_EQ(XC_LoadLayout(file), nullptr) << what;
        }
        EXPECT_FALSE(XC_GetLastError().empty()) << what;
        // Pending events are processed before counting windows, so a window whose teardown was
        // queued is counted only if it really stays open.
        xcgui_testing::ProcessEventsForTesting();
        EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), 0) << what;
    }
}

// The fixture nests rows inside an outer column; the expected rectangles below trace the engine's
// arithmetic. The inner width is 300 - 10 - 10 = 280. The first row starts at y = 20 + 5 = 25 and
// is 40 high, so it ends at 65. Row items are separated by gaps of 6, e.g. 60 + 6 = 66.
TEST_F(XcguiTest, LayoutEnginePlacesItemsByPaddingSpacingAlignmentAndSize) {
    HWINDOW window = XC_LoadLayout(LayoutFixture("layout_engine.xml"));
    ASSERT_NE(window, nullptr) << XC_GetLastError();
    // Layout is applied explicitly before the rectangles are read, so the check does not depend on
    // when the window would lay itself out.
    XWnd_AdjustLayout(window);
    // Body: 0,20 .. 300,200; outer column padding 10,5,10,5, spacing 4.
    const std::map<std::string, RECT> expected = {
        {"@ID_Ele_Fixed", {10, 35, 60, 55}},       // own size, centred in the 40-high row
        {"@ID_Ele_Fill", {66, 25, 127, 65}},       // 1 share of 184, full height
        {"@ID_Ele_Weighted", {133, 40, 256, 50}},  // 2 shares (+ the remainder)
        {"@ID_Text_Percent", {262, 39, 290, 51}},  // 10% of 280
        {"@ID_Ele_Bottom", {10, 69, 290, 161}},    // what is left of the column
        {"@ID_Btn_A", {100, 175, 140, 195}},       // centred row, bottom-aligned
        {"@ID_Btn_B", {140, 185, 200, 195}},
    };
    // RectOf picks the element or shape getter, because the expected map mixes elements, a text
    // shape and buttons.
    for (const auto& [name, rect] : expected) {
        const RECT actual = RectOf(XC_GetObjectByIDName(window, name));
        EXPECT_TRUE(SameRect(actual, rect)) << name << " at " << Describe(actual);
    }

    // A hidden item gives its room to the others.
    XEle_Show(static_cast<HELE>(XC_GetObjectByIDName(window, "@ID_Ele_Fixed")), false);
    // Hiding @ID_Ele_Fixed removes it and one gap from the row, so the remaining items must be
    // recomputed.
    XWnd_AdjustLayout(window);
    const RECT fill = RectOf(XC_GetObjectByIDName(window, "@ID_Ele_Fill"));
    EXPECT_EQ(fill.left, 10);
    // With three items left there are two gaps of 6 (12 in all), the 10% text keeps 28, and 280 -
    // 12 - 28 = 240 is split into three shares. Fill takes one share of 80 and starts at the left
    // padding, x = 10.
    EXPECT_EQ(fill.right - fill.left, (280 - 12 - 28) / 3);
}

// Builds the same nesting as a layout file would, but through the API. This checks that fill sizes
// and padding work without the loader.
TEST_F(XcguiTest, LayoutsBuiltInCodeFollowTheWindowsSize) {
    // The tooltip's construction: an outer box on the window, a body element
    // filling it, an inner padded box on the body, a text filling that.
    HWINDOW window = XWnd_Create(0, 0, 174, 67, "tootip", nullptr, 5);
    HXCGUI outer = XLayout_Create();
    // The outer box is bound to the window's body position, so it is sized from the window's body.
    ASSERT_TRUE(XWnd_BindLayoutObject(window, XC_WINDOW_POSITION_BODY, outer));
    HELE body = XEle_Create(0, 0, 174, 67, window);
    // Both fill sizes make the body element take the whole outer box, whatever its creation size
    // was.
    XLayoutItem_SetWidth(body, XC_SIZE_FILL, 0);
    XLayoutItem_SetHeight(body, XC_SIZE_FILL, 0);
    ASSERT_TRUE(XLayout_AddEle(outer, body));
    HXCGUI inner = XLayout_Create();
    // Padding is given as left, top, right, bottom. The text's expected rectangle 7,10,167,57
    // comes from 174 - 7 = 167 and 67 - 10 = 57.
    XLayout_SetPadding(inner, 7, 10, 7, 10);
    ASSERT_TRUE(XEle_BindLayoutObject(body, inner));
    // Passing the inner box as parent makes the text a child of that box, which the child count
    // and index checks confirm.
    HXCGUI text = XShapeText_Create(0, 0, 174, 67, "tooltip", inner);
    ASSERT_NE(text, nullptr);
    XLayoutItem_SetWidth(text, XC_SIZE_FILL, 0);
    XLayoutItem_SetHeight(text, XC_SIZE_FILL, 0);
    EXPECT_EQ(XLayout_GetChildCount(inner), 1);
    EXPECT_EQ(XLayout_GetChild(inner, 0), text);

    // The body's own box is adjusted, then the window's, so both levels of nesting have been laid
    // out before the rectangles are read.
    XEle_AdjustLayoutObject(body);
    XWnd_AdjustLayout(window);
    EXPECT_TRUE(SameRect(RectOf(body), RECT{0, 0, 174, 67}));
    EXPECT_TRUE(SameRect(RectOf(text), RECT{7, 10, 167, 57})) << Describe(RectOf(text));

    // A bound box cannot be put into another, nor bound twice.
    EXPECT_FALSE(XLayout_AddLayoutObject(XLayout_Create(), outer));
    EXPECT_FALSE(XEle_BindLayoutObject(body, outer));

    // Resizing the window to 300 by 100 moves the padded text to 300 - 7 = 293 and 100 - 10 = 90.
    // The test waits up to 1000 ms for the new layout instead of reading it at once.
    RECT moved{0, 0, 300, 100};
    XWnd_SetRect(window, &moved);
    WaitFor([&] { return RectOf(text).right == 293; }, 1000);
    EXPECT_TRUE(SameRect(RectOf(text), RECT{7, 10, 293, 90})) << Describe(RectOf(text));
}

TEST_F(XcguiTest, LayoutReferencesListIdsAndPictures) {
    // Listing references reads the layout file without building a window; ok reports whether the
    // file could be read.
    const XcLayoutReferences refs = XC_ListLayoutReferences(LayoutFixture("kinds.xml"));
    ASSERT_TRUE(refs.ok) << refs.error;
    // IDs are expected in document order, the window's own ID first.
    const std::vector<std::string> ids = {
        "@ID_Wnd_Kinds", "@ID_Ele_Panel", "@ID_Layout_Panel", "@ID_Pic_Logo",  "@ID_Text_Name",
        "@ID_Btn_Check", "@ID_Rad_One",   "@ID_Rad_Two",      "@ID_Edit_Name", "@ID_Progress_Load"};
    EXPECT_EQ(refs.ids, ids);
    // Picture paths come back absolute, joined to the fixture folder.
    const std::string folder = test::LayoutFixtureFolder();
    // "$bar" comes from a resource file: not a file of the layout.
    const std::vector<std::string> pictures = {folder + "/skin_pic/window_bk.png",
                                               folder + "/skin_pic/panel_hover.png",
                                               folder + "/skin_pic/logo.png"};
    EXPECT_EQ(refs.pictures, pictures);

    // A missing file gives ok == false instead of empty lists.
    EXPECT_FALSE(XC_ListLayoutReferences(LayoutFixture("none.xml")).ok);
}

// One resource file declares a colour, a nine-grid picture, an icon and a font. A layout then
// refers to them by $name.
TEST_F(XcguiTest, ResourcesNameColoursPicturesAndIcons) {
    TempFolder folder;
    // FramedPng(8, 2) gives an 8-pixel square picture; the icon width check below relies on that
    // size.
    const auto png = test::FramedPng(8, 2);
    folder.Write("icon.png", std::string(png.begin(), png.end()));
    folder.Write("resource.res",
                 "<resource>\n"
                 "  <color name=\"accent\" value=\"#F69C0D\"/>\n"
                 "  <image name=\"bar\" file=\"icon.png\" nine=\"2,2,2,2\"/>\n"
                 "  <icon id=\"101\" file=\"icon.png\"/>\n"
                 "  <font name=\"title\" face=\"微软雅黑\" size=\"12\" style=\"1\"/>\n"
                 "</resource>\n");
    // The folder passed as the second argument is where the resource's relative file names, such
    // as icon.png, are looked up.
    ASSERT_TRUE(XC_LoadResource(folder.File("resource.res"), folder.path())) << XC_GetLastError();
    // Icon 101 is the one the resource declared; id 102 is undeclared and must give null.
    HIMAGE icon = XC_LoadIcon(XC_GetModuleInstance(), 101);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(XImage_GetWidth(icon), 8);
    EXPECT_EQ(XC_LoadIcon(XC_GetModuleInstance(), 102), nullptr);

    folder.Write("res_layout.xml",
                 "<window width=\"40\" height=\"40\">"
                 "<text id=\"@ID_Text_T\" x=\"0\" y=\"0\" width=\"40\" height=\"20\" "
                 "color=\"$accent\" font=\"$title\"/>"
                 "<progress id=\"@ID_P\" x=\"0\" y=\"20\" width=\"40\" height=\"20\" "
                 "bar-image=\"$bar\"/></window>");
    HWINDOW window = XC_LoadLayout(folder.File("res_layout.xml"));
    ASSERT_NE(window, nullptr) << XC_GetLastError();
    HXCGUI text = XC_GetObjectByIDName(window, "@ID_Text_T");
    // "#F69C0D" in hex is 246, 156, 13, which is why the text colour compares equal to RGB(246,
    // 156, 13).
    EXPECT_EQ(XShapeText_GetTextColor(text), RGB(246, 156, 13));
    XcFontInfo info;
    ASSERT_TRUE(XFont_GetInfo(XShapeText_GetFont(text), &info));
    EXPECT_EQ(info.size, 12);
    // The resource's style="1" is read back as the bold style; size 12 is kept as given.
    EXPECT_EQ(info.style, XC_FONT_STYLE_BOLD);

    // A missing resource file and an unknown entry kind (a sound) both make loading fail.
    EXPECT_FALSE(XC_LoadResource(folder.File("missing.res"), folder.path()));
    folder.Write("bad.res", "<resource><sound name=\"x\"/></resource>");
    EXPECT_FALSE(XC_LoadResource(folder.File("bad.res"), folder.path()));
}

// ---------------------------------------------------------------------------
// Element events

struct EventLog {
    // Handlers append their event name in arrival order, so tests can check both which events came
    // and their sequence.
    std::vector<std::string> events;
    // Numeric payloads pushed by the handlers: button flags and x for a release, positions for
    // progress changes.
    std::vector<int> values;
    int OnClick(HELE, bool*) {
        events.push_back("click");
        return 0;
    }
    // Records the flags first and then the x coordinate, so one release adds two values. A null
    // point adds only the flags.
    int OnUp(HELE, unsigned flags, POINT* point, LPARAM, bool*) {
        events.push_back("up");
        values.push_back(static_cast<int>(flags));
        if (point != nullptr) values.push_back(point->x);
        return 0;
    }
    int OnStay(HELE, unsigned, POINT*, bool*) {
        events.push_back("stay");
        return 0;
    }
    int OnLeave(HELE, unsigned, POINT*, bool*) {
        events.push_back("leave");
        return 0;
    }
    int OnProgress(HELE, int position, bool*) {
        events.push_back("progress");
        values.push_back(position);
        return 0;
    }
    int OnEdit(HELE, bool*) {
        events.push_back("edit");
        return 0;
    }
};

// A left click on a check button must report the release before the click and toggle the check.
TEST_F(XcguiTest, MouseClicksReachButtonsAndTogglesCheckBoxes) {
    HWINDOW window = XWnd_Create(0, 0, 100, 60, "clicks");
    // The widget coordinates passed to QTest are relative to the button, so (12, 10) lies inside
    // its 100 by 30 area.
    HELE check = XBtn_Create(0, 0, 100, 30, "选项", window);
    XBtn_SetType(check, XC_BUTTON_CHECK);
    EventLog log;
    // Each RegisterEvent binds one member function of log to one event of the button.
    RegisterEvent(check, XE_BNCLICK, 1, &log, &EventLog::OnClick, "");
    RegisterEvent(check, XE_LBUTTONUP, 1, &log, &EventLog::OnUp, "");
    XWnd_ShowWindow(window, SW_SHOW);

    QTest::mouseClick(test::WidgetOf(check), Qt::LeftButton, Qt::NoModifier, QPoint(12, 10));
    EXPECT_EQ(log.events, (std::vector<std::string>{"up", "click"}));
    EXPECT_EQ(log.values, (std::vector<int>{0, 12}));  // no button held any more; x
    EXPECT_TRUE(XBtn_IsCheck(check));

    // Disabled: released without a click.
    XEle_Enable(check, false);
    // While disabled, the click must not toggle: the button stays checked from the first click.
    QTest::mouseClick(test::WidgetOf(check), Qt::LeftButton, Qt::NoModifier, QPoint(12, 10));
    EXPECT_TRUE(XBtn_IsCheck(check));
    // Sending the click event runs the handlers but is no click of the mouse.
    XEle_Enable(check, true);
    // The sent click is counted by the handler but does not toggle the check. Together with the
    // first real click that makes 2 click entries; the disabled click added none.
    XEle_SendEvent(check, XE_BNCLICK, 0, 0);
    EXPECT_TRUE(XBtn_IsCheck(check));
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "click"), 2);
}

// Pressing on the window body and moving drags the window by the same offset. Pressing on a button
// and moving does not, and disabling dragging stops it everywhere.
TEST_F(XcguiTest, WindowIsDraggedByItsBodyButNotByAButton) {
    HWINDOW window = XWnd_Create(100, 100, 200, 100, "drag");
    HELE button = XBtn_Create(150, 0, 50, 30, "X", window);
    XWnd_ShowWindow(window, SW_SHOW);
    // Returns the window's top-left corner on screen, read again at each call.
    auto origin = [&] {
        RECT rect{};
        XWnd_GetRect(window, &rect);
        return QPoint(rect.left, rect.top);
    };
    const QPoint start = origin();
    QWidget* body = test::WidgetOf(window);
    QTest::mousePress(body, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseMove(body, QPoint(50, 40));
    QTest::mouseRelease(body, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // The mouse moved from (20, 20) to (50, 40), so the window must have moved by (30, 20).
    EXPECT_EQ(origin(), start + QPoint(30, 20));

    const QPoint moved = origin();
    QWidget* on_button = test::WidgetOf(button);
    QTest::mousePress(on_button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseMove(on_button, QPoint(30, 25));
    QTest::mouseRelease(on_button, Qt::LeftButton, Qt::NoModifier, QPoint(30, 25));
    // Presses that start on the button leave the window where the first drag put it.
    EXPECT_EQ(origin(), moved);

    XWnd_EnableDragWindow(window, false);
    QTest::mousePress(body, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseMove(body, QPoint(60, 60));
    QTest::mouseRelease(body, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_EQ(origin(), moved);
}

// An enter event and a leave event sent straight to the element's widget must produce stay, then
// leave, in that order.
TEST_F(XcguiTest, MouseStayAndLeave) {
    HWINDOW window = XWnd_Create(0, 0, 100, 60, "hover");
    HELE area = XEle_Create(10, 10, 40, 40, window);
    EventLog log;
    RegisterEvent(area, XE_MOUSESTAY, 1, &log, &EventLog::OnStay, "");
    RegisterEvent(area, XE_MOUSELEAVE, 1, &log, &EventLog::OnLeave, "");
    XWnd_ShowWindow(window, SW_SHOW);
    // QEnterEvent takes the local, window and screen positions. (5, 5) is inside the 40 by 40
    // element placed at (10, 10), which is (15, 15) in the window.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(test::WidgetOf(area), &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(test::WidgetOf(area), &leave);
    EXPECT_EQ(log.events, (std::vector<std::string>{"stay", "leave"}));
}

// Progress changes report only real changes of the clamped position; edit changes report each
// typed key once enabled.
TEST_F(XcguiTest, ProgressAndEditChangesAreReported) {
    HWINDOW window = XWnd_Create(0, 0, 100, 60, "changes");
    HELE bar = XProgBar_Create(0, 0, 100, 10, window);
    HELE edit = XRichEdit_Create(0, 20, 100, 20, window);
    EventLog log;
    RegisterEvent(bar, XE_PROGRESSBAR_CHANGE, 1, &log, &EventLog::OnProgress, "");
    RegisterEvent(edit, XE_RICHEDIT_CHANGE, 1, &log, &EventLog::OnEdit, "");
    // With a range of 100, any position above it is stored as 100.
    XProgBar_SetRange(bar, 100);
    XProgBar_SetPos(bar, 40);
    XProgBar_SetPos(bar, 40);   // no change, no event
    XProgBar_SetPos(bar, 250);  // clamped
    EXPECT_EQ(XProgBar_GetPos(bar), 100);
    // 40 is reported once, the repeated 40 is skipped, and 250 is reported as the clamped 100.
    EXPECT_EQ(log.values, (std::vector<int>{40, 100}));

    XRichEdit_SetText(edit, "a");  // change events are off until enabled
    XRichEdit_EnableChangeEvent(edit, true);
    // Focus is set first so the key clicks reach the edit.
    XEle_SetFocus(edit);
    QTest::keyClicks(test::WidgetOf(edit), "bc");
    EXPECT_EQ(XRichEdit_GetText(edit), "abc");
    // "a" came before change events were enabled, so only the two typed keys count.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "edit"), 2);

    // Password mode and a placeholder change only the display: the stored text stays "abc".
    XRichEdit_EnablePassword(edit, true);
    XRichEdit_SetPlaceholder(edit, "密码");
    EXPECT_EQ(XRichEdit_GetText(edit), "abc");
    XRichEdit_EnableReadOnly(edit, true);
    // In read-only mode the typed "d" is dropped.
    QTest::keyClicks(test::WidgetOf(edit), "d");
    EXPECT_EQ(XRichEdit_GetText(edit), "abc");
}

// ---------------------------------------------------------------------------
// Pictures and drawing

TEST_F(XcguiTest, PicturesLoadFromFileAndMemory) {
    // The same PNG bytes are used from a file and from memory, so both loaders must give the same
    // 30 by 30 size.
    TempFolder folder;
    const auto png = test::FramedPng(30, 10);
    folder.Write("framed.png", std::string(png.begin(), png.end()));

    HIMAGE from_file = XImage_LoadFile(folder.File("framed.png"));
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(XImage_GetWidth(from_file), 30);
    EXPECT_EQ(XImage_GetHeight(from_file), 30);
    EXPECT_FALSE(XImage_IsAdaptive(from_file));

    HIMAGE from_memory = XImage_LoadMemory(png.data(), png.size());
    ASSERT_NE(from_memory, nullptr);
    EXPECT_EQ(XImage_GetWidth(from_memory), 30);

    // The four 10s are the nine-grid margins. A picture loaded this way reports itself as
    // adaptive, while plain loads do not.
    HIMAGE nine = XImage_LoadFileAdaptive(folder.File("framed.png"), 10, 10, 10, 10);
    ASSERT_NE(nine, nullptr);
    EXPECT_TRUE(XImage_IsAdaptive(nine));

    // A missing file, bytes that are no picture, and a null buffer of size zero all give null
    // instead of a picture object.
    EXPECT_EQ(XImage_LoadFile(folder.File("missing.png")), nullptr);
    const char garbage[] = "not a picture";
    EXPECT_EQ(XImage_LoadMemory(garbage, sizeof(garbage)), nullptr);
    EXPECT_EQ(XImage_LoadMemory(nullptr, 0), nullptr);

    // Each load is released once. The width query on a freed picture answers 0 instead of touching
    // freed data.
    XImage_Release(from_file);
    XImage_Release(from_memory);
    XImage_Release(nine);
    EXPECT_EQ(XImage_GetWidth(from_file), 0);  // freed
}

TEST_F(XcguiTest, ImageReferencesKeepPicturesWhileUsed) {
    // Two separate pictures are loaded from the same bytes, so each has its own reference count.
    const auto png = test::FramedPng(8, 2);
    HWINDOW window = XWnd_Create(0, 0, 50, 50, "pictures");
    HIMAGE dark = XImage_LoadMemory(png.data(), png.size());
    HIMAGE bright = XImage_LoadMemory(png.data(), png.size());
    // A picture swapped in and out of shapes stays alive while pinned.
    XImage_AddRef(dark);
    XImage_AddRef(bright);
    HXCGUI shape = XShapePic_Create(0, 0, 8, 8, window);
    XShapePic_SetImage(shape, dark);
    EXPECT_EQ(XImage_GetRefCount(dark), 2);
    // Swapping the shape's picture drops its hold on the old one (dark back to 1) and takes one on
    // the new one.
    XShapePic_SetImage(shape, bright);
    EXPECT_EQ(XImage_GetRefCount(dark), 1);
    EXPECT_EQ(XShapePic_GetImage(shape), bright);
    XShapePic_SetImage(shape, dark);
    // bright was held only by its pin once dark went back into the shape. Releasing the pin takes
    // it to 0 and frees it.
    XImage_Release(bright);
    EXPECT_EQ(XImage_GetRefCount(bright), 0);
    EXPECT_EQ(XImage_GetWidth(bright), 0);  // last reference gone
    EXPECT_EQ(XImage_GetWidth(dark), 8);
    // Closing the window destroys the shape, and the shape's hold on dark goes with it. Only after
    // processing events does the count fall back to the pin alone.
    XWnd_CloseWindow(window);
    xcgui_testing::ProcessEventsForTesting();
    EXPECT_EQ(XImage_GetRefCount(dark), 1);  // the shape's reference went with it
    XImage_Release(dark);
}

// The same 30-pixel picture with a 10-pixel red frame and a blue middle is drawn onto two 100 by
// 60 elements: one nine-grid, one plainly scaled.
TEST_F(XcguiTest, NineGridKeepsTheEdgesWherePlainScalingStretchesThem) {
    const auto png = test::FramedPng(30, 10);
    HWINDOW window = XWnd_Create(0, 0, 100, 120, "nine");
    HELE nine = XEle_Create(0, 0, 100, 60, window);
    HELE plain = XEle_Create(0, 60, 100, 60, window);
    XEle_AddBkImage(nine, XC_STATE_NORMAL,
                    XImage_LoadMemoryAdaptive(png.data(), png.size(), 10, 10, 10, 10));
    // Both pictures are handed to the elements without keeping a handle; the elements' backgrounds
    // hold them.
    XEle_AddBkImage(plain, XC_STATE_NORMAL, XImage_LoadMemory(png.data(), png.size()));
    XWnd_ShowWindow(window, SW_SHOW);

    // The rendered pixels are read back from the window, and At(x, y) is in window coordinates.
    const auto pixels = xcgui_testing::RenderWindowForTesting(window);
    ASSERT_EQ(pixels.width, 100);
    EXPECT_EQ(pixels.At(5, 5), kRed);     // corner
    EXPECT_EQ(pixels.At(50, 5), kRed);    // top edge keeps 10 pixels
    EXPECT_EQ(pixels.At(20, 15), kBlue);  // middle starts after 10 pixels
    EXPECT_EQ(pixels.At(95, 55), kRed);   // far corner
    // Plain scaling: the 10-pixel frame grows to a third of the width.
    EXPECT_EQ(pixels.At(20, 60 + 15), kRed);
    EXPECT_EQ(pixels.At(50, 60 + 30), kBlue);
}

// A check button's background follows its state: red when unchecked, blue when checked. A paint
// handler that marks the paint handled draws a green element below it.
TEST_F(XcguiTest, BackgroundStatesAndPaintHandlers) {
    HWINDOW window = XWnd_Create(0, 0, 60, 40, "states");
    HELE button = XBtn_Create(0, 0, 60, 20, "", window);
    XEle_AddBkFill(button, XC_STATE_NORMAL, RGB(255, 0, 0));
    XEle_AddBkFill(button, XC_STATE_CHECKED, RGB(0, 0, 255));
    XBtn_SetType(button, XC_BUTTON_CHECK);
    HELE painted = XEle_Create(0, 20, 60, 20, window);

    struct Painter {
        // Fills the element's whole drawing rectangle with green and marks the paint handled.
        int OnPaint(HDRAW draw, bool* handled) {
            RECT rect;
            XDraw_GetRect(draw, &rect);
            XDraw_FillRect(draw, &rect, RGB(0, 255, 0));
            *handled = true;
            return 0;
        }
    } painter;
    // RegisterEvent returns 1 on success here, so the ASSERT stops the test if the handler was not
    // bound.
    ASSERT_EQ(RegisterEvent(painted, XE_PAINT, 0, &painter, &Painter::OnPaint, ""), 1);
    XWnd_ShowWindow(window, SW_SHOW);

    // The top half is the button. Before checking it shows the normal-state red.
    EXPECT_EQ(xcgui_testing::RenderWindowForTesting(window).At(30, 10), kRed);
    XBtn_SetCheck(button, true);
    const auto pixels = xcgui_testing::RenderWindowForTesting(window);
    EXPECT_EQ(pixels.At(30, 10), kBlue);
    // The lower half is the painted element, checked as opaque green.
    EXPECT_EQ(pixels.At(30, 30), 0xFF00FF00);
}

// Draws nothing and says the paint is done: the background stays undrawn.
struct EmptyPainter {
    // Setting handled without drawing makes the element paint nothing of its own, so whatever lies
    // beneath must show.
    int OnPaint(HDRAW, bool* handled) {
        *handled = true;
        return 0;
    }
};

// Sends an enter event at (2, 2) straight to the element's widget, putting it into the hover state
// without moving the real mouse.
void Hover(HELE element) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(test::WidgetOf(element), &enter);
}

// Redrawing an element must repaint the half-transparent panel beneath it only when the element's
// drawing in its current state does not fully cover it. Each case dresses the element differently
// and states whether the panel must be repainted.
TEST_F(XcguiTest, RedrawsPaintWhatLiesBeneathOnlyWhereItShowsThrough) {
    constexpr COLORREF kFill = RGB(200, 40, 40);
    EmptyPainter empty;
    struct Case {
        const char* name;
        // Applies the case's background, border or paint handler to the element before the window
        // is shown.
        std::function<void(HELE)> dress;
        bool hovered;
        // Expected outcome: true if the redraw must also repaint the panel beneath the element.
        bool beneath_painted;
    };
    const std::vector<Case> cases = {
        {"an opaque fill", [](HELE e) { XEle_AddBkFill(e, XC_STATE_NORMAL, kFill); }, false,
         false},
        {"a half-transparent fill", [](HELE e) { XEle_AddBkFill(e, XC_STATE_NORMAL, kFill, 128); },
         false, true},
        {"no background", [](HELE) {}, false, true},
        {"a fill that a paint handler draws instead",
         [&](HELE e) {
             XEle_AddBkFill(e, XC_STATE_NORMAL, kFill);
             RegisterEvent(e, XE_PAINT, 0, &empty, &EmptyPainter::OnPaint, "");
         },
         false, true},
        {"a fill cleared again",
         [](HELE e) {
             XEle_AddBkFill(e, XC_STATE_NORMAL, kFill);
             XBkM_Clear(XEle_GetBkManager(e));
         },
         false, true},
        // As layouts give them: the border for every state, the fill for one.
        {"hovered, with a fill for the normal state only",
         [](HELE e) {
             XEle_AddBkFill(e, XC_STATE_NORMAL, kFill);
             // The border is given for all three states, but the fill only for the normal state.
             // So when hovered, nothing opaque covers the panel.
             XEle_AddBkBorder(e, XC_STATE_NORMAL | XC_STATE_HOVER | XC_STATE_PRESSED, RGB(0, 0, 0));
         },
         true, true},
        {"hovered, with a fill of its own",
         [](HELE e) {
             XEle_AddBkFill(e, XC_STATE_NORMAL, kFill);
             // A hover fill of its own covers the panel again, so the hovered redraw must not
             // reach beneath.
             XEle_AddBkFill(e, XC_STATE_HOVER, RGB(40, 200, 40));
         },
         true, false},
    };
    // Every case gets a fresh window, so backgrounds and handlers from one case cannot leak into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWINDOW window = XWnd_Create(0, 0, 100, 60, "beneath");
        // The window gets an opaque dark fill and the panel a fill of alpha 160. What lies beneath
        // the element is therefore itself partly see-through.
        XBkM_AddFill(XWnd_GetBkManager(window), XC_STATE_NORMAL, RGB(20, 20, 90));
        HELE panel = XEle_Create(0, 0, 100, 60, window);
        XEle_AddBkFill(panel, XC_STATE_NORMAL, RGB(30, 120, 200), 160);
        test::PaintCounter beneath;
        // The counter records every paint of the panel. It is reset after the first painting, so
        // only paints caused by the redraw are counted.
        RegisterEvent(panel, XE_PAINT, 0, &beneath, &test::PaintCounter::OnPaint, "");
        HELE element = XEle_Create(20, 20, 40, 20, panel);
        c.dress(element);
        XWnd_ShowWindow(window, SW_SHOW);
        // The first painting comes when it comes (late on a busy machine):
        // it must be over before the counting starts.
        ASSERT_TRUE(test::WaitFor([&] { return beneath.paints > 0; }, 30000));
        // Pending events are processed once more before resetting, so late paints from showing the
        // window are not counted as the redraw's.
        xcgui_testing::ProcessEventsForTesting(20);
        beneath.paints = 0;

        // Hovering happens before the redraw, so the redraw draws the hover state.
        if (c.hovered) Hover(element);
        XEle_Redraw(element);
        xcgui_testing::ProcessEventsForTesting(20);
        // Only whether any paint happened is compared; how many paints come is not fixed.
        EXPECT_EQ(beneath.paints > 0, c.beneath_painted) << beneath.paints << " paints";
        // (A drawing afresh paints everything.)
        EXPECT_EQ(test::ScreenDiffersFromDrawing(window), "");
        // The window is closed and events processed before the next case, so its teardown cannot
        // paint into the next case's count.
        XWnd_CloseWindow(window);
        xcgui_testing::ProcessEventsForTesting(10);
    }
}

// After each step the screen must match a fresh drawing of the window, so no state change leaves
// stale pixels behind.
TEST_F(XcguiTest, ButtonStatesKeepTheScreenRight) {
    // Checked and disabled looks of their own, a hover look without a fill.
    HWINDOW window = XWnd_Create(0, 0, 80, 40, "states");
    XBkM_AddFill(XWnd_GetBkManager(window), XC_STATE_NORMAL, RGB(20, 20, 90));
    HELE button = XBtn_Create(10, 10, 60, 20, "", window);
    XBtn_SetType(button, XC_BUTTON_CHECK);
    XEle_AddBkFill(button, XC_STATE_NORMAL, RGB(200, 40, 40));
    XEle_AddBkFill(button, XC_STATE_CHECKED, RGB(40, 200, 40));
    // The disabled fill has alpha 100, so the disabled look blends with what lies beneath. The
    // hover look is only a border.
    XEle_AddBkFill(button, XC_STATE_DISABLED, RGB(90, 90, 90), 100);
    XEle_AddBkBorder(button, XC_STATE_HOVER, RGB(255, 255, 255));
    XWnd_ShowWindow(window, SW_SHOW);
    EXPECT_EQ(test::ScreenDiffersFromDrawing(window), "");
    // The steps run in this order and each builds on the state the one before left: hover, leave,
    // check, disable, enable, uncheck.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"hovered", [&] { Hover(button); }},
        {"left", [&] {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(test::WidgetOf(button), &leave);
         }},
        {"checked", [&] { XBtn_SetCheck(button, true); }},
        {"disabled", [&] { XEle_Enable(button, false); }},
        {"enabled", [&] { XEle_Enable(button, true); }},
        {"unchecked", [&] { XBtn_SetCheck(button, false); }},
    };
    // SCOPED_TRACE names the step in any failure from the comparison that follows.
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_EQ(test::ScreenDiffersFromDrawing(window), "");
    }
}

// Redraws must reach only the halves they touch: a rectangle outside the element, or setting
// unchanged text, must paint nothing.
TEST_F(XcguiTest, RedrawsReachOnlyWhatChanged) {
    HWINDOW window = XWnd_Create(0, 0, 100, 40, "parts");
    HELE host = XEle_Create(0, 0, 100, 40, window);
    HELE left = XEle_Create(0, 0, 50, 40, host);
    HELE right = XEle_Create(50, 0, 50, 40, host);
    // The text's parent is the left half, passed through the generic handle type; changing the
    // text should repaint only that half.
    HXCGUI text = XShapeText_Create(0, 10, 50, 20, "延时：5ms", reinterpret_cast<HXCGUI>(left));
    test::PaintCounter left_paints;
    test::PaintCounter right_paints;
    RegisterEvent(left, XE_PAINT, 0, &left_paints, &test::PaintCounter::OnPaint, "");
    RegisterEvent(right, XE_PAINT, 0, &right_paints, &test::PaintCounter::OnPaint, "");
    XWnd_ShowWindow(window, SW_SHOW);
    // The first painting of the whole window comes when it comes (late on a
    // busy machine): it must be over before the counting starts.
    ASSERT_TRUE(test::WaitFor([&] { return left_paints.paints > 0 && right_paints.paints > 0; },
                              30000));
    xcgui_testing::ProcessEventsForTesting(20);

    // Rectangles are in host coordinates; the outside one lies beyond the 100-pixel-wide host.
    const RECT left_half{0, 0, 50, 40};
    const RECT right_half{50, 0, 100, 40};
    const RECT outside{200, 0, 300, 40};
    struct Case {
        const char* name;
        std::function<void()> change;
        bool left_painted;
        bool right_painted;
    };
    const std::vector<Case> cases = {
        {"the left half", [&] { XEle_RedrawRect(host, &left_half); }, true, false},
        {"the right half", [&] { XEle_RedrawRect(host, &right_half); }, false, true},
        {"a part outside", [&] { XEle_RedrawRect(host, &outside); }, false, false},
        {"the same text again", [&] { XShapeText_SetText(text, "延时：5ms"); }, false, false},
        {"another text", [&] { XShapeText_SetText(text, "延时：6ms"); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are reset before each change, so each case sees only the paints it caused.
        left_paints.paints = 0;
        right_paints.paints = 0;
        c.change();
        // What must be painted is waited for; what must not would have come
        // with it, in the same painting.
        if (c.left_painted || c.right_painted) {
            // Only the paints that must come are waited for. Paints that must not come would
            // arrive in the same painting, so the short processing below is enough to catch them.
            EXPECT_TRUE(test::WaitFor(
                [&] {
                    return (!c.left_painted || left_paints.paints > 0) &&
                           (!c.right_painted || right_paints.paints > 0);
                },
                30000));
        }
        xcgui_testing::ProcessEventsForTesting(20);
        EXPECT_EQ(left_paints.paints > 0, c.left_painted);
        EXPECT_EQ(right_paints.paints > 0, c.right_painted);
    }
    // The last case leaves the changed text in place, which confirms the change really happened.
    EXPECT_EQ(XShapeText_GetText(text), "延时：6ms");
}

TEST_F(XcguiTest, ChineseTextHasAFace) {
    // The requested face is kept as given, while resolved_face names whatever font actually serves
    // it and must not be empty.
    HFONTX font = XFont_Create2("微软雅黑", 10, XC_FONT_STYLE_REGULAR);
    ASSERT_NE(font, nullptr);
    XcFontInfo info;
    ASSERT_TRUE(XFont_GetInfo(font, &info));
    EXPECT_EQ(info.face, "微软雅黑");
    EXPECT_FALSE(info.resolved_face.empty());
    // The resolved font must cover every character of the Chinese sample; on failure the message
    // shows which face was resolved.
    EXPECT_TRUE(xcgui_testing::FontCoversTextForTesting(font, "游戏加速器正在启动"))
        << info.resolved_face;
    XFont_Destroy(font);
    // After destroying, the handle is dead: the info query fails instead of reading freed data. A
    // font file that does not exist gives null.
    EXPECT_FALSE(XFont_GetInfo(font, &info));
    EXPECT_EQ(XFont_CreateFromFile("/nonexistent/font.ttf", 10, 0), nullptr);
}

// A font destroys itself when its last user stops using it, unless auto-destroy was turned off. In
// that case it lives until destroyed explicitly.
TEST_F(XcguiTest, FontsGoWithTheirLastUserUnlessKept) {
    HWINDOW window = XWnd_Create(0, 0, 50, 50, "fonts");
    HXCGUI text = XShapeText_Create(0, 0, 50, 20, "字", window);
    HFONTX automatic = XFont_Create2("微软雅黑", 9, 0);
    HFONTX kept = XFont_Create2("微软雅黑", 9, 0);
    // Turning auto-destroy off for kept is what lets it survive the window's closing below.
    XFont_EnableAutoDestroy(kept, false);
    XcFontInfo info;

    XShapeText_SetFont(text, automatic);
    XShapeText_SetFont(text, kept);  // the automatic one loses its only user
    EXPECT_FALSE(XFont_GetInfo(automatic, &info));
    EXPECT_EQ(XShapeText_GetFont(text), kept);

    // Closing the window removes the text, kept's only user, yet kept stays valid until
    // XFont_Destroy.
    XWnd_CloseWindow(window);
    xcgui_testing::ProcessEventsForTesting();
    EXPECT_TRUE(XFont_GetInfo(kept, &info));
    XFont_Destroy(kept);
    EXPECT_FALSE(XFont_GetInfo(kept, &info));
}

// ---------------------------------------------------------------------------
// Messages across threads, timers

struct MessageLog {
    // Guards both vectors. The handler appends on the UI thread while Count is polled from the
    // waiting test.
    std::mutex mutex;
    std::vector<std::pair<WPARAM, LPARAM>> messages;
    std::vector<std::thread::id> threads;
    // Records each message's two parameters and the thread it was handled on.
    int OnMessage(WPARAM wparam, LPARAM lparam, bool*) {
        std::lock_guard lock(mutex);
        messages.emplace_back(wparam, lparam);
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// Four workers each post 250 numbered messages. All 1000 must arrive, none may be refused, and
// each sender's numbers must come in order on the test's own thread.
TEST_F(XcguiTest, PostsFromWorkersArriveInOrderOnTheUiThread) {
    HWINDOW window = XWnd_Create(0, 0, 10, 10, "posts");
    HWND native = XWnd_GetHWND(window);
    MessageLog log;
    // 6025 is the message number the handler is bound to; the same number is posted below.
    ASSERT_EQ(RegisterEvent(window, 6025, 0, &log, &MessageLog::OnMessage, ""), 1);

    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each worker keeps its own sender number, which it posts as
        // wparam.
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Half by the toolkit handle, half by the native one.
                const bool posted = (i % 2 == 0)
                                        ? XWnd_PostMessage(window, 6025, static_cast<WPARAM>(t), i)
                                        : XWnd_PostMessage(native, 6025, static_cast<WPARAM>(t), i);
                if (!posted) ++refused;
            }
        });
    }
    // All workers are joined before waiting, so no post is still in flight when the count is
    // compared.
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(WaitFor([&] { return log.Count() == kThreads * kEach; }));
    EXPECT_EQ(refused.load(), 0);

    // last holds each sender's previous sequence number, starting at -1 so the first expected is
    // 0.
    std::vector<LPARAM> last(kThreads, -1);
    for (std::size_t i = 0; i < log.messages.size(); ++i) {
        const auto [sender, sequence] = log.messages[i];
        // Each sender's messages must be exactly 0, 1, 2... with none skipped or reordered, though
        // senders may interleave.
        EXPECT_EQ(sequence, last[sender] + 1) << "sender " << sender;
        last[sender] = sequence;
        EXPECT_EQ(log.threads[i], std::this_thread::get_id());
    }
}

// A refused post returns false and does not run the release callback: the payload stays the
// caller's.
TEST_F(XcguiTest, PostingToAGoneWindowFailsAndLeavesThePayloadToTheCaller) {
    HWINDOW window = XWnd_Create(0, 0, 10, 10, "gone");
    HWND native = XWnd_GetHWND(window);
    int released = 0;
    // Below the programs' range: not posted.
    EXPECT_FALSE(XWnd_PostMessage(window, WM_TIMER, 0, 0));

    // After closing, posts fail by the toolkit handle, by the native handle, and from a worker
    // thread.
    XWnd_CloseWindow(window);
    EXPECT_FALSE(XWnd_PostMessage(window, 6026, 0, 0));
    // The fifth argument is the release callback for the payload. Since the post fails, it must
    // never run.
    EXPECT_FALSE(XWnd_PostMessage(native, 6026, 0, 0, [&] { ++released; }));
    std::thread worker([&] { EXPECT_FALSE(XWnd_PostMessage(native, 6026, 1, 2)); });
    worker.join();
    // Events are processed so that a release queued by mistake would run before the check.
    xcgui_testing::ProcessEventsForTesting();
    EXPECT_EQ(released, 0);  // the caller still owns it
}

// Messages still queued when their window closes are never handled; each one's release callback
// runs instead.
TEST_F(XcguiTest, MessagesPendingWhenTheWindowClosesAreReleased) {
    HWINDOW window = XWnd_Create(0, 0, 10, 10, "pending");
    MessageLog log;
    ASSERT_EQ(RegisterEvent(window, 6025, 0, &log, &MessageLog::OnMessage, ""), 1);
    int released = 0;
    ASSERT_TRUE(XWnd_PostMessage(window, 6025, 1, 1, [&] { ++released; }));
    ASSERT_TRUE(XWnd_PostMessage(window, 6025, 2, 2, [&] { ++released; }));
    XWnd_CloseWindow(window);
    xcgui_testing::ProcessEventsForTesting(20);
    EXPECT_EQ(log.Count(), 0u);
    // Both queued messages were released once each, and the handler saw neither.
    EXPECT_EQ(released, 2);

    // Delivered messages belong to their handler: no release.
    HWINDOW open = XWnd_Create(0, 0, 10, 10, "open");
    ASSERT_EQ(RegisterEvent(open, 6025, 0, &log, &MessageLog::OnMessage, ""), 1);
    // This message reaches its handler, so its release callback must not run and the count stays
    // at 2.
    ASSERT_TRUE(XWnd_PostMessage(open, 6025, 3, 3, [&] { ++released; }));
    ASSERT_TRUE(WaitFor([&] { return log.Count() == 1; }));
    EXPECT_EQ(released, 2);
}

TEST_F(XcguiTest, WindowTimersReportTheirIds) {
    HWINDOW window = XWnd_Create(0, 0, 10, 10, "timers");
    struct Ticks {
        std::vector<unsigned> ids;
        int OnTimer(unsigned id, bool*) {
            ids.push_back(id);
            return 0;
        }
    } ticks;
    // The WM_TIMER handler receives the timer's id.
    ASSERT_EQ(RegisterEvent(window, WM_TIMER, 0, &ticks, &Ticks::OnTimer, ""), 1);
    // XWnd_SetTimer returns the id it was given, here 7, with a 10 ms period.
    EXPECT_EQ(XWnd_SetTimer(window, 7, 10), 7u);
    ASSERT_TRUE(WaitFor([&] { return ticks.ids.size() >= 3; }));
    EXPECT_TRUE(
        std::all_of(ticks.ids.begin(), ticks.ids.end(), [](unsigned id) { return id == 7; }));
    // Killing succeeds once; a second kill of the same id reports false.
    EXPECT_TRUE(XWnd_KillTimer(window, 7));
    EXPECT_FALSE(XWnd_KillTimer(window, 7));
    const std::size_t seen = ticks.ids.size();
    // Events are processed for a while after the kill, and no further ticks may arrive.
    xcgui_testing::ProcessEventsForTesting(60);
    EXPECT_EQ(ticks.ids.size(), seen);
}

TEST_F(XcguiTest, ThreadTimersRunOnTheUiThreadUntilKilled) {
    int runs = 0;
    std::thread::id where;
    // A thread timer needs no window. It returns a nonzero id and runs its callback on the UI
    // thread, which is the test's own.
    const unsigned id = XC_SetThreadTimer(10, [&] {
        ++runs;
        where = std::this_thread::get_id();
    });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return runs >= 3; }));
    EXPECT_EQ(where, std::this_thread::get_id());
    // Like window timers, the kill succeeds once and fails when repeated.
    EXPECT_TRUE(XC_KillThreadTimer(id));
    EXPECT_FALSE(XC_KillThreadTimer(id));
    const int seen = runs;
    xcgui_testing::ProcessEventsForTesting(60);
    EXPECT_EQ(runs, seen);

    // A timer may kill itself from its own callback.
    int once = 0;
    unsigned self = 0;
    // self is assigned when XC_SetThreadTimer returns. The callback reads it by reference on its
    // first run, which comes later, during event processing, so the right id is killed and the
    // callback runs exactly once.
    self = XC_SetThreadTimer(5, [&] {
        ++once;
        XC_KillThreadTimer(self);
    });
    xcgui_testing::ProcessEventsForTesting(60);
    EXPECT_EQ(once, 1);
}

// A call carried to the UI thread returns only after it has run there, so the worker sees what it
// wrote. Called from the UI thread itself, it runs at once.
TEST_F(XcguiTest, CallOnUiThreadBlocksTheWorkerUntilItRan) {
    std::atomic<bool> done{false};
    int value = 0;
    int seen_by_worker = 0;
    std::thread::id ran_on;
    // The worker blocks inside XC_CallOnUiThread while the lambda runs on the test's thread.
    std::thread worker([&] {
        EXPECT_TRUE(XC_CallOnUiThread([&] {
            ran_on = std::this_thread::get_id();
            value = 42;
        }));
        seen_by_worker = value;  // written before the call returned
        done = true;
    });
    // The test waits with WaitFor before joining: the worker's call has to run on this thread, so
    // this thread must keep waiting there instead of blocking in join.
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seen_by_worker, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    bool inline_ran = false;
    // Called on the UI thread itself, the function has already run when the call returns.
    EXPECT_TRUE(XC_CallOnUiThread([&] { inline_ran = true; }));
    EXPECT_TRUE(inline_ran);
}

// XRunXCGUI runs until the last main window closes. Closing an owned window first does not end it.
TEST_F(XcguiTest, MessageLoopEndsWithTheLastMainWindow) {
    HWINDOW main = XWnd_Create(0, 0, 50, 50, "main");
    // Passing main's native handle as the last argument makes this window owned by main.
    HWINDOW owned = XWnd_Create(0, 0, 20, 20, "owned", XWnd_GetHWND(main));
    std::vector<std::string> order;
    XWnd_ShowWindow(main, SW_SHOW);
    XWnd_ShowWindow(owned, SW_SHOW);
    // The owned window closes at 20 ms and main at 60 ms, both from inside the running loop.
    RunLaterClose(20, owned, "owned", order);
    RunLaterClose(60, main, "main", order);
    XRunXCGUI();
    EXPECT_EQ(order, (std::vector<std::string>{"owned", "main"}));
    EXPECT_EQ(xcgui_testing::OpenWindowCountForTesting(), 0);
    XRunXCGUI();  // nothing open: returns at once
}

// Closing an owner destroys the windows it owns first, so their destroy handlers run before the
// owner's.
TEST_F(XcguiTest, ClosingAWindowClosesTheWindowsItOwnsFirst) {
    HWINDOW main = XWnd_Create(0, 0, 50, 50, "main");
    HWINDOW owned = XWnd_Create(0, 0, 20, 20, "owned", XWnd_GetHWND(main));
    std::vector<std::string> destroyed;
    struct Watch {
        std::vector<std::string>* out;
        std::string name;
        // Appends the watched window's name when its WM_DESTROY arrives, giving the order of
        // destruction.
        int OnDestroy(bool*) {
            out->push_back(name);
            return 0;
        }
    } watch_main{&destroyed, "main"}, watch_owned{&destroyed, "owned"};
    RegisterEvent(main, WM_DESTROY, 0, &watch_main, &Watch::OnDestroy, "");
    RegisterEvent(owned, WM_DESTROY, 0, &watch_owned, &Watch::OnDestroy, "");
    // Closing main alone is enough: the owned window goes with it, first.
    XWnd_CloseWindow(main);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"owned", "main"}));
    EXPECT_FALSE(XC_IsHWINDOW(owned));
}

TEST_F(XcguiTest, MessageBoxesAreRecordedWhileTesting) {
    // In recording mode a message box is not shown. The call returns 1 at once and its text is
    // kept for the test.
    xcgui_testing::RecordMessageBoxesForTesting(true);
    EXPECT_EQ(XC_MessageBox("创建信标对象失败，程序退出！", ""), 1);
    // Taking the records hands them to the test; exactly one box is expected, with its text
    // unchanged.
    const auto boxes = xcgui_testing::TakeRecordedMessageBoxesForTesting();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "创建信标对象失败，程序退出！");
}

}  // namespace
}  // namespace orvane
