// The toolkit's widgets as assistive tools see them: roles, names,
// descriptions, the press action and visibility.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <string>
#include <vector>

#include "framework/bind_event.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::LayoutFixture;
using test::WaitFor;
using test::WidgetOf;

// Returns null when the handle has no widget behind it rather than querying Qt. Callers that
// dereference the result straight away rely on the object existing.
QAccessibleInterface* Accessible(HXCGUI object) {
    QWidget* widget = WidgetOf(object);
    return widget != nullptr ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// Converts the QString to a UTF-8 std::string so it compares directly with the literal
// expectations; iface must not be null.
std::string Text(QAccessibleInterface* iface, QAccessible::Text which) {
    return iface->text(which).toStdString();
}

// Registered with mode 1 and a four-parameter handler, which receives the element, wParam and
// lParam.
struct ClickCounter {
    int OnClick(HELE, WPARAM, LPARAM, bool*) {
        ++clicks;
        return 0;
    }
    int clicks = 0;
};

// ui_ is a member, so it is constructed before SetUp loads kinds.xml and destroyed after the test.
// Each test starts from a freshly loaded, shown window.
class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = XC_LoadLayout(LayoutFixture("kinds.xml"));
        // A failed ASSERT in SetUp keeps the test body from running against a null window.
        ASSERT_NE(window_, nullptr);
        XWnd_ShowWindow(window_, SW_SHOW);
    }
    // Only valid for IDs that name elements. Shapes such as @ID_Text_Name are fetched with Object
    // and kept as HXCGUI.
    HELE Element(const char* name) { return static_cast<HELE>(Object(name)); }
    HXCGUI Object(const char* name) { return XC_GetObjectByIDName(window_, name); }

    test::UiTest ui_;
    HWINDOW window_ = nullptr;
};

// Each kind in kinds.xml must report the role that matches it and the layout ID as its
// description. The ID must be readable through both the Qt interface and
// XC_GetAccessibleDescription. Only the static text carries a name; every other kind expects an
// empty one.
TEST_F(AccessibilityTest, EachKindHasItsRoleNameAndIdAsDescription) {
    struct Case {
        const char* id;
        QAccessible::Role role;
        std::string name;
    };
    const Case cases[] = {
        {"@ID_Ele_Panel", QAccessible::Grouping, ""},
        {"@ID_Pic_Logo", QAccessible::Graphic, ""},
        {"@ID_Text_Name", QAccessible::StaticText, "游戏加速器"},
        {"@ID_Btn_Check", QAccessible::CheckBox, ""},
        {"@ID_Rad_One", QAccessible::RadioButton, ""},
        {"@ID_Progress_Load", QAccessible::ProgressBar, ""},
        // The editor inside the box is what takes the text.
        {"@ID_Edit_Name", QAccessible::EditableText, ""},
    };
    // For each case, checks the role and name, the ID description from both sources, and that the
    // object starts visible. SCOPED_TRACE tags any failure with the case's ID.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QAccessibleInterface* iface = Accessible(Object(c.id));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(Text(iface, QAccessible::Name), c.name);
        EXPECT_EQ(Text(iface, QAccessible::Description), c.id);
        EXPECT_EQ(XC_GetAccessibleDescription(Object(c.id)), c.id);
        EXPECT_FALSE(iface->state().invisible);
    }
    // The edit's current text is reported as Value, not as Name, which stays empty.
    EXPECT_EQ(Text(Accessible(Object("@ID_Edit_Name")), QAccessible::Value), "初始");

    // The box around the editor does not compete with it for the ID.
    QAccessibleInterface* box =
        QAccessible::queryAccessibleInterface(WidgetOf(Object("@ID_Edit_Name"))->parentWidget());
    // The ID sits only on the inner editor widget, so its parent box answers with an empty
    // description.
    EXPECT_EQ(Text(box, QAccessible::Description), "");

    // Check state follows the buttons.
    EXPECT_TRUE(Accessible(Object("@ID_Btn_Check"))->state().checked);
    EXPECT_TRUE(Accessible(Object("@ID_Rad_One"))->state().checked);
    EXPECT_FALSE(Accessible(Object("@ID_Rad_Two"))->state().checked);
    // Checking the second radio button unchecks the first. Both accessible states follow at once,
    // with no event processing in between.
    XBtn_SetCheck(Element("@ID_Rad_Two"), true);
    EXPECT_FALSE(Accessible(Object("@ID_Rad_One"))->state().checked);
    EXPECT_TRUE(Accessible(Object("@ID_Rad_Two"))->state().checked);
}

TEST_F(AccessibilityTest, WindowsAreNamedByTheirTitleAndOwnedOnesAreDialogs) {
    XWnd_SetTitle(window_, "加速器");
    QAccessibleInterface* main = Accessible(window_);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->role(), QAccessible::Window);
    EXPECT_EQ(Text(main, QAccessible::Name), "加速器");
    // A window's description is its own layout ID, as for elements.
    EXPECT_EQ(Text(main, QAccessible::Description), "@ID_Wnd_Kinds");

    // Giving the main window's native handle as owner makes the new window report Dialog instead
    // of Window. It is named by the title passed here.
    HWINDOW owned = XModalWnd_Create(100, 80, "提示", XWnd_GetHWND(window_));
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(Accessible(owned)->role(), QAccessible::Dialog);
    EXPECT_EQ(Text(Accessible(owned), QAccessible::Name), "提示");
}

TEST_F(AccessibilityTest, PressIsARealClick) {
    HWINDOW popup = XC_LoadLayout(LayoutFixture("popup.xml"));
    ASSERT_NE(popup, nullptr);
    XWnd_ShowWindow(popup, SW_SHOW);
    auto button = static_cast<HELE>(XC_GetObjectByIDName(popup, "@ID_Btn_PopupLeft"));
    ClickCounter counter;
    // RegisterEvent returns 1 when the record is added.
    ASSERT_EQ(RegisterEvent(button, XE_BNCLICK, 1, &counter, &ClickCounter::OnClick, "OnClick"), 1);

    QAccessibleInterface* iface = Accessible(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::PushButton);
    EXPECT_EQ(Text(iface, QAccessible::Name), "确定");
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The press takes the button's ordinary click path, so the registered handler runs. WaitFor
    // polls because the click may only arrive through the event loop.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(WaitFor([&] { return counter.clicks == 1; }));

    // A check box toggles as under the mouse.
    HELE check = Element("@ID_Btn_Check");
    // The check box starts checked from the layout, so one press must leave it unchecked in both
    // the toolkit and the accessible state.
    Accessible(check)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(WaitFor([&] { return !XBtn_IsCheck(check); }));
    EXPECT_FALSE(Accessible(check)->state().checked);

    // A disabled button cannot be pressed.
    XEle_Enable(button, false);
    // The interface fetched before disabling reads the state live and reports disabled.
    EXPECT_TRUE(iface->state().disabled);
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Runs the event loop briefly so a queued click would have arrived; the count must still be 1.
    xcgui_testing::ProcessEventsForTesting(50);
    EXPECT_EQ(counter.clicks, 1);
}

TEST_F(AccessibilityTest, NamesFollowTextChangesAndASetNameWins) {
    HXCGUI text = Object("@ID_Text_Name");
    QAccessibleInterface* iface = Accessible(text);
    ASSERT_NE(iface, nullptr);
    // Read live: the bus asks again when told the name changed.
    XShapeText_SetText(text, "延迟 32ms");
    // The interface fetched before the change already reports the new text, since the name is read
    // each time it is asked.
    EXPECT_EQ(Text(iface, QAccessible::Name), "延迟 32ms");
    EXPECT_EQ(XC_GetAccessibleName(text), "延迟 32ms");

    // Once a name is set, later text changes no longer alter the accessible name.
    XC_SetAccessibleName(text, "延迟");
    XShapeText_SetText(text, "延迟 40ms");
    EXPECT_EQ(Text(iface, QAccessible::Name), "延迟");

    // An edit is named by its hint, or by the set name, on its editor.
    HELE edit = Element("@ID_Edit_Name");
    // With no set name, the placeholder serves as the edit's name.
    XRichEdit_SetPlaceholder(edit, "账号");
    EXPECT_EQ(Text(Accessible(edit), QAccessible::Name), "账号");
    // A set name takes precedence over the placeholder.
    XC_SetAccessibleName(edit, "用户名");
    EXPECT_EQ(Text(Accessible(edit), QAccessible::Name), "用户名");
    EXPECT_EQ(XC_GetAccessibleName(edit), "用户名");
    // A multi-line editor replaces the old one and keeps the texts.
    XRichEdit_EnableMultiLine(edit, true);
    // Switching to multi-line replaces the editor widget, so Accessible is queried afresh. The new
    // editor carries the same set name and ID description.
    EXPECT_EQ(Text(Accessible(edit), QAccessible::Name), "用户名");
    EXPECT_EQ(Text(Accessible(edit), QAccessible::Description), "@ID_Edit_Name");
}

TEST_F(AccessibilityTest, HiddenObjectsAreInvisibleAndDeadHandlesHaveNoNames) {
    HELE check = Element("@ID_Btn_Check");
    HXCGUI text = Object("@ID_Text_Name");
    XEle_Show(check, false);
    XShape_Show(text, false);
    // Hiding an element or a shape marks it invisible; showing it again clears the flag.
    EXPECT_TRUE(Accessible(check)->state().invisible);
    EXPECT_TRUE(Accessible(text)->state().invisible);
    XEle_Show(check, true);
    EXPECT_FALSE(Accessible(check)->state().invisible);

    // Closing the window leaves text and check as dead handles. The getters then return empty
    // strings, and setting a name has no effect.
    XWnd_CloseWindow(window_);
    EXPECT_EQ(XC_GetAccessibleName(text), "");
    EXPECT_EQ(XC_GetAccessibleDescription(check), "");
    XC_SetAccessibleName(text, "x");  // does nothing, never crashes
}

}  // namespace
}  // namespace orvane
