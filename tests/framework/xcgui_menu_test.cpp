// Pop-up menus: items, the owner's background and selection messages, the
// ways a menu closes, and its rows on the accessibility bus.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "framework/bind_event.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::WaitFor;
using test::WidgetOf;

// RGB(10, 120, 200) is the 0x0A78C8 that the render check below expects once alpha is masked off.
constexpr COLORREF kMenuFill = RGB(10, 120, 200);

// The owner window's handlers: what arrived, in order.
struct Owner {
    // Stores the chosen item id; the tests expect at most one id per showing.
    int OnSelect(unsigned id, bool*) {
        selected.push_back(static_cast<int>(id));
        return 0;
    }
    // Records what the owner is told, notes whether the menu window was already shown at call
    // time, then gives the menu window a plain fill that the render check later reads.
    int OnDrawBackground(HWINDOW window, HDRAW draw, menu_drawBackground_i* info, bool*) {
        ++backgrounds;
        seen_window = window;
        seen_draw = draw;
        menu_window = info->hWindow;
        parent_id = info->nParentID;
        menu_visible_then = XWnd_IsShow(info->hWindow);
        XBkM_AddFill(XWnd_GetBkManager(info->hWindow), XC_STATE_NORMAL, kMenuFill);
        return 0;
    }
    std::vector<int> selected;
    int backgrounds = 0;
    HWINDOW seen_window = nullptr;
    HDRAW seen_draw = nullptr;
    HWINDOW menu_window = nullptr;
    int parent_id = -1;
    // Starts true, so only the handler having run while the menu was hidden can make it false.
    bool menu_visible_then = true;
};

class MenuTest : public ::testing::Test {
  protected:
    // The owner window gets both menu handlers before it is shown, so any menu popped over it
    // reports to owner_.
    void SetUp() override {
        window_ = XWnd_Create(0, 0, 300, 200, "owner");
        ASSERT_NE(window_, nullptr);
        ASSERT_EQ(RegisterEvent(window_, XWM_MENU_SELECT, 0, &owner_, &Owner::OnSelect, "sel"), 1);
        ASSERT_EQ(RegisterEvent(window_, XWM_MENU_DRAW_BACKGROUND, 1, &owner_,
                                &Owner::OnDrawBackground, "bk"),
                  1);
        XWnd_ShowWindow(window_, SW_SHOW);
    }

    // Four rows under the root: 201, separator 299, 202, and 203 disabled.
    HMENUX TrayLikeMenu() {
        HMENUX menu = XMenu_Create();
        XMenu_AddItem(menu, 201, "显示");
        XMenu_AddItem(menu, 299, "", XC_ID_ROOT, XC_MENU_ITEM_FLAGS_SEPARATOR);
        XMenu_AddItem(menu, 202, "隐藏");
        XMenu_AddItem(menu, 203, "退出", XC_ID_ROOT, XC_MENU_ITEM_FLAGS_DISABLE);
        return menu;
    }

    // Lets posted messages arrive: a choice that sent nothing stays unseen.
    void Settle() { xcgui_testing::ProcessEventsForTesting(50); }

    test::UiTest ui_;
    HWINDOW window_ = nullptr;
    Owner owner_;
};

TEST_F(MenuTest, ItemsKeepTheirTextsAndIcons) {
    const std::vector<unsigned char> png = test::FramedPng(16, 2);
    HIMAGE icon = XImage_LoadMemory(png.data(), png.size());
    HMENUX menu = XMenu_Create();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(XC_GetObjectType(menu), XC_MENU);
    XMenu_AddItemIcon(menu, 201, "显示主界面", XC_ID_ROOT, icon);
    XMenu_AddItem(menu, 205, "退出");
    EXPECT_EQ(XMenu_GetItemCount(menu), 2);
    EXPECT_EQ(XMenu_GetItemText(menu, 201), "显示主界面");
    EXPECT_EQ(XMenu_GetItemIcon(menu, 201), icon);
    EXPECT_EQ(XMenu_GetItemIcon(menu, 205), nullptr);
    EXPECT_EQ(XMenu_GetItemText(menu, 999), "");
    // Adding the icon leaves its reference count at 1.
    EXPECT_EQ(XImage_GetRefCount(icon), 1);  // the menu holds its icon

    // After DestroyMenu the handle still answers, with no items and empty texts, and can no longer
    // pop up.
    XMenu_DestroyMenu(menu);
    EXPECT_EQ(XMenu_GetItemCount(menu), 0);
    EXPECT_EQ(XMenu_GetItemText(menu, 201), "");
    EXPECT_FALSE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));
}

TEST_F(MenuTest, OwnerFillsTheBackgroundThenAChoiceReachesIt) {
    HMENUX menu = TrayLikeMenu();
    // The menu has a window only while it is shown.
    EXPECT_EQ(XMenu_GetMenuWindow(menu), nullptr);
    ASSERT_TRUE(XMenu_Popup(menu, XWnd_GetHWND(window_), 20, 30));
    HWINDOW menu_window = XMenu_GetMenuWindow(menu);
    ASSERT_NE(menu_window, nullptr);
    EXPECT_EQ(XC_GetObjectType(menu_window), XC_WINDOW);
    EXPECT_TRUE(XWnd_IsShow(menu_window));
    EXPECT_FALSE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));  // already open

    // Asked once, before the menu showed, about the menu's own window.
    EXPECT_EQ(owner_.backgrounds, 1);
    EXPECT_EQ(owner_.seen_window, window_);
    // The background handler ran before the menu showed, so it got no draw handle and the menu
    // window was still hidden.
    EXPECT_EQ(owner_.seen_draw, nullptr);
    EXPECT_EQ(owner_.menu_window, menu_window);
    EXPECT_EQ(owner_.parent_id, XC_ID_ROOT);
    EXPECT_FALSE(owner_.menu_visible_then);
    const xcgui_testing::Pixels pixels = xcgui_testing::RenderWindowForTesting(menu_window);
    ASSERT_GT(pixels.width, 2);
    EXPECT_EQ(pixels.At(1, 1) & 0xFFFFFFu, 0x0A78C8u);

    // Separators and disabled items cannot be chosen; the menu stays open.
    EXPECT_FALSE(XMenu_ChooseItem(menu, 299));
    EXPECT_FALSE(XMenu_ChooseItem(menu, 203));
    EXPECT_FALSE(XMenu_ChooseItem(menu, 777));
    EXPECT_NE(XMenu_GetMenuWindow(menu), nullptr);

    // A valid choice closes the menu, so a second choice in the same showing is refused.
    EXPECT_TRUE(XMenu_ChooseItem(menu, 202));
    EXPECT_FALSE(XMenu_ChooseItem(menu, 201));  // one choice per showing
    // The selection reaches the owner later, hence the wait; the menu window is gone by then.
    ASSERT_TRUE(WaitFor([&] { return !owner_.selected.empty(); }));
    EXPECT_EQ(owner_.selected, std::vector<int>{202});
    EXPECT_FALSE(XC_IsHWINDOW(menu_window));
    // Freed with its window.
    EXPECT_TRUE(WaitFor([&] { return XMenu_GetItemCount(menu) == 0; }));
}

TEST_F(MenuTest, AClickOnARowChoosesItsItem) {
    HMENUX menu = TrayLikeMenu();
    ASSERT_TRUE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));
    QWidget* menu_widget = WidgetOf(XMenu_GetMenuWindow(menu));
    ASSERT_NE(menu_widget, nullptr);
    // Rows: 201, separator, 202, 203 (disabled), 28 pixels each after a 4 pixel margin.
    QWidget* disabled_row = menu_widget->childAt(30, 4 + 28 + 7 + 28 + 10);
    ASSERT_NE(disabled_row, nullptr);
    QTest::mouseClick(disabled_row, Qt::LeftButton);
    Settle();
    EXPECT_TRUE(owner_.selected.empty());

    QWidget* first_row = menu_widget->childAt(30, 4 + 10);
    ASSERT_NE(first_row, nullptr);
    QTest::mouseClick(first_row, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !owner_.selected.empty(); }));
    EXPECT_EQ(owner_.selected, std::vector<int>{201});
}

TEST_F(MenuTest, ClosingWithoutAChoiceSendsNothing) {
    struct Way {
        const char* what;
        std::function<void(HMENUX)> close;
    };
    // Each way closes the menu without a choice; afterwards the menu is emptied and its window
    // freed, and Settle lets any posted message arrive before the empty check.
    const Way ways[] = {
        {"close call", [](HMENUX menu) { XMenu_CloseMenu(menu); }},
        {"destroy call", [](HMENUX menu) { XMenu_DestroyMenu(menu); }},
        {"Escape",
         [](HMENUX menu) { QTest::keyClick(WidgetOf(XMenu_GetMenuWindow(menu)), Qt::Key_Escape); }},
        {"hidden by Qt (click outside)",
         [](HMENUX menu) { WidgetOf(XMenu_GetMenuWindow(menu))->hide(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        HMENUX menu = TrayLikeMenu();
        ASSERT_TRUE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));
        HWINDOW menu_window = XMenu_GetMenuWindow(menu);
        way.close(menu);
        EXPECT_TRUE(WaitFor([&] { return XMenu_GetItemCount(menu) == 0; }));
        EXPECT_FALSE(XC_IsHWINDOW(menu_window));
        Settle();
        EXPECT_TRUE(owner_.selected.empty());
    }

    // Closing the owner takes an open menu with it.
    HMENUX menu = TrayLikeMenu();
    ASSERT_TRUE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));
    HWINDOW menu_window = XMenu_GetMenuWindow(menu);
    // Closing the owner frees the menu window at once; the menu's items are emptied afterwards.
    XWnd_CloseWindow(window_);
    EXPECT_FALSE(XC_IsHWINDOW(menu_window));
    EXPECT_TRUE(WaitFor([&] { return XMenu_GetItemCount(menu) == 0; }));
    EXPECT_TRUE(owner_.selected.empty());
}

TEST_F(MenuTest, RowsAreMenuItemsThatCanBePressed) {
    HMENUX menu = TrayLikeMenu();
    ASSERT_TRUE(XMenu_Popup(menu, XWnd_GetHWND(window_), 0, 0));
    // The popup is the last accessible child of its owner, and its four rows include the
    // separator, so 202 is child 2 and the disabled 203 is child 3.
    QAccessibleInterface* popup =
        QAccessible::queryAccessibleInterface(WidgetOf(XMenu_GetMenuWindow(menu)));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->role(), QAccessible::PopupMenu);
    // Reached from its owner, as tools walk the tree.
    QAccessibleInterface* owner = QAccessible::queryAccessibleInterface(WidgetOf(window_));
    ASSERT_GT(owner->childCount(), 0);
    EXPECT_EQ(owner->child(owner->childCount() - 1), popup);
    EXPECT_EQ(owner->indexOfChild(popup), owner->childCount() - 1);
    ASSERT_EQ(popup->childCount(), 4);
    QAccessibleInterface* hide = popup->child(2);
    EXPECT_EQ(hide->role(), QAccessible::MenuItem);
    EXPECT_EQ(hide->text(QAccessible::Name).toStdString(), "隐藏");
    // The item id is exposed as the row's description.
    EXPECT_EQ(hide->text(QAccessible::Description).toStdString(), "202");
    EXPECT_TRUE(popup->child(3)->state().disabled);
    ASSERT_NE(hide->actionInterface(), nullptr);
    // Pressing the row through the accessibility action chooses it just as a click does.
    hide->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(WaitFor([&] { return !owner_.selected.empty(); }));
    EXPECT_EQ(owner_.selected, std::vector<int>{202});
}

}  // namespace
}  // namespace orvane
