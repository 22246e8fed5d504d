// The tray window kind: its icon's life, the icon's mouse actions and the
// default tray menu, offscreen with a stand-in tray host.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "framework/bind_event.h"
#include "framework/modeless_dialog.h"
#include "framework/xcgui/xcgui_menu_testing.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

using test::WaitFor;

// Modeless window over main.xml that records every click on its close button with the click's
// lparam, and every tray menu that the base class builds.
class TrayWindow : public CModeless_Dialog {
  public:
    TrayWindow() { SetProgramFolder(test::LayoutFixtureFolder()); }

    void InitWindow() override {
        // The close button is found by id and bound before SetCloseButton registers it; the tray's
        // exit item then clicks it, as the menu test checks.
        close = static_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_MainClose"));
        XC_BIND(close, XE_BNCLICK, 1, &TrayWindow::Ziruzod_OnBtnClick);
        SetCloseButton(close);
    }
    int Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM lparam, bool*) override {
        if (element == close) close_clicks.push_back(lparam);
        return 0;
    }
    // Calls the base builder unchanged and keeps its handle and a count, so a test can inspect the
    // menu that the tray action popped.
    HMENUX CreateTrayMenu() override {
        last_menu = CDialog_Tray::CreateTrayMenu();
        ++menus;
        return last_menu;
    }
    // The title passed here also becomes the icon's tip; returns whether the layout produced a
    // window.
    bool Open() {
        CreateWindowFromLayout("main.xml", "托盘窗口", nullptr, 0, 1, "orvane-tray-test", 0);
        return window_ != nullptr;
    }

    HELE close = nullptr;
    std::vector<LPARAM> close_clicks;
    HMENUX last_menu = nullptr;
    int menus = 0;
};

class DialogTrayTest : public ::testing::Test {
  protected:
    // Every test starts with a pretended tray host, so icons can be added on a display without
    // one; the destructor turns it off again so the setting does not reach other tests.
    DialogTrayTest() { xcgui_testing::PretendTrayHostForTesting(true); }
    ~DialogTrayTest() override { xcgui_testing::PretendTrayHostForTesting(false); }

    // Calls the tray handler directly with an icon id and an action, as the tray notification
    // would; the handled flag is discarded.
    int Tray(TrayWindow& tray, WPARAM id, LPARAM action) {
        bool handled = false;
        return tray.OnWndTray(id, action, &handled);
    }

    test::UiTest ui_;
};

TEST_F(DialogTrayTest, MainWindowGetsItsIconUntilItIsDestroyed) {
    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    HWINDOW window = tray.GetWindow();
    EXPECT_TRUE(tray.HasTray());
    // The icon exists from Open alone, with no explicit AddTrayIcon call.
    EXPECT_TRUE(XTray_Exists(window, kTrayIconId));
    EXPECT_EQ(XTray_GetTip(window, kTrayIconId), "托盘窗口");

    // Hiding registers it again: still there.
    XWnd_ShowWindow(window, SW_HIDE);
    EXPECT_TRUE(XTray_Exists(window, kTrayIconId));

    bool handled = false;
    // Destroying removes the icon and HasTray turns false; showing the window again (first
    // argument 1) adds it back.
    EXPECT_EQ(tray.OnWndDestroy(&handled), 0);
    EXPECT_FALSE(XTray_Exists(window, kTrayIconId));
    EXPECT_FALSE(tray.HasTray());
    EXPECT_EQ(tray.OnShowWindow(1, 0, &handled), 0);
    EXPECT_TRUE(tray.HasTray());

    // Closing the window removes the icon as well.
    XWnd_CloseWindow(window);
    EXPECT_FALSE(XTray_Exists(window, kTrayIconId));
}

TEST_F(DialogTrayTest, WithoutATrayHostThereIsNoIcon) {
    // The pretended host is switched off before the window opens, so what follows depends on the
    // real display.
    xcgui_testing::PretendTrayHostForTesting(false);
    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    EXPECT_EQ(XTray_IsAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
    // With the pretence off, availability follows Qt's own check; a display that really has a tray
    // cannot show the no-host case, so the test skips.
    if (XTray_IsAvailable()) GTEST_SKIP() << "this display has a tray host";
    EXPECT_FALSE(tray.HasTray());
    EXPECT_FALSE(tray.AddTrayIcon());
}

TEST_F(DialogTrayTest, IconActionsOnlyForIconHundred) {
    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    HWINDOW window = tray.GetWindow();
    // Hidden first, so that an action that shows the window can be seen.
    XWnd_ShowWindow(window, SW_HIDE);

    struct Case {
        WPARAM id;
        LPARAM action;
        int result;
        bool shown_after;
        int menus_after;
    };
    // The cases run in order on one window, so each row's state follows from the rows above: icon
    // 101 returns 1 and changes nothing; on icon 100 a single click returns 0 and leaves the
    // window hidden, and only the double click shows it. No row pops a menu.
    const Case cases[] = {
        {101, 0x203, 1, false, 0},  // another icon's double click
        {101, 0x205, 1, false, 0},
        {100, 0x202, 0, false, 0},  // a left single click does nothing
        {100, 0x203, 0, true, 0},   // a double click shows the hidden window
    };
    for (const Case& c : cases) {
        // Tags each failure with the case's id and action.
        SCOPED_TRACE(testing::Message() << c.id << " " << c.action);
        EXPECT_EQ(Tray(tray, c.id, c.action), c.result);
        EXPECT_EQ(XWnd_IsShow(window), c.shown_after);
        EXPECT_EQ(tray.menus, c.menus_after);
    }
}

TEST_F(DialogTrayTest, ARealDoubleClickOnTheIconShowsTheWindow) {
    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    HWINDOW window = tray.GetWindow();
    XWnd_ShowWindow(window, SW_HIDE);
    // The Qt icon behind tray id 100, reached through the testing hook, so the test can emit the
    // activation signal that a real click would.
    auto* icon = static_cast<QSystemTrayIcon*>(xcgui_testing::TrayIconForTesting(window, 100));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->toolTip().toStdString(), "托盘窗口");
    emit icon->activated(QSystemTrayIcon::Trigger);
    // Events are processed before the check, so a single click that showed the window would be
    // seen; it must leave the window hidden.
    xcgui_testing::ProcessEventsForTesting(50);
    EXPECT_FALSE(XWnd_IsShow(window));
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(WaitFor([&] { return XWnd_IsShow(window); }));
    emit icon->activated(QSystemTrayIcon::Context);
    // A context activation builds the menu once; the wait allows the handler to run through the
    // event loop.
    EXPECT_TRUE(WaitFor([&] { return tray.menus == 1; }));
}

TEST_F(DialogTrayTest, RightClickPopsTheSkinnedMenuAndItsItemsAct) {
    test::TempFolder folder;
    // The skin picture sits under orvane/skin_pic in the program folder; create_directories makes
    // the whole path first, because Write does not.
    std::filesystem::create_directories(folder.File("orvane/skin_pic"));
    const std::vector<unsigned char> png = test::FramedPng(40, 15);
    folder.Write("orvane/skin_pic/tray_menu_bk.png", std::string(png.begin(), png.end()));

    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    // The folder is switched after Open, so the picture is found only because the menu is built
    // later, when the tray action pops it.
    tray.SetProgramFolder(folder.path());
    HWINDOW window = tray.GetWindow();

    // 202 hides the window.
    EXPECT_EQ(Tray(tray, 100, 0x205), 0);
    // Action 0x205 on icon 100 builds and pops the menu once and returns 0.
    ASSERT_EQ(tray.menus, 1);
    HMENUX menu = tray.last_menu;
    // Three items: 201 shows, 202 hides, 203 exits, checked by their texts.
    EXPECT_EQ(XMenu_GetItemCount(menu), 3);
    EXPECT_EQ(XMenu_GetItemText(menu, 201), "显示");
    EXPECT_EQ(XMenu_GetItemText(menu, 202), "隐藏");
    EXPECT_EQ(XMenu_GetItemText(menu, 203), "退出");
    HWINDOW menu_window = XMenu_GetMenuWindow(menu);
    ASSERT_NE(menu_window, nullptr);
    EXPECT_TRUE(XWnd_IsShow(menu_window));
    HBKM bkm = XWnd_GetBkManager(menu_window);
    // One background entry in the menu window shows that the picture was loaded.
    EXPECT_EQ(XBkM_GetCount(bkm), 1);
    // The nine-grid frame of the picture shows in the menu's corner.
    EXPECT_EQ(xcgui_testing::RenderWindowForTesting(menu_window).At(2, 2) & 0xFFFFFFu, 0xFF0000u);

    // ChooseItem acts as a user's pick; the wait allows the command to reach the window after the
    // call returns.
    ASSERT_TRUE(XMenu_ChooseItem(menu, 202));
    EXPECT_TRUE(WaitFor([&] { return !XWnd_IsShow(window); }));
    EXPECT_TRUE(XC_IsHWINDOW(window));  // hidden, not closed

    // 201 shows it again.
    Tray(tray, 100, 0x205);
    // Each new pop builds a new menu, so last_menu is read again after it.
    ASSERT_TRUE(XMenu_ChooseItem(tray.last_menu, 201));
    EXPECT_TRUE(WaitFor([&] { return XWnd_IsShow(window); }));

    // 203 asks to close through the close button, in its forced form.
    Tray(tray, 100, 0x205);
    ASSERT_TRUE(XMenu_ChooseItem(tray.last_menu, 203));
    EXPECT_TRUE(WaitFor([&] { return !tray.close_clicks.empty(); }));
    // The exit item clicks the registered close button once, with lparam 1; the window itself
    // stays up, since the button's handler decides what happens.
    EXPECT_EQ(tray.close_clicks, std::vector<LPARAM>{1});
}

TEST_F(DialogTrayTest, MissingMenuPictureLeavesThePlainMenu) {
    TrayWindow tray;
    ASSERT_TRUE(tray.Open());
    // Here the program folder is the layout fixture folder, which holds no skin picture.
    Tray(tray, 100, 0x205);
    ASSERT_EQ(tray.menus, 1);
    HWINDOW menu_window = XMenu_GetMenuWindow(tray.last_menu);
    ASSERT_NE(menu_window, nullptr);
    EXPECT_EQ(XBkM_GetCount(XWnd_GetBkManager(menu_window)), 0);
    // The menu is closed so it does not stay open after the test.
    XMenu_CloseMenu(tray.last_menu);
}

}  // namespace
}  // namespace orvane
